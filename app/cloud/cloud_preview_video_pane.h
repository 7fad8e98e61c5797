#pragma once

#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;
class TavloMediaPlayer;
class TavloSpinner;
class TavloVideoFrameView;

// The preview's video: frames painted from the player's sink on black (so the seek flash and the
// controls sit over the picture and grab() sees it), a spinner until the first frame, the seek
// flash in the centre and the desktop control bar at the bottom: "10초 뒤로", play/pause,
// "10초 앞으로", volume, the position, a gap and full screen.
class CloudPreviewVideoPane : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kControlBarHeight = 64;

    explicit CloudPreviewVideoPane(QWidget *parent = nullptr);

    // Follows `player` (its sink, position and state); null detaches.
    void setPlayer(TavloMediaPlayer *player);
    TavloMediaPlayer *player() const { return m_player; }
    TavloVideoFrameView *view() const { return m_view; }
    QWidget *controlBar() const { return m_bar; }
    // Waiting for the first frame of a new source.
    void setWaiting(bool waiting);
    bool isWaiting() const;

    // Shows the seek badge for `seconds` (< 0 back, else ahead) for 720 ms; a new seek restarts it.
    void showSeekFlash(int seconds);
    bool seekFlashShown() const { return m_flashShown; }
    QString seekFlashLabel() const { return m_flashLabel; }
    QWidget *seekFlash() const { return m_flash; }
    void setFullScreenShown(bool fullScreen);
    // Stops the flash and its timers.
    void stopTimers();

    static QString clockText(qint64 milliseconds);

signals:
    void seekRequested(int seconds);
    void fullScreenRequested();
    // A press of the primary or another button on the picture (double-click events included).
    void videoPressed(QMouseEvent *event);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class CloudSeekFlash;
    void _refresh();
    void _layout();

    QPointer<TavloMediaPlayer> m_player;
    TavloVideoFrameView *m_view;
    TavloSpinner *m_spinner;
    QWidget *m_flash;
    QWidget *m_bar;
    QToolButton *m_back;
    QToolButton *m_playPause;
    QToolButton *m_forward;
    QToolButton *m_volume;
    QSlider *m_volumeSlider;
    QLabel *m_time;
    QToolButton *m_fullScreen;
    QSlider *m_position;

    QString m_flashLabel;
    int m_flashSeconds = 0;
    bool m_flashShown = false;
    qreal m_flashOpacity = 0;
    QTimer m_flashTimer;
    QVariantAnimation m_flashFade;
};
