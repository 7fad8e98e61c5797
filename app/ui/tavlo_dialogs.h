#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// Modal questions go through here so that tests can answer them without a real dialog.
namespace TavloDialogs {

// Shows a question with the given buttons (left to right) and answers the chosen button's text,
// or "" when the dialog was closed without a choice.
QString ask(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons);

// A one-line text input; nothing when cancelled.
struct TextInput
{
    QString title;
    QString label;
    QString hint;
    QString initialText;
    int maxLength = 0; // 0: no limit
    QString cancelText;
    QString acceptText;
};
std::optional<QString> askText(QWidget *parent, const TextInput &input);

// Test hook: while set, ask()/askText() do not open a dialog; the hook gets the title and the
// buttons and answers for them (for askText: the typed text, nothing for cancel).
using AnswerHook = std::function<std::optional<QString>(const QString &title, const QStringList &buttons)>;
void setAnswerHook(AnswerHook hook);

} // namespace TavloDialogs

namespace TavloDialogs {
// The system's save dialog for one file type (`extension` without the dot), starting with
// `suggestedName`; nothing when cancelled. Under the answer hook, the hook gets the title and no
// buttons and answers the path.
std::optional<QString> askSavePath(QWidget *parent, const QString &title, const QString &extension,
                                   const QString &suggestedName);
} // namespace TavloDialogs
