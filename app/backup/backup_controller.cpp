/*
 * Copies a family's stored media of one kind into a local folder. _downloadAll lists the rows page
 * by page through _fetchItems. For each item it then checks the remote size, skips a local file of
 * equal size or downloads it, compares sizes and, when enabled, the MD5 against a plain ETag, and
 * for originals stamps the row through _markOriginalVerified. Counters, progress and status text
 * live in members announced by changed(); each outcome goes out through itemFinished() and the end
 * through runFinished(). A QPointer is checked after every await, because the controller may be
 * destroyed while a request is pending.
 */
#include "backup/backup_controller.h"

#include "backend/backend_client.h"
#include "backend/backend_query.h"
#include "backup/backup_target.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "pipeline/pc_upload_api.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

#include <memory>

namespace {

// One column list serves both kinds, since it names the keys and byte counts of the cloud and the
// original copies.
const QString kColumns = QStringLiteral("id, title, taken_at, storage_key, cloud_raw_key, cloud_raw_bytes, "
                                        "cloud_raw_deleted, original_raw_key, original_raw_bytes, "
                                        "original_raw_uploaded, original_raw_deleted, original_raw_name");

qint64 sizeOnDisk(const QString &path)
{
    const QFileInfo info(path);
    // Missing paths and directories count as 0 bytes, which the run treats as having no local
    // copy.
    return info.exists() && info.isFile() ? info.size() : 0;
}

// Disposes the run's storage client however the run ends.
struct DisposeOnExit
{
    PcUploadApi &api;
    // Declared as a local in _downloadAll, so dispose() runs on every co_return, including those
    // taken after the controller is gone.
    ~DisposeOnExit() { api.dispose(); }
};

} // namespace

