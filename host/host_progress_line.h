#pragma once

#include <QObject>
#include <QString>
#include <QTextStream>

class PcCompressionQueue;

// One updating progress line on a terminal: redrawn in place with a carriage return and cleared
// before the next ordinary output line. Off a terminal it writes nothing, so the output stays one
// line per step for scripts.
class HostProgressLine : public QObject
{
    Q_OBJECT
public:
    HostProgressLine(QTextStream &out, bool terminal, QObject *parent = nullptr);
    ~HostProgressLine() override;

    // Whether the program's standard output is a terminal.
    static bool stdoutIsTerminal();
    // "[K/N] FILE · STAGE · PERCENT%", the percent rounded down.
    static QString progressText(int number, int count, const QString &file, const QString &stage, double fraction);

    bool terminal() const { return m_terminal; }
    // Redraws the progress line as `text` (nothing when unchanged or off a terminal).
    void show(const QString &text);
    // Removes the progress line; the next output starts at the beginning of an empty line.
    void clear();
    // Clears the progress line and gives the stream for an ordinary line.
    QTextStream &lines();
    // Shows the job in progress of `queue` whenever it changes.
    void follow(const PcCompressionQueue &queue);

private:
    QTextStream &m_out;
    bool m_terminal = false;
    QString m_shown;
};
