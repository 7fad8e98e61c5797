#pragma once

#include "cloud/cloud_media_item.h"
#include "workspace/pc_pending_process_item.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

class BackendClient;
class CloudTabController;

// Processing pending phone uploads by hand from the library: the process button's state and the
// transfer that downloads the chosen originals into a batch folder and hands them to the pending
// bus. The selection itself lives in the library controller (`_togglePcPendingSelection`).
// Toasts leave through a signal; the bus's task state is the progress.
class CloudPendingTransfer : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // Folder the batch folders are made in; empty: the platform's temporary folder.
        QString tempDir;
    };

    struct Report
    {
        bool ran = false; // false: refused (running already, nothing to transfer)
        bool ok = false;
        QString error;
        QString batchFolder;
        QList<PcPendingProcessItem> items; // what was handed to the bus
        int skippedStale = 0;              // selected ids that are no longer pending items
        QString toast;
    };

    CloudPendingTransfer(CloudTabController &library, BackendClient &client, QObject *parent = nullptr);
    CloudPendingTransfer(CloudTabController &library, BackendClient &client, Options options,
                         QObject *parent = nullptr);

    // The process button, shown right-aligned under the toolbar only for the pending filter.
    bool processButtonShown() const;
    // "PC 처리 대기열로 옮기는 중" / "대기 원본 N개 전체 처리 시작" / "선택한 N개만 PC에서 처리".
    QString processButtonLabel() const;
    bool processButtonEnabled() const;
    // The spinner beside the label while a transfer runs.
    bool processButtonBusy() const;

    // The items a transfer would take now: the pending items of the list (newest first), only the
    // selected ones when something is selected.
    QList<CloudMediaItem> targets() const;

    QCoro::Task<Report> _downloadSelectedPcPendingAndProcess();

    // The local name of the i-th file (from 1): at least 3 digits, "_", the base name with
    // < > : " / \ | ? * replaced by "_".
    static QString localFileName(int index, const CloudMediaItem &item);

signals:
    void toast(const QString &text, int milliseconds);
    // The button's label or enabling changed.
    void changed();

private:
    CloudTabController &m_library;
    BackendClient &m_client;
    Options m_options;
};
