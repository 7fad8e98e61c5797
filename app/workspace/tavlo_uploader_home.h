#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class EditPanel;
class LogBar;
class PreviewPanel;
class ThumbRail;
class TavloMediaPlayer;
class TavloUploaderHomeController;
class TopBar;

// The 업로드 page: the top bar, the file rail, the colour preview, the edit panel and the log, all
// drawn from TavloUploaderHomeController's queue. "파일 선택" pushes the organizer over the page's
// window and hands its result to the controller; video files dropped on the page become jobs.
class TavloUploaderHome : public QWidget
{
    Q_OBJECT
public:
    explicit TavloUploaderHome(TavloUploaderHomeController &controller, QWidget *parent = nullptr);
    ~TavloUploaderHome() override;

    TavloUploaderHomeController &controller() const { return m_controller; }
    // The preview's player; null while nothing is open (it is released when the page closes).
    TavloMediaPlayer *player() const { return m_player; }
    PreviewPanel *previewPanel() const { return m_preview; }
    ThumbRail *thumbRail() const { return m_rail; }
    EditPanel *editPanel() const { return m_edit; }
    TopBar *topBar() const { return m_topBar; }
    LogBar *logBar() const { return m_log; }
    // Whether the organizer is open over the window.
    bool picking() const { return m_picking; }

    // Pushes the organizer over `overWidget` (the window's content), waits for it and hands its
    // result to the controller. Completes when the organizer has closed.
    QCoro::Task<void> _pickFiles();
    // Where the organizer is pushed; by default the top-level window of the page.
    void setOrganizerHost(QWidget *host) { m_organizerHost = host; }

    // The local video files among dropped URLs (what a drop on the page turns into jobs).
    static QStringList droppedVideos(const QList<QUrl> &urls);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void _refresh();
    void _refreshJob(int index);
    void _refreshEdit();
    void _openPath(const QString &path);
    void _togglePlay();
    void _releasePlayer();
    QWidget *_organizerHost() const;

    TavloUploaderHomeController &m_controller;
    TopBar *m_topBar = nullptr;
    ThumbRail *m_rail = nullptr;
    PreviewPanel *m_preview = nullptr;
    EditPanel *m_edit = nullptr;
    LogBar *m_log = nullptr;
    QPointer<TavloMediaPlayer> m_player;
    QPointer<QWidget> m_organizerHost;
    bool m_picking = false;
};
