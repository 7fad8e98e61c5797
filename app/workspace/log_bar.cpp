#include "workspace/log_bar.h"

#include <QFontDatabase>

LogBar::LogBar(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("uploaderLogBar"));
    setReadOnly(true);
    setFixedHeight(64);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    setFont(font);
    setPlaceholderText(placeholder());
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: #0F172A; color: #D1FAE5; border: none;"
                                 " border-top: 1px solid #1E293B; padding: 4px 10px; }"));
}

void LogBar::setLogText(const QString &text)
{
    // The queue rewrites the whole text on every step; keep it put only when nothing changed.
    if (text == toPlainText())
        return;
    setPlainText(text);
}
