/*
 * Runs one cloud upload as a chain of awaited steps and turns each step into a stage title and an
 * overall progress value. Video progress is split into bands: 0–0.25 for the original, 0.25–0.35
 * for the compressed file, 0.35–0.9 for the feed files, then 0.94 and 1.0. A photo file that has a
 * pending row is passed on to uploadPendingPhoto. Each temporary derivative is recorded in a
 * TemporaryDerivatives object that lives in the coroutine frame. After every await the coroutine
 * checks a QPointer to the service, because the service may have been deleted while the coroutine
 * was suspended.
 */
#include "pipeline/pc_upload_service.h"

#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "pipeline/pc_ffmpeg_runner.h"
#include "pipeline/pc_key_builder.h"
#include "pipeline/pc_upload_api.h"

#include <QFileInfo>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// Every derivative an upload made, removed when the upload ends however it ends (also when its
// coroutine is destroyed unfinished).
class TemporaryDerivatives
{
public:
    TemporaryDerivatives() = default;
    TemporaryDerivatives(const TemporaryDerivatives &) = delete;
    TemporaryDerivatives &operator=(const TemporaryDerivatives &) = delete;
    // Because it is a local of the upload coroutine, this runs on success, on a thrown error and
    // when an unfinished frame is destroyed; files go first, then the folders.
    ~TemporaryDerivatives()
    {
        for (const QString &file : std::as_const(m_files))
            PcMediaDerivatives::_safeDeleteFile(file);
        for (const QString &dir : std::as_const(m_dirs))
            PcMediaDerivatives::_safeDeleteDir(dir);
    }

    // Records the path and hands it back unchanged, so it can wrap a co_await result inline; a
    // maker that throws has returned no path, so nothing is recorded for it.
    QString file(const QString &path)
    {
        m_files.append(path);
        return path;
    }
    QString dir(const QString &path)
    {
        m_dirs.append(path);
        return path;
    }

private:
    QStringList m_files;
    QStringList m_dirs;
};

// Does nothing when no callback was given; the same holds for progress() below.
void stage(const PcUploadService::Stage &onStage, const QString &title, const QString &detail)
{
    if (onStage)
        onStage(title, detail);
}

void progress(const PcUploadService::Progress &onProgress, double value)
{
    if (onProgress)
        onProgress(value);
}