BackupController::BackupController(BackendClient &client, QString workerUrl, QString familyId, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_workerUrl(std::move(workerUrl))
    , m_familyId(std::move(familyId))
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

BackupController::~BackupController() = default;

QString BackupController::separatorLine()
{
    // Forty repeats of one character, used to frame each item's log block.
    return QString(40, QChar(0x2501));
}

bool BackupController::isPlainMd5(const QString &etag)
{
    static const QRegularExpression md5(QStringLiteral("^[0-9a-fA-F]{32}$"));
    // Only exactly 32 hex digits pass. Any other ETag form is treated as not an MD5, and the item
    // is checked by size only.
    return md5.match(etag).hasMatch();
}

QString BackupController::fileMd5(const QString &path)
{
    QFile file(path);
    // An empty result from a failed open or read never equals a 32-digit ETag, so it surfaces as
    // an MD5 mismatch.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

void BackupController::_setStatus(const QString &text)
{
    m_statusText = text;
    emit changed();
}

void BackupController::_setFileProgress(double fraction)
{
    // Clamped so that a ratio past the reported total cannot push the progress bar out of 0..1.
    m_fileProgress = std::clamp(fraction, 0.0, 1.0);
    emit changed();
}

void BackupController::setFolder(const QString &folder)
{
    // Blank input and calls during a run leave the previous folder in place.
    if (m_running || folder.trimmed().isEmpty())
        return;
    m_folder = folder.trimmed();
    _setStatus(QStringLiteral("저장 위치가 선택됐어요."));
}

void BackupController::_changeKind(BackupKind kind)
{
    // A run keeps its kind. Changing it resets the counters so that the view does not show the
    // previous kind's totals.
    if (m_running)
        return;
    m_kind = kind;
    m_total = 0;
    m_done = 0;
    m_failed = 0;
    m_fileProgress = 0.0;
    _setStatus(BackupKindInfo::of(kind).word + QStringLiteral(" 백업을 준비했어요."));
}

void BackupController::_requestCancel()
{
    if (!m_running)
        return;
    // This only sets a flag. The loop reads it before each item, so the current download and its
    // checks finish first.
    m_stopRequested = true;
    _setStatus(QStringLiteral("현재 파일이 끝나면 백업을 중단할게요."));
}

QCoro::Task<QList<BackupMediaItem>> BackupController::_fetchItems(BackupKind kind)
{
    // Locals only after the first wait: the controller may be gone when a page arrives.
    BackendClient *client = &m_client;
    const QString familyId = m_familyId;
    QList<BackupMediaItem> items;
    // offset counts the rows received so far. The loop ends at the first empty page, so a family
    // with no rows costs one request.
    qint64 offset = 0;
    while (true) {
        BackendQuery query = client->from(QStringLiteral("media_items"));
        query.select(kColumns).eq(QStringLiteral("family_id"), familyId);
        // A NULL deleted flag means "not deleted", as everywhere else these flags are read.
        if (kind == BackupKind::original) {
            query.eq(QStringLiteral("original_raw_uploaded"), true)
                .notIs(QStringLiteral("original_raw_deleted"), true);
        } else {
            query.notIs(QStringLiteral("cloud_raw_deleted"), true);
        }
        // The id tiebreak keeps pages from skipping or repeating rows of equal times.
        query.order(QStringLiteral("taken_at"), true, BackendQuery::Nulls::Last)
            .order(QStringLiteral("id"))
            .range(offset, offset + kPageSize - 1);
        auto fetching = query.execute();
        const QJsonArray rows = co_await std::move(fetching);
        if (rows.isEmpty())
            break;
        for (const QJsonValue &row : rows) {
            BackupMediaItem item = BackupMediaItem::fromRow(row.toObject());
            // Rows without a key for this kind are dropped, so m_total counts only items that can
            // be fetched.
            if (!item.keyFor(kind).isEmpty())
                items.append(std::move(item));
        }
        // Advancing by what arrived, not by the page size, keeps a lower server cap from skipping rows.
        offset += rows.size();
    }
    co_return items;
}

QCoro::Task<void> BackupController::_markOriginalVerified(BackupMediaItem item, qint64 bytes)
{
    // bytes is the local size measured after the size check, so the stamp records what was
    // verified on disk.
    const QJsonObject stamp{
        {QStringLiteral("original_raw_backup_verified"), true},
        {QStringLiteral("original_raw_backup_key"), item.original_raw_key},
        {QStringLiteral("original_raw_backup_bytes"), bytes},
        {QStringLiteral("original_raw_backup_verified_at"), m_clock().toUTC().toString(Qt::ISODateWithMs)},
    };
    BackendQuery query = m_client.from(QStringLiteral("media_items"));
    // select("id") makes the update return the rows it changed, which lets the empty check below
    // catch an update that touched nothing.
    query.update(stamp).eq(QStringLiteral("id"), item.id).select(QStringLiteral("id"));
    auto updating = query.execute();
    const QJsonArray rows = co_await std::move(updating);
    // An update the row's access rules filter out answers success with no row: nothing was stamped.
    if (rows.isEmpty())
        throw PcError(QStringLiteral("media_items row not updated (id=%1)").arg(item.id));
}

QCoro::Task<void> BackupController::_downloadAll(QString folder)
{
    // A second call during a run returns at once.
    if (m_running)
        co_return;
    setFolder(folder);
    if (m_folder.isEmpty())
        co_return;

    // Settings are copied before the first await, so changes made during the run apply only to the
    // next one. MD5 checking is off in a dry run, where nothing is downloaded.
    const BackupKind kind = m_kind;
    const BackupKindInfo &info = BackupKindInfo::of(kind);
    const QString root = m_folder;
    const QString familyId = m_familyId;
    const bool dryRun = m_dryRun;
    const bool verifyMd5 = m_verifyMd5 && !dryRun;
    m_running = true;
    m_listing = true;
    m_stopRequested = false;
    m_total = 0;
    m_done = 0;
    m_failed = 0;
    m_fileProgress = 0.0;
    _setStatus(info.word + QStringLiteral(" 목록을 가져오고 있어요."));

    QPointer<BackupController> self(this);
    PcUploadApi api(m_workerUrl);
    // Declared after api so that it is destroyed first, while the client still exists.
    const DisposeOnExit disposeApi{api};
    // self guards the member writes, because finish can run after an await that outlived the
    // controller.
    const auto finish = [&] {
        if (!self)
            return;
        m_running = false;
        m_listing = false;
        m_fileProgress = 0.0;
        emit changed();
        emit runFinished();
    };

    QList<BackupMediaItem> items;
    QString listError;
    try {
        // The family id becomes a folder name: it must stay one component below TA_VLO_BACKUP.
        const QString problem = BackupTarget::familyIdProblem(familyId);
        if (!problem.isEmpty())
            throw PcError(problem);
        auto fetching = _fetchItems(kind);
        items = co_await std::move(fetching);
    } catch (const std::exception &error) {
        listError = errorTextOf(error);
    }
    // The fetch may have outlived the controller; after that, no member may be touched.
    if (!self)
        co_return;
    if (!listError.isEmpty()) {
        m_listing = false;
        _setStatus(QStringLiteral("백업 준비 실패 · ") + listError);
        finish();
        co_return;
    }
    m_total = int(items.size());
    m_listing = false;
    emit changed();

    // One name per item, read below with the same index as items.
    const QStringList names = BackupMediaItem::runFileNames(items, kind);
    const QString total = QString::number(m_total);
    for (qsizetype index = 0; index < items.size(); ++index) {
        if (!self)
            co_return;
        if (m_stopRequested)
            break;
        const BackupMediaItem &item = items.at(index);
        const QString i = QString::number(index + 1);
        const QString key = item.keyFor(kind);
        const QString fileName = names.at(index);
        const QString path = BackupTarget::filePath(root, familyId, kind, fileName);
        PcLog::line(QString());
        PcLog::line(separatorLine());
        PcLog::line(QStringLiteral("🟦 [BACKUP %1/%2] START").arg(i, total));
        PcLog::line(QStringLiteral("🟦 kind        = ") + info.word);
        PcLog::line(QStringLiteral("🟦 media id    = ") + item.id);
        PcLog::line(QStringLiteral("🟦 r2 key      = ") + key);
        PcLog::line(QStringLiteral("🟦 local path  = ") + path);
        PcLog::line(separatorLine());

        m_fileProgress = 0.0;
        _setStatus(QStringLiteral("다운로드 중 · %1/%2 · %3").arg(i, total, fileName));

        BackupItemResult result;
        result.index = int(index + 1);
        result.total = m_total;
        result.fileName = fileName;
        result.path = path;
        result.key = key;
        // step names the stage in progress. The failure log prints it, so each stage sets it
        // before it starts.
        QString step = QStringLiteral("objectSize");
        try {
            const qint64 recorded = item.recordedBytesFor(kind);
            PcLog::line(QStringLiteral("🟨 DB recorded bytes = ") + QString::number(recorded));
            PcLog::line(QStringLiteral("🟨 R2 actual existence check START"));
            auto sizing = api.objectSize(key);
            const qint64 real = co_await std::move(sizing);
            if (!self)
                co_return;
            PcLog::line(QStringLiteral("🟨 R2 actual bytes = ") + QString::number(real));
            // A remote size under 1 means the object is missing or empty, whatever the row
            // records.
            if (real < 1)
                throw PcError(QStringLiteral("R2 실제 파일 없음 · DB 기록만 남아 있어요. key=") + key);
            // A different recorded size is only logged; the local file must match the remote size.
            if (recorded > 0 && recorded != real)
                PcLog::line(QStringLiteral("⚠️ DB/R2 크기 다름 · db=%1 · r2=%2").arg(recorded).arg(real));

            step = QStringLiteral("local file check");
            qint64 local = sizeOnDisk(path);
            if (QFileInfo::exists(path))
                PcLog::line(QStringLiteral("🟨 existing local bytes = ") + QString::number(local));
            else
                PcLog::line(QStringLiteral("🟨 existing local file = 없음"));
            // Example: 5000 local bytes against 5000 remote counts as present and skips the
            // download, while 4999 downloads again.
            const bool already = local >= 1 && local == real;
            PcLog::line(QStringLiteral("🟨 already verified = ") +
                        (already ? QStringLiteral("true") : QStringLiteral("false")));

            // A dry run reports missing files with their remote size. Files already present take
            // the other branch, where a dry run does only the size check.
            if (!already && dryRun) {
                result.outcome = BackupItemResult::Outcome::wouldDownload;
                result.bytes = real;
            } else {
                if (!already) {
                    step = QStringLiteral("parent folder create");
                    PcLog::line(QStringLiteral("🟧 parent folder create START"));
                    const QString parent = QFileInfo(path).absolutePath();
                    if (!QDir().mkpath(parent))
                        throw PcError(QStringLiteral("cannot create folder ") + parent);
                    step = QStringLiteral("downloadFile");
                    PcLog::line(QStringLiteral("🟧 download START"));
                    // The QPointer is captured by value, so progress arriving after the controller
                    // is gone does nothing; an unknown size reports 0.
                    const auto onReceive = [self](qint64 received, qint64 size) {
                        if (self)
                            self->_setFileProgress(size > 0 ? double(received) / double(size) : 0.0);
                    };
                    auto downloading = api.downloadFile(path, key, onReceive);
                    co_await std::move(downloading);
                    if (!self)
                        co_return;
                    PcLog::line(QStringLiteral("🟧 download DONE"));
                    // Re-read from disk, so the size check compares what was actually written.
                    local = sizeOnDisk(path);
                    PcLog::line(QStringLiteral("🟧 downloaded local bytes = ") + QString::number(local));
                }
                step = QStringLiteral("size check");
                if (local != real) {
                    throw PcError(QStringLiteral("파일 크기 불일치 · local=%1 · remote=%2 · key=%3")
                                      .arg(local)
                                      .arg(real)
                                      .arg(key));
                }
                if (verifyMd5) {
                    step = QStringLiteral("md5 check");
                    auto tagging = api.objectEtag(key);
                    const QString etag = co_await std::move(tagging);
                    if (!self)
                        co_return;
                    // A non-MD5 ETag leaves the item checked by size only, recorded as sizeOnly
                    // rather than as a failure.
                    if (!isPlainMd5(etag)) {
                        result.md5 = BackupItemResult::Md5Check::sizeOnly;
                        PcLog::line(QStringLiteral("🟨 md5 check = size only · etag=") + etag);
                    } else {
                        // Hashing a large original takes seconds: off the UI thread.
                        QFuture<QString> hashing = QtConcurrent::run(&BackupController::fileMd5, path);
                        const QString md5 = co_await hashing;
                        if (!self)
                            co_return;
                        // fileMd5 gives lowercase hex, so the ETag is lowercased before comparing.
                        if (md5 != etag.toLower()) {
                            throw PcError(QStringLiteral("MD5 mismatch · local=%1 · r2=%2 · key=%3")
                                              .arg(md5, etag.toLower(), key));
                        }
                        result.md5 = BackupItemResult::Md5Check::match;
                        PcLog::line(QStringLiteral("🟨 md5 check = match · ") + md5);
                    }
                }
                // Only original runs stamp the row, and only after the checks pass. A failed stamp
                // fails the item even though the file is on disk.
                if (kind == BackupKind::original && !dryRun) {
                    step = QStringLiteral("_markOriginalVerified");
                    PcLog::line(QStringLiteral("🟩 original DB verify stamp START"));
                    auto stamping = _markOriginalVerified(item, local);
                    co_await std::move(stamping);
                    if (!self)
                        co_return;
                    PcLog::line(QStringLiteral("🟩 original DB verify stamp DONE"));
                }
                result.outcome =
                    already ? BackupItemResult::Outcome::present : BackupItemResult::Outcome::downloaded;
                result.bytes = local;
            }
            ++m_done;
            PcLog::line(QStringLiteral("✅ [BACKUP %1/%2] SUCCESS").arg(i, total));
            PcLog::line(QString());
        } catch (const std::exception &error) {
            if (!self)
                co_return;
            const QString text = errorTextOf(error);
            result.outcome = BackupItemResult::Outcome::failed;
            result.error = text;
            ++m_failed;
            // Set without _setStatus; the changed() after itemFinished announces it.
            m_statusText = QStringLiteral("실패 · %1/%2 · %3\n%4").arg(i, total, fileName, text);
            PcLog::line(QStringLiteral("❌ [BACKUP %1/%2] FAILED").arg(i, total));
            PcLog::line(QStringLiteral("❌ error = ") + text);
            PcLog::line(QStringLiteral("❌ key   = ") + key);
            PcLog::line(QStringLiteral("❌ path  = ") + path);
            PcLog::line(QStringLiteral("❌ stack = ") + step);
            PcLog::line(QString());
        }
        // Emitted for success and failure alike. A slot may destroy the controller, hence the
        // check that follows.
        emit itemFinished(result);
        if (!self)
            co_return;
        emit changed();
    }
    if (!self)
        co_return;
    // After a stop, the remaining items are neither done nor failed, so done plus failed can be
    // less than total.
    m_statusText = m_stopRequested ? QStringLiteral("백업을 중단했어요.")
                                   : info.word + QStringLiteral(" 백업과 파일 크기 검증이 완료됐어요.");
    // Clears the running flags and emits runFinished, the same exit a failed listing takes.
    finish();
}
