/*
 * Claims this PC's pending server media jobs, downloads each original into a fresh batch folder
 * and enqueues the downloaded files on the pending-process bus. Every trigger (the first
 * event-loop turn after start(), the periodic timer, media_items realtime events, the bus's
 * cloud-refresh signal) restarts one single-shot debounce, and only its timeout runs a check
 * coroutine. A check claims rows with the stored server key and downloads them one by one,
 * reporting each failed row to the backend at once, and then hands the successful items over in
 * one enqueue. stop() bumps a generation counter that every coroutine captures. After each await a
 * check compares it and returns quietly, so a check resumed after stop() or destruction hands
 * nothing over.
 */
#include "server/pc_auto_pending_gate.h"

#include "accounts/pc_boot_decision.h"
#include "backend/backend_client.h"
#include "backend/realtime_channel.h"
#include "core/pc_coroutine.h"
#include "core/pc_desktop_notifier.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_paths.h"
#include "core/pc_private_dir.h"
#include "core/pc_settings_store.h"
#include "core/pc_time.h"
#include "core/pc_value_reader.h"
#include "pipeline/pc_upload_api.h"
#include "workspace/pc_media_job_report.h"
#include "workspace/pc_pending_process_bus.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <exception>

namespace {

void notify(const QString &title, const QString &body)
{
    // A notification that cannot be shown must not stop the batch it announces.
    try {
        PcDesktopNotifier::show(title, body);
    } catch (const std::exception &error) {
        PcLog::line(QStringLiteral("SERVER PENDING NOTIFY FAIL: ") + errorTextOf(error));
    }
}

const QString kPreparing = QStringLiteral("PC 서버 자동 처리 준비 중");
const QString kCurrentFile = QStringLiteral("현재 파일 다운로드");

} // namespace

// Only the debounce timeout runs a check. The periodic timeout just schedules one, so it is merged
// with any other trigger in the same window. Neither timer runs until start().
PcAutoPendingGate::PcAutoPendingGate(BackendClient &client, PcSettingsStore &settings, QString workerUrl,
                                     Options options, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_settings(settings)
    , m_workerUrl(std::move(workerUrl))
    , m_options(std::move(options))
{
    m_periodic.setInterval(m_options.periodicIntervalMs);
    connect(&m_periodic, &QTimer::timeout, this, &PcAutoPendingGate::_scheduleCheck);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(m_options.debounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &PcAutoPendingGate::_runCheck);
}

// Default Options: a check every 300000 ms (five minutes), a 450 ms debounce, and batch folders
// under PcPaths::tempDir().
PcAutoPendingGate::PcAutoPendingGate(BackendClient &client, PcSettingsStore &settings, QString workerUrl,
                                     QObject *parent)
    : PcAutoPendingGate(client, settings, std::move(workerUrl), Options{}, parent)
{}

PcAutoPendingGate::~PcAutoPendingGate()
{
    stop();
}

// The sweep runs before any new batch folder can exist, and the worker client is created before
// any trigger is connected, so every check finds m_api set.
void PcAutoPendingGate::start()
{
    if (m_started)
        return;
    m_started = true;
    // A failed job's original stays in its batch folder for the rest of that run; a day later it goes.
    const int swept = PcPrivateDir::removeOlderThan(_batchRoot(), kBatchPrefix, QDateTime::currentMSecsSinceEpoch(),
                                                    kBatchFolderMaxAgeMs);
    if (swept > 0)
        PcLog::line(QStringLiteral("SERVER OLD BATCH FOLDERS REMOVED: %1").arg(swept));
    m_api = new PcUploadApi(m_workerUrl, this);
    m_cloudRefresh = connect(&PcPendingProcessBus::instance(), &PcPendingProcessBus::cloudRefreshChanges, this,
                             &PcAutoPendingGate::_scheduleCheck);
    _bindRealtime();
    m_periodic.start();
    const quint64 generation = m_generation;
    // The first check is deferred to the event loop. The captured generation makes this call do
    // nothing if stop() (or stop() and start()) happened before it ran.
    QTimer::singleShot(0, this, [this, generation] {
        if (m_started && m_generation == generation)
            _scheduleCheck();
    });
}

void PcAutoPendingGate::stop()
{
    if (!m_started)
        return;
    m_started = false;
    ++m_generation;
    // An abandoned check returns through its generation test before resetting m_checking, so it is
    // cleared here. Otherwise, after a restart, every check would be skipped as already running.
    m_checking = false;
    m_debounce.stop();
    m_periodic.stop();
    disconnect(m_cloudRefresh);
    if (m_channel)
        m_client.removeChannel(m_channel);
    m_channel = nullptr;
    if (m_api) {
        m_api->dispose();
        // A transfer being aborted may still be unwinding inside the client.
        m_api->deleteLater();
    }
    m_api = nullptr;
}

RealtimeChannel *PcAutoPendingGate::realtimeChannel() const
{
    return m_channel.data();
}

// Any event type ("*") on public.media_items schedules a check, and the payload is ignored. The
// QPointer drops events delivered after destruction, and m_started drops events after stop().
void PcAutoPendingGate::_bindRealtime()
{
    QPointer<PcAutoPendingGate> self(this);
    m_channel = m_client.channel(QStringLiteral("pc-server-auto-pending"));
    m_channel
        ->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("media_items"), QString(),
                            [self](const QJsonObject &) {
                                if (self && self->m_started)
                                    self->_scheduleCheck();
                            })
        .subscribe();
}

