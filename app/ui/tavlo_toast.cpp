/*
 * Shows short messages in one label per top-level window, reused and moved on each call. Every
 * text is also added to a process-wide list, even when there is no anchor to show it on. A counter
 * kept as a property on the label lets only the latest call's timer hide it.
 */
#include "ui/tavlo_toast.h"

#include "core/pc_log.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace TavloToast {
namespace {

QStringList &shownTexts()
{
    static QStringList texts;
    return texts;
}

const char *const kToastName = "tavloToast";

} // namespace

void show(QWidget *anchor, const QString &text, int milliseconds)
{
    shownTexts().append(text);
    PcLog::line(QStringLiteral("TOAST ") + text);
    if (!anchor)
        return;
    QWidget *window = anchor->window();
    // Direct children only, so each window has its own label and finds it again on the next call.
    QLabel *label = window->findChild<QLabel *>(QString::fromLatin1(kToastName), Qt::FindDirectChildrenOnly);
    if (!label) {
        label = new QLabel(window);
        label->setObjectName(QString::fromLatin1(kToastName));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setStyleSheet(QStringLiteral("QLabel#tavloToast { background: rgba(11,27,58,235); color: white;"
                                            " border-radius: 10px; padding: 10px 18px; font-size: 10pt; }"));
    }
    label->setText(text);
    label->setMaximumWidth(qMax(200, window->width() - 48));
    label->adjustSize();
    // The label is centred, with its bottom 28 px above the window's; its width is at most the
    // window width less 48, but never under 200.
    label->move((window->width() - label->width()) / 2, window->height() - label->height() - 28);
    label->raise();
    label->show();

    // Only the newest toast hides the label.
    const int generation = label->property("generation").toInt() + 1;
    label->setProperty("generation", generation);
    QPointer<QLabel> guard(label);
    // With 3000 ms and two calls one second apart, the first timer sees generation 2 instead of 1
    // and leaves the label alone, and the second timer hides it at four seconds.
    QTimer::singleShot(milliseconds, label, [guard, generation] {
        if (guard && guard->property("generation").toInt() == generation)
            guard->hide();
    });
}

QStringList history()
{
    return shownTexts();
}

void clearHistory()
{
    shownTexts().clear();
}

} // namespace TavloToast
