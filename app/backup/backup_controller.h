#pragma once

#include "backup/backup_item_result.h"
#include "backup/backup_kind.h"
#include "backup/backup_media_item.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class BackendClient;

// The backup of one family's stored files into a local folder, without any widget: the screen and
// the `backup` command both drive it and read its state. Files are fetched one after another,
// checked against the size object storage reports, and each verified original is stamped in its
// `media_items` row.
class BackupController : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // Rows asked for per request; a server that caps a select lower still yields every row.
    static constexpr int kPageSize = 500;

    BackupController(BackendClient &client, QString workerUrl, QString familyId, QObject *parent = nullptr);
    ~BackupController() override;

    BackupKind kind() const { return m_kind; }
    const QString &folder() const { return m_folder; }
    const QString &familyId() const { return m_familyId; }
    const QString &statusText() const { return m_statusText; }
    bool running() const { return m_running; }
    bool listing() const { return m_listing; }
    bool stopRequested() const { return m_stopRequested; }
    int total() const { return m_total; }
    int done() const { return m_done; }
    int failed() const { return m_failed; }
    double fileProgress() const { return m_fileProgress; }

    // A folder the picker answered: stored trimmed; blank text and any change while running are ignored.
    void setFolder(const QString &folder);
    void _changeKind(BackupKind kind);
    // Every item of `kind` to back up, in backup order.
    QCoro::Task<QList<BackupMediaItem>> _fetchItems(BackupKind kind);
    // One run of the current kind into `folder` (the chosen one when blank). The screen asks for
    // confirmation before; this asks nothing.
    QCoro::Task<void> _downloadAll(QString folder = {});
    void _requestCancel();
    QCoro::Task<void> _markOriginalVerified(BackupMediaItem item, qint64 bytes);

    // A dry run lists and checks sizes but writes, creates and stamps nothing.
    void setDryRun(bool dryRun) { m_dryRun = dryRun; }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Also compares each file's MD5 with the object's ETag when that is a plain MD5.
    void setVerifyMd5(bool verify) { m_verifyMd5 = verify; }

    // A single-part upload's ETag: 32 hexadecimal digits (a multipart one ends in "-<parts>").
    static bool isPlainMd5(const QString &etag);
    // Lower-case hexadecimal MD5 of a file; "" when it cannot be read. Blocking: run it off the UI thread.
    static QString fileMd5(const QString &path);

    static QString separatorLine();

signals:
    void changed();
    void itemFinished(const BackupItemResult &result);
    void runFinished();

private:
    void _setStatus(const QString &text);
    void _setFileProgress(double fraction);

    BackendClient &m_client;
    QString m_workerUrl;
    QString m_familyId;
    BackupKind m_kind = BackupKind::original;
    QString m_folder;
    QString m_statusText = QStringLiteral("저장할 PC 또는 NAS 폴더를 선택해 주세요.");
    bool m_running = false;
    bool m_listing = false;
    bool m_stopRequested = false;
    int m_total = 0;
    int m_done = 0;
    int m_failed = 0;
    double m_fileProgress = 0.0;
    bool m_dryRun = false;
    bool m_verifyMd5 = false;
    Clock m_clock;
};