// An upload's own progress mapped into [start, end] of the overall progress.
std::function<void(qint64, qint64)> mapped(const PcUploadService::Progress &onProgress, double start, double end)
{
    // The callback is copied into the lambda, so the lambda can outlive the caller's reference. A
    // total of 0 counts as no progress. Example: band 0.25–0.35, 50 of 100 bytes gives 0.25 + 0.1
    // × 0.5 = 0.30.
    return [onProgress, start, end](qint64 done, qint64 total) {
        const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
        progress(onProgress, PcUploadService::_mixProgress(start, end, fraction));
    };
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString fileNameWithoutExtension(const QString &path)
{
    return QFileInfo(path).completeBaseName();
}

qint64 fileSize(const QString &path)
{
    // QFileInfo::size() gives 0 for a path that does not exist, which the photo check relies on.
    return QFileInfo(path).size();
}

// The service (and with it the derivative makers and the metadata writer) can be deleted while an
// upload waits; the upload must not touch it afterwards.
void ensureAlive(const QPointer<PcUploadService> &self)
{
    // Called after every await; the thrown PcError unwinds the coroutine, and that also runs the
    // temporary-file cleanup.
    if (!self)
        throw PcError(QStringLiteral("upload cancelled: upload service closed"));
}

// What the feed needs besides the compressed video, as uploaded: sizes in bytes.
struct FeedFiles
{
    qint64 thumbBytes = 0;
    qint64 posterBytes = 0;
    qint64 previewBytes = 0;
    qint64 hlsBytes = 0;
};

using Announce = std::function<void(const QString &title, const QString &detail)>;
using Maker = std::function<QCoro::Task<QString>()>;

// Makes one derivative with `make`, then uploads it to `key` as the [start, end] part of the progress.
QCoro::Task<qint64> makeAndUpload(PcUploadApi &api, const QPointer<PcUploadService> &self, const Announce &announce,
                                  QString makingTitle, QString makingDetail, QString uploadingTitle, Maker make,
                                  QString key, std::function<void(qint64, qint64)> onUpload,
                                  TemporaryDerivatives &temporary)
{
    // announce may throw if a stage callback closed the service, so make() is never called on a
    // deleted service's derivative maker.
    announce(makingTitle, makingDetail);
    // The file is recorded before the upload, so it is removed even if the upload fails.
    const QString file = temporary.file(co_await make());
    ensureAlive(self);
    announce(uploadingTitle, fileName(file));
    co_await api.uploadFile(file, key, std::move(onUpload));
    ensureAlive(self);
    // The size is read after the upload while the file still exists; the temporary object deletes
    // it only when the whole upload ends.
    co_return fileSize(file);
}

// Thumbnail, poster, preview and the HLS files of the feed, each made from the compressed video and
// uploaded (progress 0.35 to 0.9 of the whole upload).
QCoro::Task<FeedFiles> uploadFeedFiles(PcUploadApi &api, PcMediaDerivatives &derivatives,
                                       QPointer<PcUploadService> self, QString compressedFile, double durationSec,
                                       PcUploadKeys keys, PcUploadService::Progress onProgress, Announce announce,
                                       TemporaryDerivatives &temporary)
{
    // 8% of the duration, capped at 1 s: a 5 s video seeks to 0.4 s, a 30 s video to 1.0 s, and a
    // zero or negative duration to 0.
    const double seekSec = PcUploadService::stillFrameSeekSec(durationSec);
    FeedFiles feed;
    // The makers hold the derivative maker by reference; that is only valid because each one is
    // called right after announce has checked that the service is alive.
    const Maker thumb = [&derivatives, compressedFile, seekSec] {
        return derivatives._makeJpgFrame(QStringLiteral("tv_pc_thumb"), compressedFile, 720, seekSec);
    };
    feed.thumbBytes = co_await makeAndUpload(api, self, announce, QStringLiteral("썸네일 생성중"),
                                             QStringLiteral("대표 이미지 추출중"), QStringLiteral("썸네일 업로드중"),
                                             thumb, keys.thumbKey(), mapped(onProgress, 0.35, 0.45), temporary);
    const Maker poster = [&derivatives, compressedFile, seekSec] {
        return derivatives._makeJpgFrame(QStringLiteral("tv_pc_poster"), compressedFile, 1080, seekSec);
    };
    feed.posterBytes = co_await makeAndUpload(
        api, self, announce, QStringLiteral("포스터 생성중"), QStringLiteral("피드 첫 화면 이미지 준비중"),
        QStringLiteral("포스터 업로드중"), poster, keys.posterKey(), mapped(onProgress, 0.45, 0.52), temporary);
    // The preview length is the duration held within 1.5–7 s: a 3 s video gives 3 s, a 1 s video
    // 1.5 s and a minute-long one 7 s.
    const Maker preview = [&derivatives, compressedFile, durationSec] {
        return derivatives._makePreviewMp4(compressedFile, PcUploadService::previewLengthSec(durationSec));
    };
    feed.previewBytes = co_await makeAndUpload(
        api, self, announce, QStringLiteral("프리뷰 생성중"), QStringLiteral("짧은 미리보기 영상 준비중"),
        QStringLiteral("프리뷰 업로드중"), preview, keys.previewKey(), mapped(onProgress, 0.52, 0.64), temporary);

    announce(QStringLiteral("피드 영상 재생 준비중"),
             QStringLiteral("피드에서 부드럽게 재생되도록 영상을 준비하고 있어요."));
    // The whole HLS folder is recorded for removal, and it is removed after the individual files.
    const QString hlsFolder = temporary.dir(co_await derivatives._makeHlsFiles(compressedFile));
    ensureAlive(self);
    const QStringList hlsFiles = PcMediaDerivatives::hlsUploadFiles(hlsFolder);
    announce(QStringLiteral("피드 영상 재생 준비중"), fileName(compressedFile));
    // With at least 1, the division below cannot be by zero; an empty file list skips the loop,
    // and progress stays at 0.64.
    const double fileCount = static_cast<double>(std::max<qsizetype>(hlsFiles.size(), 1));
    for (qsizetype k = 0; k < hlsFiles.size(); ++k) {
        const QString &file = hlsFiles.at(k);
        // Each file gets an equal slice of 0.64–0.9. Example: 4 files, file k = 1 half sent gives
        // (1 + 0.5) / 4 = 0.375, so 0.64 + 0.26 × 0.375 = 0.7375.
        const auto onFileProgress = [onProgress, k, fileCount](qint64 done, qint64 total) {
            const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
            progress(onProgress,
                     PcUploadService::_mixProgress(0.64, 0.9, (static_cast<double>(k) + fraction) / fileCount));
        };
        // Only the last path component is kept, so every HLS object sits directly under hlsPrefix.
        co_await api.uploadFile(file, keys.hlsPrefix() + QLatin1Char('/') + fileName(file), onFileProgress);
        ensureAlive(self);
        // Adds up the bytes of all HLS files for the row's hlsBytes.
        feed.hlsBytes += fileSize(file);
    }
    co_return feed;
}

} // namespace

