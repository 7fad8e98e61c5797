#pragma once

#include "frame/pc_mini_server_status_view.h"

#include <QWidget>

class PcMiniServerStatusController;
class QLabel;
class QProgressBar;

// The small notification window's content: whether this PC's processing server is idle,
// working, offline, unregistered or failing, and the progress of the task running here.
class TavloMiniServerStatusCard : public QWidget
{
    Q_OBJECT
public:
    // Uses the process-wide services (PcAppServices) and starts at once.
    explicit TavloMiniServerStatusCard(QWidget *parent = nullptr);
    // Takes `controller` over and starts it unless it already runs.
    explicit TavloMiniServerStatusCard(PcMiniServerStatusController *controller, QWidget *parent = nullptr);
    ~TavloMiniServerStatusCard() override;

    PcMiniServerStatusController *controller() const { return m_controller; }
    // What is on screen now.
    const PcMiniServerStatusView &shownView() const { return m_view; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _build();
    void _render();
    void _layoutDetail();

    PcMiniServerStatusController *m_controller;
    PcMiniServerStatusView m_view;
    QWidget *m_icon = nullptr;
    QLabel *m_headline = nullptr;
    QLabel *m_badge = nullptr;
    QLabel *m_detail = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_progressLine = nullptr;
};
