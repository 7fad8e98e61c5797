/*
 * Drives the manual transfer of phone-uploaded originals that wait for PC processing. The button
 * getters read the library controller's filter, selection, pending count and running flag. The
 * coroutine downloads each chosen original into a fresh, timestamped batch folder and then hands
 * the whole list to the pending process bus. The library's running flag both blocks a second
 * transfer and feeds the button's label, enabling and spinner. Progress shows through the bus's
 * task overlay, and results leave as toasts and a Report.
 */
#include "cloud/cloud_pending_transfer.h"

#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "cloud/cloud_filter.h"
#include "cloud/cloud_tab_controller.h"
#include "core/pc_coroutine.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "core/pc_paths.h"
#include "pipeline/pc_upload_api.h"
#include "workspace/pc_pending_process_bus.h"

#include <QDateTime>
#include <QDir>

namespace {

const QString kTitle = QStringLiteral("PC 자동 처리 준비 중");
const QString kStage = QStringLiteral("현재 파일 다운로드");

// Keeps the text after the last forward or back slash, whichever comes later. With neither, both
// searches give -1 and the whole string is kept; for example "dir\\sub/clip.mov" gives "clip.mov".
QString lastPathPart(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

} // namespace

CloudPendingTransfer::CloudPendingTransfer(CloudTabController &library, BackendClient &client, QObject *parent)
    : CloudPendingTransfer(library, client, Options{}, parent)
{
}

CloudPendingTransfer::CloudPendingTransfer(CloudTabController &library, BackendClient &client, Options options,
                                           QObject *parent)
    : QObject(parent)
    , m_library(library)
    , m_client(client)
    , m_options(std::move(options))
{
    // Every library change is re-emitted as this object's changed signal, because all the button
    // getters below derive from library state.
    connect(&m_library, &CloudTabController::changed, this, &CloudPendingTransfer::changed);
}

bool CloudPendingTransfer::processButtonShown() const
{
    return m_library.filter() == CloudFilter::pcPending;
}

QString CloudPendingTransfer::processButtonLabel() const
{
    // A running transfer takes priority over the selection. Otherwise an empty selection means all
    // pending items, so the number shown is the pending chip count rather than the selection size.
    if (m_library.pendingTransferRunning())
        return QStringLiteral("PC 처리 대기열로 옮기는 중");
    const QSet<QString> &selection = m_library.pendingSelection();
    if (selection.isEmpty())
        return QStringLiteral("대기 원본 ") + QString::number(m_library.chipCount(CloudFilter::pcPending))
               + QStringLiteral("개 전체 처리 시작");
    return QStringLiteral("선택한 ") + QString::number(selection.size()) + QStringLiteral("개만 PC에서 처리");
}

bool CloudPendingTransfer::processButtonEnabled() const
{
    // Disabled while running or when the pending chip count is zero; the selection has no effect
    // here.
    return !m_library.pendingTransferRunning() && m_library.chipCount(CloudFilter::pcPending) > 0;
}

bool CloudPendingTransfer::processButtonBusy() const
{
    return m_library.pendingTransferRunning();
}

QList<CloudMediaItem> CloudPendingTransfer::targets() const
{
    const QSet<QString> &selection = m_library.pendingSelection();
    QList<CloudMediaItem> targets;
    for (const CloudMediaItem &item : m_library.items()) {
        if (!item.isPcPending())
            continue;
        // Selected ids are compared with the trimmed item id. An empty selection keeps every
        // pending item, and the library's order is kept.
        if (!selection.isEmpty() && !selection.contains(item.id.trimmed()))
            continue;
        targets.append(item);
    }
    return targets;
}

QString CloudPendingTransfer::localFileName(int index, const CloudMediaItem &item)
{
    const QString originalName = item.original_raw_name.trimmed();
    // Falls back to the last path part of the original key when the item has no original name.
    QString base = lastPathPart(originalName.isEmpty() ? item.original_raw_key.trimmed() : originalName);
    for (const QChar reserved : {u'<', u'>', u':', u'"', u'/', u'\\', u'|', u'?', u'*'})
        base.replace(reserved, QLatin1Char('_'));
    // Pads the index to three digits, so index 7 gives "007_clip.mov" and 1234 gives
    // "1234_clip.mov". The prefix keeps names distinct within one batch folder even when originals
    // share a base name.
    return QStringLiteral("%1_").arg(index, 3, 10, QLatin1Char('0')) + base;
}

QCoro::Task<CloudPendingTransfer::Report> CloudPendingTransfer::_downloadSelectedPcPendingAndProcess()
{
    Report report;
    CloudTabController &library = m_library;
    // A transfer that is already running gets a default Report back, with ran false and no toast.
    if (library.pendingTransferRunning())
        co_return report;
    // Targets are copied once, up front, so a later library reload does not change what this run
    // downloads.
    const QList<CloudMediaItem> chosen = targets();
    if (!library.pendingSelection().isEmpty()) {
        // Selected ids whose items stopped being pending (a reload came in between) are left out.
        QSet<QString> pendingIds;
        for (const CloudMediaItem &item : chosen)
            pendingIds.insert(item.id.trimmed());
        // Counts each selected id with no matching pending target. For example, three selected
        // where one is no longer pending gives skippedStale 1.
        for (const QString &id : library.pendingSelection()) {
            if (!pendingIds.contains(id))
                ++report.skippedStale;
        }
    }
    // With nothing to do, ran stays false, a short toast is emitted and the running flag is never
    // touched.
    if (chosen.isEmpty()) {
        report.toast = QStringLiteral("PC에서 처리할 대기 원본이 없어요.");
        emit toast(report.toast, 2000);
        co_return report;
    }
    report.ran = true;
    const int n = int(chosen.size());
    // Set before the first await, so a second call and the button both see the transfer as running
    // while downloads are in flight.
    library.setPendingTransferRunning(true);
    library.setErrorText(QString());
    PcPendingProcessBus &bus = PcPendingProcessBus::instance();
    bus.showTaskOverlay(0, kStage, QStringLiteral("폰에서 올라온 원본을 PC로 내려받고 있어요."), kTitle, n, 0);
    PcUploadApi api(library.workerUrl());
    const QString familyId = library.familyId();
    // An empty Options::tempDir falls back to PcPaths::tempDir().
    const QString root = m_options.tempDir.isEmpty() ? PcPaths::tempDir() : m_options.tempDir;
    // The millisecond timestamp gives each batch its own folder under the root.
    report.batchFolder =
        QDir(root).filePath(QStringLiteral("tavlo_pc_pending_") + QString::number(QDateTime::currentMSecsSinceEpoch()));

    try {
        if (!QDir().mkpath(report.batchFolder))
            throw PcError(QStringLiteral("임시 폴더를 만들 수 없어요: ") + report.batchFolder);
        QList<PcPendingProcessItem> items;
        // i counts from 1 so it matches the overlay's "i / n" text and the localFileName prefix;
        // the overlay index passed is i - 1, the number of files already finished.
        for (int i = 1; i <= n; ++i) {
            const CloudMediaItem &item = chosen.at(i - 1);
            const QString originalKey = item.original_raw_key.trimmed();
            const QString storageKey = item.storage_key.trimmed();
            // An item missing either key aborts the whole batch through the generic catch below,
            // before anything is enqueued.
            if (originalKey.isEmpty() || storageKey.isEmpty())
                throw PcError(QStringLiteral("대기 원본 키 없음: ") + item.displayName());
            const QString localFile = QDir(report.batchFolder).filePath(localFileName(i, item));
            const QString message = QStringLiteral("원본 다운로드 중 · ") + QString::number(i) + QStringLiteral(" / ")
                                    + QString::number(n) + QLatin1Char('\n') + item.displayName();
            bus.showTaskOverlay(i - 1, kStage, message, kTitle, n, 0);
            // Shows the current file's fraction, clamped to 0..1; an unknown total (0 or less)
            // shows 0. The lambda holds the bus by reference and copies message, i and n, so it
            // stays valid across the awaited download.
            const PcUploadApi::Progress onReceive = [&bus, message, i, n](qint64 received, qint64 total) {
                const double fraction = total > 0 ? std::clamp(double(received) / double(total), 0.0, 1.0) : 0.0;
                bus.showTaskOverlay(i - 1, kStage, message, kTitle, n, fraction);
            };
            // A PcCancelled thrown out of this await is handled by the first catch below; any
            // other exception goes to the generic one.
            co_await pcGuarded(this, api.downloadFile(localFile, originalKey, onReceive));
            // The signed-in user is read again after each download, so a sign-out partway through
            // fails the batch with the login-required error.
            const auto user = m_client.auth().currentUser();
            const QString userId = user ? user->id.trimmed() : QString();
            if (userId.isEmpty())
                throw PcError(QStringLiteral("로그인이 필요합니다."));
            PcPendingProcessItem handed;
            handed.file = localFile;
            handed.id = item.id.trimmed();
            handed.originalRawKey = originalKey;
            handed.storageKey = storageKey;
            handed.familyId = familyId;
            handed.serverKey = QString();
            handed.ownerUserId = userId;
            handed.pcProcessRecipe = item.pc_process_recipe;
            // A missing taken_at becomes a null QDateTime.
            handed.takenAt = item.taken_at.value_or(QDateTime());
            handed.title = item.title;
            // Uses the same fallback as localFileName: the trimmed original name, or else the last
            // path part of the original key.
            handed.originalRawName =
                item.original_raw_name.trimmed().isEmpty() ? lastPathPart(originalKey) : item.original_raw_name.trimmed();
            items.append(handed);
        }
        // The bus gets the whole list at once, and only after every download succeeded; a failure
        // partway through enqueues nothing.
        bus.enqueue(items);
        report.items = items;
        report.ok = true;
        // The selection is cleared only on success, so after a failure the same selection can be
        // run again.
        library.clearPendingSelection();
        report.toast = QStringLiteral("원본 ") + QString::number(items.size())
                       + QStringLiteral("개 다운로드 완료 · 업로드 탭에서 PC 압축과 피드 생성을 시작했어요.");
        emit toast(report.toast, 3000);
    } catch (const PcCancelled &) {
        api.dispose();
        bus.hideTaskOverlay();
        QDir(report.batchFolder).removeRecursively();
        throw;
    } catch (const std::exception &failure) {
        // Any other failure becomes report.error with ok left false. The run then ends normally,
        // with a log line and a 6-second toast.
        report.error = errorTextOf(failure);
        bus.hideTaskOverlay();
        // Nothing was handed over: the originals fetched so far would only fill the disk.
        QDir(report.batchFolder).removeRecursively();
        report.toast = QStringLiteral("PC 처리용 원본 다운로드 실패: ") + report.error;
        PcLog::line(QStringLiteral("CLOUD PENDING TRANSFER FAIL: ") + report.error);
        emit toast(report.toast, 6000);
    }
    // Reached after success and after an ordinary failure. The running flag is cleared last, so
    // the button becomes usable again only once everything is done.
    api.dispose();
    library.setPendingTransferRunning(false);
    co_return report;
}