// The runner is a Qt child of the service and is deleted with it. m_runner is declared before
// m_derivatives, so it already exists when its reference is passed here.
PcUploadService::PcUploadService(BackendClient &backend, PcUploadApi &api, QString tempDir, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_api(api)
    , m_runner(new PcFfmpegRunner(this))
    , m_derivatives(*m_runner, std::move(tempDir))
    , m_meta(backend)
{}

PcUploadService::~PcUploadService() = default;

// Both the fraction and the result are clamped. Example: start 0.45, end 0.52, fraction 2 gives
// 0.52; fraction 0.5 gives 0.485.
double PcUploadService::_mixProgress(double start, double end, double fraction)
{
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    return std::clamp(start + (end - start) * clamped, 0.0, 1.0);
}

QString PcUploadService::_guessMimeFromName(const QString &fileName)
{
    // Only the last four characters after trimming and lowercasing count, so " Clip.MOV " matches
    // ".mov" while a four-letter suffix such as ".webm" falls through to application/octet-stream.
    const QString tail = fileName.trimmed().toLower().right(4);
    if (tail == QStringLiteral(".mp4"))
        return QStringLiteral("video/mp4");
    if (tail == QStringLiteral(".mov"))
        return QStringLiteral("video/quicktime");
    if (tail == QStringLiteral(".m4v"))
        return QStringLiteral("video/x-m4v");
    if (tail == QStringLiteral(".avi"))
        return QStringLiteral("video/x-msvideo");
    if (tail == QStringLiteral(".mkv"))
        return QStringLiteral("video/x-matroska");
    return QStringLiteral("application/octet-stream");
}

bool PcUploadService::_isPhotoFile(const QString &path)
{
    static const QStringList kPhotoExtensions{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                              QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("heif"),
                                              QStringLiteral("bmp")};
    // suffix() is the text after the last dot, compared in lower case; "a.JPG" counts as a photo,
    // a name with no dot does not.
    return kPhotoExtensions.contains(QFileInfo(path).suffix().toLower());
}

double PcUploadService::stillFrameSeekSec(double durationSec)
{
    return std::clamp(0.08 * durationSec, 0.0, 1.0);
}

double PcUploadService::previewLengthSec(double durationSec)
{
    return std::clamp(durationSec, 1.5, 7.0);
}

QString PcUploadService::_ownerOrThrow(const QString &ownerUserId) const
{
    // A signed-in user with a non-blank id is required even when an explicit owner is passed; a
    // blank owner falls back to that user's id.
    const std::optional<BackendUser> user = m_backend.auth().currentUser();
    const QString signedInId = user ? user->id.trimmed() : QString();
    if (signedInId.isEmpty())
        throw PcError(QStringLiteral("로그인이 필요합니다."));
    const QString owner = ownerUserId.trimmed();
    return owner.isEmpty() ? signedInId : owner;
}

QCoro::Task<PcUploadResult> PcUploadService::uploadCompressedVideo(VideoUpload upload)
{
    // Taken before the first await, so every later check can tell whether this service still
    // exists.
    QPointer<PcUploadService> self(this);

    const QString owner = _ownerOrThrow(upload.ownerUserId);
    const QString familyId = upload.familyId.trimmed();
    if (familyId.isEmpty())
        throw PcError(QStringLiteral("familyId empty"));
    if (!QFileInfo(upload.originalFile).isFile())
        throw PcError(QStringLiteral("originalFile not found: ") + upload.originalFile);

    // The diversion needs both a photo extension and a non-blank pending row; a photo without one
    // continues on the video path and needs a compressedFile.
    if (_isPhotoFile(upload.originalFile) && !upload.pendingRowId.trimmed().isEmpty()) {
        PhotoUpload photo;
        photo.originalRawKey = upload.existingOriginalRawKey;
        photo.familyId = familyId;
        photo.onProgress = upload.onProgress;
        photo.onStage = upload.onStage;
        photo.ownerUserId = upload.ownerUserId;
        photo.pendingRowId = upload.pendingRowId;
        photo.photoFile = upload.originalFile;
        photo.takenAt = upload.takenAt;
        photo.title = upload.title;
        const PcUploadResult result = co_await uploadPendingPhoto(std::move(photo));
        co_return result;
    }

    if (!QFileInfo(upload.compressedFile).isFile())
        throw PcError(QStringLiteral("compressedFile not found: ") + upload.compressedFile);

    // Any one of the three pending fields, if non-blank, makes the keys come from the pending row
    // instead of being built fresh.
    const bool fromPending = !upload.pendingRowId.trimmed().isEmpty() ||
                             !upload.existingOriginalRawKey.trimmed().isEmpty() ||
                             !upload.pendingStorageKey.trimmed().isEmpty();
    // Reusing an original that was never stored would record a row pointing at no object.
    if (upload.skipOriginalUpload && upload.existingOriginalRawKey.trimmed().isEmpty())
        throw PcError(QStringLiteral("skipOriginalUpload needs existingOriginalRawKey"));
    // Fresh keys depend on the family, the original file and takenAt; pending keys reuse the
    // stored original key and storage key.
    const PcUploadKeys keys =
        fromPending ? PcKeyBuilder::instance().buildVideoKeysFromPending(familyId, upload.existingOriginalRawKey,
                                                                         upload.pendingStorageKey)
                    : PcKeyBuilder::instance().buildVideoKeys(familyId, upload.originalFile, upload.takenAt);

    // The compressed file's duration drives the still-frame seek and the preview length, and it is
    // written to the row.
    const double durationSec = co_await m_runner->_readDurationSec(upload.compressedFile);
    ensureAlive(self);

    TemporaryDerivatives temporary;
    // These references point into the by-value parameter, which lives in the coroutine frame, so
    // they stay valid across every await.
    const Progress &onProgress = upload.onProgress;
    const Stage &onStage = upload.onStage;
    // A stage callback may close the service's owner.
    const auto announce = [&onStage, &self](const QString &title, const QString &detail) {
        stage(onStage, title, detail);
        ensureAlive(self);
    };

    announce(QStringLiteral("업로드 준비중"), QStringLiteral("R2 키 생성 완료"));
    progress(onProgress, 0.0);
    // Both sizes are read before any upload; a missing file would give 0.
    const qint64 compressedBytes = fileSize(upload.compressedFile);
    const qint64 originalBytes = fileSize(upload.originalFile);
    const QString originalName =
        upload.originalName.trimmed().isEmpty() ? fileName(upload.originalFile) : upload.originalName.trimmed();
    const QString originalMime = _guessMimeFromName(originalName);
    const double originalDurationSec = co_await m_runner->_readDurationSec(upload.originalFile);
    ensureAlive(self);

    // Skipping jumps progress straight to the end of the original's band, 0.25.
    if (upload.skipOriginalUpload) {
        announce(QStringLiteral("원본 업로드 생략"), QStringLiteral("폰에서 올린 원본을 그대로 재사용합니다."));
        progress(onProgress, 0.25);
    } else {
        announce(QStringLiteral("원본 업로드중"), originalName);
        co_await m_api.uploadFile(upload.originalFile, keys.originalRawKey(), mapped(onProgress, 0.0, 0.25));
        ensureAlive(self);
    }

    announce(QStringLiteral("압축본 업로드중"), fileName(upload.compressedFile));
    co_await m_api.uploadFile(upload.compressedFile, keys.rawKey(), mapped(onProgress, 0.25, 0.35));
    ensureAlive(self);

    // The same temporary object is passed on, so feed derivatives are removed when this coroutine
    // ends, not when uploadFeedFiles returns.
    const FeedFiles feed = co_await uploadFeedFiles(m_api, m_derivatives, self, upload.compressedFile, durationSec,
                                                    keys, onProgress, announce, temporary);
    ensureAlive(self);

    announce(QStringLiteral("업로드 정보 정리중"), QStringLiteral("마지막으로 업로드 정보를 정리하고 있어요."));
    // Progress jumps from 0.9 to 0.94 before the row is written and to 1.0 after.
    progress(onProgress, 0.94);
    PcMediaMetaInput row;
    row.familyId = familyId;
    row.userId = owner;
    // The title is chosen from the original's name, not the local file path; "trip.final.mov"
    // gives "trip.final".
    row.title = upload.title.trimmed().isEmpty() ? fileNameWithoutExtension(originalName) : upload.title.trimmed();
    row.storageKey = keys.rawKey();
    row.cloudRawKey = keys.rawKey();
    row.cloudRawBytes = compressedBytes;
    row.bytes = compressedBytes;
    row.thumbKey = keys.thumbKey();
    row.posterKey = keys.posterKey();
    row.previewKey = keys.previewKey();
    row.hlsMasterKey = keys.hlsMasterKey();
    row.takenAt = upload.takenAt;
    row.durationSec = durationSec;
    row.uploadQuality = upload.uploadQuality;
    row.originalRawKey = keys.originalRawKey();
    row.originalRawBytes = originalBytes;
    row.originalRawMime = originalMime;
    row.originalRawName = originalName;
    // The original's width and height are written as 0.
    row.originalRawWidth = 0;
    row.originalRawHeight = 0;
    row.originalRawDurationSec = originalDurationSec;
    row.hlsBytes = feed.hlsBytes;
    row.thumbBytes = feed.thumbBytes;
    row.previewBytes = feed.previewBytes;
    row.posterBytes = feed.posterBytes;
    // Empty for a non-pending upload; otherwise names the row to update.
    row.existingRowId = upload.pendingRowId;
    // The row is written only after every object has been uploaded, so an earlier failure leaves
    // no row from this call.
    co_await m_meta.upsertVideo(std::move(row));
    ensureAlive(self);

    announce(QStringLiteral("업로드 완료"), QStringLiteral("앱에서 바로 볼 수 있도록 저장을 마쳤어요."));
    progress(onProgress, 1.0);
    co_return PcUploadResult{};
}

QCoro::Task<PcUploadResult> PcUploadService::uploadPendingPhoto(PhotoUpload upload)
{
    QPointer<PcUploadService> self(this);

    // Checked before any other work; the trimmed key is used both for the thumbnail key and for
    // the row.
    const QString originalRawKey = upload.originalRawKey.trimmed();
    if (originalRawKey.isEmpty())
        throw PcError(QStringLiteral("사진 처리 originalRawKey empty"));
    // A missing file also ends here, because its size reads as 0.
    const qint64 photoBytes = fileSize(upload.photoFile);
    if (photoBytes <= 0)
        throw PcError(QStringLiteral("사진 파일이 비어 있습니다: ") + upload.photoFile);
    const QString owner = _ownerOrThrow(upload.ownerUserId);

    TemporaryDerivatives temporary;
    const Progress &onProgress = upload.onProgress;
    const Stage &onStage = upload.onStage;
    // A stage callback may close the service's owner.
    const auto announce = [&onStage, &self](const QString &title, const QString &detail) {
        stage(onStage, title, detail);
        ensureAlive(self);
    };

    announce(QStringLiteral("사진 처리중"), QStringLiteral("사진 원본을 확인하고 있어요."));
    // The thumbnail key is derived from the original's key, not from the local file.
    const QString thumbKey = PcKeyBuilder::photoThumbKey(originalRawKey);
    progress(onProgress, 0.1);

    announce(QStringLiteral("사진 썸네일 생성중"), fileName(upload.photoFile));
    // The generated thumbnail is recorded, so it is removed when this upload ends.
    const QString thumb = temporary.file(co_await m_derivatives._makePhotoThumbnail(upload.photoFile));
    ensureAlive(self);
    const qint64 thumbBytes = fileSize(thumb);
    progress(onProgress, 0.45);

    announce(QStringLiteral("사진 썸네일 업로드중"), fileName(thumb));
    co_await m_api.uploadFile(thumb, thumbKey, mapped(onProgress, 0.45, 0.85));
    ensureAlive(self);

    announce(QStringLiteral("사진 정보 정리중"), QStringLiteral("사진 묶음 정보를 그대로 유지하고 있어요."));
    progress(onProgress, 0.9);
    // An empty title falls back to the photo's file name without its extension.
    const QString title =
        upload.title.trimmed().isEmpty() ? fileNameWithoutExtension(upload.photoFile) : upload.title.trimmed();
    auto completing = m_meta.completePendingPhoto(upload.pendingRowId, upload.familyId, photoBytes, originalRawKey,
                                                  upload.takenAt, thumbBytes, thumbKey, title, owner);
    co_await std::move(completing);
    ensureAlive(self);

    announce(QStringLiteral("사진 업로드 완료"), QStringLiteral("사진 묶음과 스와이프 정보를 유지했습니다."));
    progress(onProgress, 1.0);
    co_return PcUploadResult{};
}
