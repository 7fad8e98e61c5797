#pragma once

#include "workspace/pc_pending_process_item.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

class BackendClient;
class PcSettingsStore;
class PcUploadApi;
class RealtimeChannel;

// Automatic intake of server jobs: while this PC holds a server key, it claims the family's next
// batch of pending uploads, downloads each original and hands the files to the upload workspace
// through the pending-process bus. Jobs whose download fails are reported at once.
//
// Checks are triggered by start(), realtime changes of media_items, a periodic timer and the bus's
// cloud-refresh signal; all of them go through one debounce, so a burst of triggers makes one check.
// The backend client and the settings store must outlive the gate.
class PcAutoPendingGate : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int periodicIntervalMs = 300000;
        int debounceMs = 450;
        QString tempDir; // parent of the batch folders; empty: the system's temporary folder
    };

    // One claimed row as the intake reads it: trimmed text, the recipe copied when it is an object.
    struct ServerJobRow
    {
        QString id;
        QString familyId;
        QString originalRawKey;
        QString storageKey;
        QString originalRawName;
        QString title;
        QString ownerUserId;
        QJsonObject pcProcessRecipe;
        QDateTime takenAt; // local time; invalid when missing or unparsable
    };

    // Batch folders are kBatchPrefix + the milliseconds since the epoch of the batch's start.
    static inline const QString kBatchPrefix = QStringLiteral("tavlo_pc_server_");
    static constexpr qint64 kBatchFolderMaxAgeMs = 24LL * 3600 * 1000;

    PcAutoPendingGate(BackendClient &client, PcSettingsStore &settings, QString workerUrl, Options options,
                      QObject *parent = nullptr);
    PcAutoPendingGate(BackendClient &client, PcSettingsStore &settings, QString workerUrl, QObject *parent = nullptr);
    ~PcAutoPendingGate() override;

    // Worker client, cloud-refresh listener, realtime channel, periodic timer, and a first check
    // from the event loop. Does nothing when already started.
    void start();
    // Cancels both timers, stops listening, removes the channel and disposes the worker client.
    // A check still downloading stops at its next step without handing anything over.
    void stop();

    bool isStarted() const { return m_started; }
    bool checking() const { return m_checking; }
    // A check is waiting for its debounce to run out.
    bool checkPending() const { return m_debounce.isActive(); }
    RealtimeChannel *realtimeChannel() const;
    const Options &options() const { return m_options; }

    // One check; returns at once while another runs or the workspace has work.
    QCoro::Task<void> _downloadPendingRows();
    // Reports a job as failed; never throws (a failed report is only logged).
    QCoro::Task<void> _reportDownloadFailure(QString error, QString jobId, QString serverKey);

    // The object entries of a claim answer, in order; anything else (null included) gives none.
    static QList<QJsonObject> _claimedRows(const QJsonValue &answer);
    static ServerJobRow _readRow(const QJsonObject &row);
    // The first of "user_id", "owner_user_id", "uploaded_by", "created_by" that is not null, trimmed.
    static QString _ownerOf(const QJsonObject &row);
    // "007_" and the original's name (else the key's last path part) with <>:"/\|?* made "_".
    static QString _localFileName(int number, const QString &originalRawName, const QString &originalRawKey);
    static QString _lastPathPart(const QString &key);
    // The original's name as the phone named it: "original_raw_name", else the key's last part.
    static QString originalNameOf(const ServerJobRow &row);
    // The title the processed item keeps: the phone's name of the original without its extension,
    // else the row's title, else the key's last part without its extension (never the local file's
    // numbered name).
    static QString pendingTitle(const ServerJobRow &row);
    // received / expected in 0..1; 0 while the expected size is unknown.
    static double _downloadProgress(qint64 received, qint64 expected);

signals:
    // End of a check that called the claim procedure: object rows in the answer, files handed over,
    // rows that failed.
    void checkFinished(int claimed, int downloaded, int failed);
    // The claim call or the batch folder failed (checkFinished follows with what was done).
    void checkFailed(const QString &message);
    // A check that returned before claiming: one already running, the workspace busy, no server key.
    void checkSkipped();
    // A trigger arrived and (re)started the debounce.
    void checkScheduled();

private:
    // What every row of one claimed batch shares.
    struct BatchPlan
    {
        QString serverKey;
        QString batchDir;
        int count = 0;
        quint64 generation = 0;
    };
    // One row of a batch: the item to hand over, or none (a failure is reported already).
    struct RowOutcome
    {
        std::optional<PcPendingProcessItem> item;
        // The download's error text; empty when the row only lacked required values.
        QString error;
    };

    // Downloads row `k` (1-based) of the batch into its folder.
    QCoro::Task<RowOutcome> downloadRow(BatchPlan plan, int k, QJsonObject rowJson);
    // Hands the downloaded items to the workspace, or shows why the whole batch failed.
    void handOverBatch(const BatchPlan &plan, const QList<PcPendingProcessItem> &items, int failed,
                       const QString &lastError);
    void _bindRealtime();
    void _scheduleCheck();
    QString _loadServerKey() const;
    void _runCheck();
    QString _batchRoot() const;

    BackendClient &m_client;
    PcSettingsStore &m_settings;
    QString m_workerUrl;
    Options m_options;
    QPointer<PcUploadApi> m_api;
    QPointer<RealtimeChannel> m_channel;
    QMetaObject::Connection m_cloudRefresh;
    QTimer m_periodic;
    QTimer m_debounce;
    bool m_started = false;
    bool m_checking = false;
    // Bumped by stop(): a check that resumes under another generation gives up quietly.
    quint64 m_generation = 0;
};