// Each call restarts the full debounce. With 450 ms, triggers at 0, 300 and 600 ms produce one
// check at about 1050 ms.
void PcAutoPendingGate::_scheduleCheck()
{
    if (!m_started)
        return;
    m_debounce.start(m_options.debounceMs);
    emit checkScheduled();
}

// Read on every check, so storing or clearing the key takes effect at the next check. A key of
// only whitespace counts as none.
QString PcAutoPendingGate::_loadServerKey() const
{
    return m_settings.value(PcBootDecision::kServerKeySetting).trimmed();
}

void PcAutoPendingGate::_runCheck()
{
    pcDetach(_downloadPendingRows(), QStringLiteral("PC AUTO PENDING CHECK"));
}

QString PcAutoPendingGate::_batchRoot() const
{
    return m_options.tempDir.isEmpty() ? PcPaths::tempDir() : m_options.tempDir;
}

// New jobs are not claimed while the workspace is processing or still has queued items. Enqueued
// batches therefore drain before the next claim.
QCoro::Task<void> PcAutoPendingGate::_downloadPendingRows()
{
    PcPendingProcessBus &bus = PcPendingProcessBus::instance();
    if (m_checking || bus.processing() || bus.hasQueuedItems()) {
        emit checkSkipped();
        co_return;
    }
    // Set before the first await, so a debounce that fires while this check is suspended finds it
    // running and skips.
    m_checking = true;
    const QString serverKey = _loadServerKey();
    if (serverKey.isEmpty()) {
        m_checking = false;
        emit checkSkipped();
        co_return;
    }

    QPointer<PcAutoPendingGate> self(this);
    const quint64 generation = m_generation;
    // self is a QPointer, so it becomes null when the gate is destroyed. Members are touched after
    // an await only when gone() is false.
    const auto gone = [&self, generation] { return !self || self->m_generation != generation; };
    const QString batchRoot = _batchRoot();

    int claimed = 0;
    int downloaded = 0;
    int failed = 0;
    try {
        const QJsonObject args{{QStringLiteral("p_server_key"), serverKey}};
        const QJsonValue answer = co_await m_client.rpc(QStringLiteral("claim_next_pc_media_job"), args);
        if (gone())
            co_return;
        // Only object entries count as claimed rows; an answer that is not an array claims nothing
        // and the check ends with checkFinished(0, 0, 0).
        const QList<QJsonObject> rows = _claimedRows(answer);
        claimed = int(rows.size());
        if (!rows.isEmpty()) {
            const int n = claimed;
            const QString count = QString::number(n);
            notify(QStringLiteral("TA:VLO 서버 작업 감지"), count + QStringLiteral("개 영상을 내려받아 처리합니다."));

            // A throw from create() lands in the catch below. It is reported as checkFailed, then
            // checkFinished with the claimed count and no downloads.
            const QString batchDir = PcPrivateDir::create(batchRoot, kBatchPrefix,
                                                          QString::number(QDateTime::currentMSecsSinceEpoch()));

            const BatchPlan plan{serverKey, batchDir, n, generation};
            bus.showTaskOverlay(0, QStringLiteral("원본 다운로드 준비"),
                                QStringLiteral("같은 업로드 묶음 ") + count + QStringLiteral("개를 찾았어요."),
                                kPreparing, n, 0);

            QList<PcPendingProcessItem> items;
            QString lastError;
            // Rows are downloaded sequentially in claim order. k is 1-based so it matches the
            // overlay's "k / n" text and the file's number prefix.
            for (int k = 1; k <= n; ++k) {
                const RowOutcome outcome = co_await downloadRow(plan, k, rows.at(k - 1));
                if (gone())
                    co_return;
                if (outcome.item) {
                    items.append(*outcome.item);
                    continue;
                }
                // Rows that only lacked required values return an empty error and leave lastError
                // as it was, but still count as failed.
                if (!outcome.error.isEmpty())
                    lastError = outcome.error;
                ++failed;
            }
            downloaded = int(items.size());
            handOverBatch(plan, items, failed, lastError);
        }
    } catch (const std::exception &error) {
        if (gone())
            co_return;
        PcLog::line(QStringLiteral("SERVER PENDING CHECK FAIL: ") + errorTextOf(error));
        emit checkFailed(errorTextOf(error));
    }
    // Once gone, no signal is emitted and m_checking is left for stop() to clear.
    if (gone())
        co_return;
    m_checking = false;
    emit checkFinished(claimed, downloaded, failed);
}

