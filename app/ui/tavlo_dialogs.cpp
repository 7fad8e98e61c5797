/*
 * Routes modal questions, one-line text input and save-path choice through one process-wide hook.
 * While the hook is set, each function skips its dialog and returns the hook's answer. Otherwise
 * it runs a local modal dialog and turns the result into a button text, an optional text or an
 * optional path.
 */
#include "ui/tavlo_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace TavloDialogs {
namespace {

AnswerHook &answerHook()
{
    // A function-local static, so ask, askText and askSavePath all share the one hook for the life
    // of the program.
    static AnswerHook hook;
    return hook;
}

} // namespace

void setAnswerHook(AnswerHook hook)
{
    answerHook() = std::move(hook);
}

QString ask(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons)
{
    if (answerHook())
        return answerHook()(title, buttons).value_or(QString());
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    QList<QAbstractButton *> added;
    for (const QString &label : buttons)
        added.append(box.addButton(label, QMessageBox::AcceptRole));
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    const qsizetype index = added.indexOf(clicked);
    return index >= 0 ? buttons.at(index) : QString();
}

std::optional<QString> askText(QWidget *parent, const TextInput &input)
{
    if (answerHook())
        return answerHook()(input.title, {input.cancelText, input.acceptText});
    QDialog dialog(parent);
    dialog.setWindowTitle(input.title);
    auto *layout = new QVBoxLayout(&dialog);
    auto *label = new QLabel(input.label, &dialog);
    auto *edit = new QLineEdit(input.initialText, &dialog);
    edit->setPlaceholderText(input.hint);
    if (input.maxLength > 0)
        edit->setMaxLength(input.maxLength);
    auto *box = new QDialogButtonBox(&dialog);
    QPushButton *cancel = box->addButton(input.cancelText, QDialogButtonBox::RejectRole);
    QPushButton *accept = box->addButton(input.acceptText, QDialogButtonBox::AcceptRole);
    accept->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(box);
    // The edit belongs to the stack-allocated dialog, so its text is read before the function
    // returns and the dialog is destroyed.
    edit->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return edit->text();
}

} // namespace TavloDialogs

namespace TavloDialogs {
std::optional<QString> askSavePath(QWidget *parent, const QString &title, const QString &extension,
                                   const QString &suggestedName)
{
    if (answerHook())
        return answerHook()(title, {});
    // For example, "mp4" gives the filter "MP4 (*.mp4)".
    const QString filter = extension.toUpper() + QStringLiteral(" (*.") + extension + QLatin1Char(')');
    const QString start = QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).filePath(suggestedName);
    const QString chosen = QFileDialog::getSaveFileName(parent, title, start, filter);
    // A cancelled save dialog returns an empty path, which maps to nothing.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}
} // namespace TavloDialogs
