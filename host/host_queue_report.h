#pragma once

#include "host_progress_line.h"

#include "workspace/export_preset.h"
#include "workspace/pc_compression_queue.h"

#include <QMap>
#include <QString>
#include <QTextStream>

#include <optional>

// What the upload commands print around a run of the compression queue: each new status line while
// it runs (with the terminal's progress line), then "done: FILE" or "failed: FILE: reason" per job
// and the log when a job failed. Follows the queue from construction on.
class HostQueueReport
{
public:
    HostQueueReport(PcCompressionQueue &queue, QTextStream &out);

    HostProgressLine &progress() { return m_progress; }
    // Prints the outcome of every job of the list; answers the number of jobs not done.
    int printOutcome();

    // A --preset value ("720p", "1080p", "1080p HQ", "1440p", any case); nothing when unknown.
    static std::optional<ExportPreset> presetFromOption(const QString &text);
    // The error line of an account that has no family to upload into.
    static QString noFamilyText();
    // The error line of an unknown --preset value.
    static QString unknownPresetText(const QString &text);

private:
    PcCompressionQueue &m_queue;
    QTextStream &m_out;
    HostProgressLine m_progress;
    QString m_lastStatus;
    QMap<int, PcCompressionJobResult> m_results;
};