// The QPointer copy of m_api turns null when stop() removes the worker client. A row downloaded
// after that throws "worker client disposed" and takes the failure path.
QCoro::Task<PcAutoPendingGate::RowOutcome> PcAutoPendingGate::downloadRow(BatchPlan plan, int k, QJsonObject rowJson)
{
    PcPendingProcessBus &bus = PcPendingProcessBus::instance();
    QPointer<PcAutoPendingGate> self(this);
    const quint64 generation = plan.generation;
    const auto gone = [&self, generation] { return !self || self->m_generation != generation; };
    QPointer<PcUploadApi> api = m_api;
    const int n = plan.count;
    const ServerJobRow row = _readRow(rowJson);
    RowOutcome outcome;
    // A row missing any of the four required values is never downloaded and counts as failed.
    if (row.id.isEmpty() || row.familyId.isEmpty() || row.originalRawKey.isEmpty() || row.storageKey.isEmpty()) {
        // Without an id there is nothing to report; the row only counts as failed.
        if (!row.id.isEmpty())
            co_await _reportDownloadFailure(QStringLiteral("서버 작업 필수값 누락"), row.id, plan.serverKey);
        co_return outcome;
    }

    const QString localFile = QDir(plan.batchDir).filePath(_localFileName(k, row.originalRawName, row.originalRawKey));
    const QString shownTitle = row.title.isEmpty() ? _lastPathPart(row.originalRawKey) : row.title;
    const QString progressText = QStringLiteral("원본 다운로드 중 · %1 / %2\n").arg(k).arg(n) + shownTitle;
    // The overlay index is k - 1 while row k downloads and k once it is done. Row 2 of 3 shows
    // index 1 with progress rising from 0 to 1, then index 2 at 1.0.
    bus.showTaskOverlay(k - 1, kCurrentFile, progressText, kPreparing, n, 0);

    QString failure;
    try {
        if (!api)
            throw PcError(QStringLiteral("worker client disposed"));
        PcUploadApi::Progress onReceive = [&bus, progressText, k, n](qint64 received, qint64 total) {
            bus.showTaskOverlay(k - 1, kCurrentFile, progressText, kPreparing, n, _downloadProgress(received, total));
        };
        co_await api->downloadFile(localFile, row.originalRawKey, std::move(onReceive));
        // If the gate stopped during the download, the file stays unreported in the batch folder.
        // A later start() removes the folder once it is a day old.
        if (gone())
            co_return outcome;
        PcPrivateDir::restrictFile(localFile);
        // The owner is checked only after the download, so a row without an owner deletes its file
        // and is reported failed through the catch below.
        if (row.ownerUserId.isEmpty())
            throw PcError(QStringLiteral("ownerUserId empty · 원래 업로더 ID가 없습니다."));

        PcPendingProcessItem item;
        item.file = localFile;
        item.id = row.id;
        item.originalRawKey = row.originalRawKey;
        item.storageKey = row.storageKey;
        item.familyId = row.familyId;
        item.serverKey = plan.serverKey;
        item.ownerUserId = row.ownerUserId;
        item.pcProcessRecipe = row.pcProcessRecipe;
        item.takenAt = row.takenAt;
        item.title = pendingTitle(row);
        item.originalRawName = originalNameOf(row);
        outcome.item = item;
        bus.showTaskOverlay(k, kCurrentFile,
                            QStringLiteral("원본 다운로드 완료 · %1 / %2\n").arg(k).arg(n) + shownTitle, kPreparing, n,
                            1.0);
        co_return outcome;
    } catch (const std::exception &error) {
        failure = errorTextOf(error);
    }
    if (gone())
        co_return outcome;

    // Every failed row's file, partial or complete, is removed before reporting. Only items handed
    // over keep files in the batch folder.
    QFile::remove(localFile);
    co_await _reportDownloadFailure(failure, row.id, plan.serverKey);
    if (gone())
        co_return outcome;
    PcLog::line(QStringLiteral("SERVER PENDING DOWNLOAD FAIL [") + row.id + QStringLiteral("]: ") + failure);
    outcome.error = failure;
    co_return outcome;
}

