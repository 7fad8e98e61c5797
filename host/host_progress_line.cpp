/*
 * Keeps a single status line on a terminal that is redrawn in place. `show` erases the line and
 * writes the new text, remembering it in m_shown; `clear` erases only when m_shown holds
 * something; `lines` clears before handing out the stream. `follow` connects jobChanged so that
 * the current job's progress is shown. Off a terminal `show` and `follow` do nothing, so `clear`
 * stays a no-op too.
 */
#include "host_progress_line.h"

#include "workspace/pc_compression_queue.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Back to the start of the line and erase it (ANSI "erase in line").
constexpr const char *kEraseLine = "\r\x1b[K";

} // namespace

HostProgressLine::HostProgressLine(QTextStream &out, bool terminal, QObject *parent)
    : QObject(parent)
    , m_out(out)
    , m_terminal(terminal)
{}

HostProgressLine::~HostProgressLine()
{
    // Erases a line still shown, so later output does not start behind it.
    clear();
}

bool HostProgressLine::stdoutIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) == 1;
#endif
}

QString HostProgressLine::progressText(int number, int count, const QString &file, const QString &stage,
                                       double fraction)
{
    // Clamps, then rounds down: 0.456 gives 45%, 1.3 gives 100% and -0.2 gives 0%.
    const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
    return QStringLiteral("[%1/%2] %3 · %4 · %5%").arg(number).arg(count).arg(file, stage).arg(percent);
}

void HostProgressLine::show(const QString &text)
{
    // Unchanged text is not rewritten, which avoids flicker on repeated identical updates.
    if (!m_terminal || text == m_shown)
        return;
    m_shown = text;
    m_out << kEraseLine << text;
    m_out.flush();
}

void HostProgressLine::clear()
{
    // A null m_shown means nothing is on screen, so nothing is written.
    if (m_shown.isNull())
        return;
    m_shown = QString();
    m_out << kEraseLine;
    m_out.flush();
}

QTextStream &HostProgressLine::lines()
{
    clear();
    return m_out;
}

void HostProgressLine::follow(const PcCompressionQueue &queue)
{
    if (!m_terminal)
        return;
    // Ignores changes while the queue is not running or when the index is out of range; a done or
    // failed job clears the line, and the shown number is index + 1.
    connect(&queue, &PcCompressionQueue::jobChanged, this, [this, &queue](int index) {
        const QList<MediaJob> &jobs = queue.jobs();
        if (!queue.running() || index < 0 || index >= jobs.size())
            return;
        const MediaJob &job = jobs.at(index);
        if (job.done || job.failed) {
            clear();
            return;
        }
        show(progressText(index + 1, static_cast<int>(jobs.size()), QFileInfo(job.file).fileName(), job.status,
                          job.progress));
    });
}
