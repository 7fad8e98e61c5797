#pragma once

#include "organizer/pc_organizer_item.h"

#include <QPointer>
#include <QWidget>

class PcMediaOrganizerController;
class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class TavloMediaPlayer;
class TavloSpinner;
class TavloVideoFrameView;

// The organizer's video preview over the page's window: the window dimmed with black at 72 %, a
// card of at most 1120 x 820 with the file name, the "업로드 선택"/"선택됨" toggle bound to the
// page's selection and a close button; the video playing at once with play/pause and a position
// bar; a spinner until it opens, the error when it cannot; a footer with the folder label and the
// full path. Closing it releases the player.
class PcOrganizerPreviewDialog : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 1120;
    static constexpr int kMaxHeight = 820;
    static constexpr double kDimOpacity = 0.72;

    // Covers `host`'s window; deletes itself when closed.
    static PcOrganizerPreviewDialog *open(QWidget *host, PcMediaOrganizerController *controller,
                                          const PcOrganizerItem &item);

    PcOrganizerPreviewDialog(QWidget *window, PcMediaOrganizerController *controller, const PcOrganizerItem &item);
    ~PcOrganizerPreviewDialog() override;

    static QString selectText(bool selected);
    static QString failureText(const QString &error);
    static QString footerText(const PcOrganizerItem &item);

    const PcOrganizerItem &item() const { return m_item; }
    TavloMediaPlayer *player() const { return m_player; }
    TavloVideoFrameView *videoView() const { return m_view; }
    QFrame *card() const { return m_card; }

public slots:
    void closeDialog();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void _fitCard();
    void _refreshSelect();
    void _refreshTime();
    void _showFailure(const QString &error);

    QPointer<PcMediaOrganizerController> m_controller;
    PcOrganizerItem m_item;
    QFrame *m_card = nullptr;
    QPushButton *m_select = nullptr;
    TavloVideoFrameView *m_view = nullptr;
    TavloSpinner *m_spinner = nullptr;
    QLabel *m_error = nullptr;
    QToolButton *m_playPause = nullptr;
    QSlider *m_position = nullptr;
    QLabel *m_time = nullptr;
    TavloMediaPlayer *m_player = nullptr;
    bool m_closed = false;
};
