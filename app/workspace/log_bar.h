#pragma once

#include <QPlainTextEdit>

// The log along the bottom of the workspace: the queue's log text, monospaced, scrollable and
// 64 pixels high, with a hint while it is blank.
class LogBar : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit LogBar(QWidget *parent = nullptr);

    static QString placeholder() { return QStringLiteral("FFmpeg 로그가 여기에 표시됩니다."); }
    void setLogText(const QString &text);
};
