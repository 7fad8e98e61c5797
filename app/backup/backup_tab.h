#pragma once

#include "backup/backup_kind.h"

#include <QCoroTask>
#include <QMap>
#include <QWidget>

class BackendClient;
class BackupController;
class QLabel;
class QProgressBar;
class QPushButton;
class TavloTaskOverlay;

// The backup page: choose a folder and a kind, start, watch the progress, stop after the current
// file. All the work is the BackupController's; the page shows its state.
class BackupTab : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxContentWidth = 860;

    BackupTab(BackendClient &client, const QString &workerUrl, const QString &familyId, QWidget *parent = nullptr);
    ~BackupTab() override;

    BackupController &controller() { return *m_controller; }

    void _pickFolder();
    void _changeKind(BackupKind kind);
    // Asks for confirmation, then runs the backup; a folder is asked for first when none is chosen.
    QCoro::Task<void> _downloadAll();
    void _requestCancel();

    static QString confirmationTitle(BackupKind kind);
    static QString confirmationText(BackupKind kind);

private:
    void _refresh();

    BackupController *m_controller = nullptr;
    QMap<BackupKind, QPushButton *> m_kindCards;
    QPushButton *m_headerPick = nullptr;
    QLabel *m_path = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_overall = nullptr;
    QProgressBar *m_file = nullptr;
    QLabel *m_total = nullptr;
    QLabel *m_done = nullptr;
    QLabel *m_failed = nullptr;
    QPushButton *m_left = nullptr;
    QPushButton *m_start = nullptr;
    TavloTaskOverlay *m_overlay = nullptr;
};
