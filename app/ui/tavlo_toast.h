#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Short messages at the bottom of the window. A new toast replaces the one shown.
namespace TavloToast {

// Shows `text` at the bottom of `anchor`'s window for `milliseconds`.
void show(QWidget *anchor, const QString &text, int milliseconds = 3000);

// The texts shown since the process started or the last clear (tests read them).
QStringList history();
void clearHistory();

} // namespace TavloToast
