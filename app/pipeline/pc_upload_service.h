#pragma once

#include "pipeline/pc_media_derivatives.h"
#include "pipeline/pc_media_meta_service.h"
#include "pipeline/pc_upload_result.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

class BackendClient;
class PcFfmpegRunner;
class PcUploadApi;

// Turns one finished compression into a complete cloud item: original (or the phone's stored one),
// compressed MP4, thumbnail, poster, preview, HLS, then the media_items row. A pending photo gets
// its thumbnail and its row completed. Reports a stage (title, detail) and an overall progress 0..1.
class PcUploadService : public QObject
{
    Q_OBJECT
public:
    using Progress = std::function<void(double progress)>;
    using Stage = std::function<void(const QString &title, const QString &detail)>;

    struct VideoUpload
    {
        QString compressedFile;
        QString existingOriginalRawKey;
        QString familyId;
        Progress onProgress;
        Stage onStage;
        QString originalFile;
        // The original's name as its owner named it (a downloaded copy's local name may differ);
        // empty: originalFile's name.
        QString originalName;
        // The row's title; empty: originalName without its extension.
        QString title;
        // Empty: the signed-in user.
        QString ownerUserId;
        QString pendingRowId;
        QString pendingStorageKey;
        bool skipOriginalUpload = false;
        QDateTime takenAt;
        QString uploadQuality;
    };

    struct PhotoUpload
    {
        QString originalRawKey;
        QString familyId;
        Progress onProgress;
        Stage onStage;
        QString ownerUserId;
        QString pendingRowId;
        QString photoFile;
        QDateTime takenAt;
        // The row's title; empty: photoFile's name without its extension.
        QString title;
    };

    // backend and api must outlive this object. tempDir defaults to the system's temporary folder.
    PcUploadService(BackendClient &backend, PcUploadApi &api, QString tempDir = QString(), QObject *parent = nullptr);
    ~PcUploadService() override;

    QCoro::Task<PcUploadResult> uploadCompressedVideo(VideoUpload upload);
    QCoro::Task<PcUploadResult> uploadPendingPhoto(PhotoUpload upload);

    // The runner of every FFmpeg run of this service (its cancelAll() stops running uploads).
    PcFfmpegRunner &ffmpegRunner() { return *m_runner; }

    static double _mixProgress(double start, double end, double fraction);
    static QString _guessMimeFromName(const QString &fileName);
    static bool _isPhotoFile(const QString &path);
    // Seek point of the still frames and length of the preview for a video of durationSec.
    static double stillFrameSeekSec(double durationSec);
    static double previewLengthSec(double durationSec);

private:
    QString _ownerOrThrow(const QString &ownerUserId) const;

    BackendClient &m_backend;
    PcUploadApi &m_api;
    PcFfmpegRunner *m_runner;
    PcMediaDerivatives m_derivatives;
    PcMediaMetaService m_meta;
};
