/*
 * Follows a compression queue from construction on: each change of the queue's status line is
 * printed once, and each finished job's result is kept under its job index. After the run,
 * printOutcome walks the job list and prints done or failed for each job, with the log when any
 * failed. The static helpers turn a --preset value into a preset and build two error lines.
 */
#include "host_queue_report.h"

HostQueueReport::HostQueueReport(PcCompressionQueue &queue, QTextStream &out)
    : m_queue(queue)
    , m_out(out)
    , m_progress(out, HostProgressLine::stdoutIsTerminal())
{
    m_progress.follow(queue);
    QObject::connect(&queue, &PcCompressionQueue::changed, &m_progress, [this] {
        // The changed signal fires for any change, so comparing with the last printed status keeps
        // a repeated status from printing twice.
        if (m_queue.statusLine() != m_lastStatus) {
            m_lastStatus = m_queue.statusLine();
            m_progress.lines() << m_lastStatus << "\n";
            m_out.flush();
        }
    });
    // Keyed by job index so printOutcome can match results to the job list; a second result for
    // the same index replaces the first.
    QObject::connect(&queue, &PcCompressionQueue::jobFinished, &m_progress,
                     [this](const PcCompressionJobResult &result) { m_results.insert(result.index, result); });
}

int HostQueueReport::printOutcome()
{
    // The progress line is cleared before the plain outcome lines are written.
    m_progress.clear();
    int failed = 0;
    for (int index = 0; index < m_queue.jobs().size(); ++index) {
        const MediaJob &job = m_queue.jobs().at(index);
        if (job.done) {
            m_out << "done: " << job.file << "\n";
            continue;
        }
        ++failed;
        // A job that is not done and has no result never reported through jobFinished while
        // followed, so it is listed as "not processed".
        const QString reason =
            m_results.contains(index) ? m_results.value(index).reason() : QStringLiteral("not processed");
        m_out << "failed: " << job.file << ": " << reason << "\n";
    }
    if (failed > 0)
        m_out << m_queue.logText() << "\n";
    m_out.flush();
    return failed;
}

std::optional<ExportPreset> HostQueueReport::presetFromOption(const QString &text)
{
    for (const ExportPresetInfo &info : ExportPresetInfo::all()) {
        // The option is trimmed and compared without case, so " 1080p hq " matches a label "1080p
        // HQ".
        if (info.label.compare(text.trimmed(), Qt::CaseInsensitive) == 0)
            return info.preset;
    }
    return std::nullopt;
}

QString HostQueueReport::unknownPresetText(const QString &text)
{
    return QStringLiteral("unknown --preset ") + text + QStringLiteral(" (one of: 720p, 1080p, \"1080p HQ\", 1440p)\n");
}

QString HostQueueReport::noFamilyText()
{
    return QStringLiteral("error: the signed-in account is a processing-server account without a family; sign in "
                          "with a family member's account to upload\n");
}