// When every row failed, nothing is enqueued and the bus stays idle. The check scheduled here runs
// after the debounce, by which time the caller has cleared m_checking, so the next claim is not
// blocked. For n = 3 and failed = 3 the summary reads "전체 3개 · 실패 3개". With partial failures, only
// the downloaded items are announced and enqueued; the failures appear in checkFinished's count.
void PcAutoPendingGate::handOverBatch(const BatchPlan &plan, const QList<PcPendingProcessItem> &items, int failed,
                                      const QString &lastError)
{
    PcPendingProcessBus &bus = PcPendingProcessBus::instance();
    const int n = plan.count;
    if (items.isEmpty()) {
        const QString summary = QStringLiteral("전체 %1개 · 실패 %2개").arg(n).arg(failed);
        bus.showTaskOverlay(0, QStringLiteral("오류 확인 필요"),
                            QStringLiteral("원본 다운로드 실패 · ") + summary + QLatin1Char('\n') +
                                (lastError.isEmpty() ? QStringLiteral("원본 다운로드에 실패했습니다.") : lastError),
                            QStringLiteral("PC 서버 자동 처리 실패"), n, 1.0);
        PcLog::line(QStringLiteral("SERVER BATCH DOWNLOAD FAIL · ") + summary);
        // One broken batch must not hold up the family's next jobs.
        _scheduleCheck();
        return;
    }
    const QString m = QString::number(items.size());
    notify(QStringLiteral("TA:VLO 다운로드 완료"),
           QStringLiteral("원본 ") + m + QStringLiteral("개 다운로드 완료 · 압축을 시작합니다."));
    bus.showTaskOverlay(0, QStringLiteral("압축 준비"),
                        QStringLiteral("원본 ") + m +
                            QStringLiteral("개 다운로드 완료 · 압축과 피드 생성을 시작합니다."),
                        QStringLiteral("PC 서버 자동 처리 중"), static_cast<int>(items.size()), 0);
    bus.enqueue(items);
}

// Each failure is caught here, so one failed report never stops the rest of the batch.
QCoro::Task<void> PcAutoPendingGate::_reportDownloadFailure(QString error, QString jobId, QString serverKey)
{
    try {
        co_await PcMediaJobReport::finish(m_client, serverKey, jobId, false, error);
    } catch (const std::exception &failure) {
        PcLog::line(QStringLiteral("REPORT DOWNLOAD FAILURE FAIL [") + jobId + QStringLiteral("]: ") +
                    errorTextOf(failure));
    }
}

