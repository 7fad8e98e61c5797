#pragma once

#include "accounts/pc_login_result.h"

#include <QObject>
#include <QString>
#include <QVariant>

// Route changes asked for by pages (sign-in done, account switched, logged out). The root listens
// and replaces its route; pages and tests only talk to this object.
class TavloNavigator : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kLoginRoute = "/login";
    static constexpr const char *kUploaderRoute = "/uploader";

    // Created at first use, lives until the process ends.
    static TavloNavigator &instance();

    // Replaces every route with `routeName`. "/uploader" takes a PcLoginResult argument (anything else
    // shows the sign-in page); "/login" takes an optional bool: addAccountMode.
    void replaceAll(const QString &routeName, const QVariant &argument = {});
    void openUploader(const PcLoginResult &result) { replaceAll(QString::fromLatin1(kUploaderRoute), QVariant::fromValue(result)); }
    void openLogin(bool addAccountMode = false) { replaceAll(QString::fromLatin1(kLoginRoute), addAccountMode); }

    const QString &lastRoute() const { return m_lastRoute; }
    const QVariant &lastArgument() const { return m_lastArgument; }

signals:
    void routeReplaced(const QString &routeName, const QVariant &argument);

private:
    explicit TavloNavigator(QObject *parent = nullptr);
    QString m_lastRoute;
    QVariant m_lastArgument;
};
