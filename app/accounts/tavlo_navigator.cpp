/*
 * Keeps the single navigator, which records the last route and announces it. The constructor
 * registers PcLoginResult so it can travel inside a QVariant.
 */
#include "accounts/tavlo_navigator.h"

TavloNavigator::TavloNavigator(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<PcLoginResult>();
}

TavloNavigator &TavloNavigator::instance()
{
    // Allocated once and never deleted, so the navigator lives until the process ends.
    static TavloNavigator *navigator = new TavloNavigator();
    return *navigator;
}

void TavloNavigator::replaceAll(const QString &routeName, const QVariant &argument)
{
    m_lastRoute = routeName;
    m_lastArgument = argument;
    emit routeReplaced(routeName, argument);
}