// For example, [{...}, null, 5, {...}] yields the two objects in their order.
QList<QJsonObject> PcAutoPendingGate::_claimedRows(const QJsonValue &answer)
{
    QList<QJsonObject> rows;
    if (!answer.isArray())
        return rows;
    const QJsonArray entries = answer.toArray();
    for (const QJsonValue &entry : entries) {
        if (entry.isObject())
            rows.append(entry.toObject());
    }
    return rows;
}

PcAutoPendingGate::ServerJobRow PcAutoPendingGate::_readRow(const QJsonObject &row)
{
    const auto text = [&row](const char *key) { return PcValueReader::asString(row.value(QLatin1String(key))); };
    ServerJobRow job;
    job.id = text("id");
    job.familyId = text("family_id");
    job.originalRawKey = text("original_raw_key");
    job.storageKey = text("storage_key");
    job.originalRawName = text("original_raw_name");
    job.title = text("title");
    job.ownerUserId = _ownerOf(row);
    job.pcProcessRecipe = PcValueReader::asJsonMap(row.value(QStringLiteral("pc_process_recipe")));
    // takenAt stays an invalid QDateTime when asDate yields nothing.
    if (const auto takenAt = PcValueReader::asDate(row.value(QStringLiteral("taken_at"))))
        job.takenAt = PcTime::toLocal(*takenAt);
    return job;
}

// Only null or missing values are skipped. {"user_id": "", "created_by": "u1"} yields "", which
// later fails the row for lacking an owner.
QString PcAutoPendingGate::_ownerOf(const QJsonObject &row)
{
    for (const char *key : {"user_id", "owner_user_id", "uploaded_by", "created_by"}) {
        const QJsonValue value = row.value(QLatin1String(key));
        if (!value.isNull() && !value.isUndefined())
            return PcValueReader::asString(value);
    }
    return {};
}

// lastIndexOf gives -1 without a slash, so +1 keeps the whole trimmed key. "a/b/c.mp4" gives
// "c.mp4", and "a/" gives "".
QString PcAutoPendingGate::_lastPathPart(const QString &key)
{
    const QString trimmed = key.trimmed();
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString PcAutoPendingGate::originalNameOf(const ServerJobRow &row)
{
    const QString name = row.originalRawName.trimmed();
    return name.isEmpty() ? _lastPathPart(row.originalRawKey) : name;
}

QString PcAutoPendingGate::pendingTitle(const ServerJobRow &row)
{
    // dot > 0 keeps a name that starts with its only dot whole. ".mov" stays ".mov", and
    // "clip.final.mp4" becomes "clip.final".
    const auto withoutExtension = [](const QString &name) {
        const QString last = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
        return (dot > 0 ? last.left(dot) : last).trimmed();
    };
    const QString fromName = withoutExtension(row.originalRawName.trimmed());
    if (!fromName.isEmpty())
        return fromName;
    if (!row.title.trimmed().isEmpty())
        return row.title.trimmed();
    return withoutExtension(_lastPathPart(row.originalRawKey));
}

// Number 7 with "a:b.mp4" gives "007_a_b.mp4". The width 3 is a minimum, so 1000 gives "1000_".
// With no name and a key ending in "/", only "007_" is left.
QString PcAutoPendingGate::_localFileName(int number, const QString &originalRawName, const QString &originalRawKey)
{
    QString name = originalRawName.trimmed();
    if (name.isEmpty())
        name = _lastPathPart(originalRawKey);
    static const QString reserved = QStringLiteral("<>:\"/\\|?*");
    for (QChar &c : name) {
        if (reserved.contains(c))
            c = QLatin1Char('_');
    }
    return QStringLiteral("%1_").arg(number, 3, 10, QLatin1Char('0')) + name;
}

// 50 of 200 gives 0.25, a received count above the expected size clamps to 1.0, and an expected
// size of 0 or -1 gives 0.
double PcAutoPendingGate::_downloadProgress(qint64 received, qint64 expected)
{
    if (expected <= 0)
        return 0;
    return std::clamp(double(received) / double(expected), 0.0, 1.0);
}
