#pragma once

#include "organizer/pc_media_organizer_result.h"
#include "organizer/pc_organizer_preview_dialog.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class BackendClient;
class EmptyOrganizerView;
class PcMediaOrganizerController;
class PcOrganizerFolderSidebar;
class PcOrganizerGridModel;
class PcOrganizerGridView;
class PcOrganizerHeader;
class PcOrganizerThumbnailCache;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

// The local media organizer: registered video folders on the left, the active folder's videos as
// a painted grid on the right, and the top-bar actions that hand the chosen new videos back to the
// upload workspace. It is pushed over the shell (below the title bar) and closes with a result or,
// by the back button or Escape, without one. Thin over PcMediaOrganizerController.
class PcMediaOrganizerPage : public QWidget
{
    Q_OBJECT
public:
    enum class Body { NoFolder, Scanning, NoItems, AllUploaded, Grid };

    static QString titleText() { return QStringLiteral("PC 영상 정리"); }
    static QString dragText()
    {
        return QStringLiteral("선택한 폴더를 여기에 놓으세요.\n안쪽 영상 폴더까지 자동으로 나눠서 등록해요.");
    }

    // Pushes a page over `shell` (the content below the title bar) and completes when it closes:
    // the chosen files, or nothing when it was closed without a choice.
    static QCoro::Task<std::optional<PcMediaOrganizerResult>> open(QWidget *shell, BackendClient *client, QString familyId);

    // `client` may be null (nothing counts as uploaded then).
    PcMediaOrganizerPage(BackendClient *client, const QString &familyId, QWidget *parent = nullptr);
    ~PcMediaOrganizerPage() override;

    // Places the page over `shell`, following its size, and gives it the focus.
    void pushOver(QWidget *shell);
    // Completes when the page closes (at once when it already has).
    QCoro::Task<std::optional<PcMediaOrganizerResult>> result();
    bool isClosed() const { return m_closed; }
    // Closes without a result (back button, Escape).
    void closeWithoutResult();

    PcMediaOrganizerController *controller() const { return m_controller; }
    PcOrganizerGridView *grid() const { return m_grid; }
    PcOrganizerGridModel *model() const { return m_model; }
    PcOrganizerThumbnailCache *thumbnailCache() const { return m_cache; }
    PcOrganizerFolderSidebar *sidebar() const { return m_sidebar; }
    PcOrganizerHeader *header() const { return m_header; }
    PcOrganizerPreviewDialog *preview() const { return m_preview; }
    Body body() const { return m_body; }
    // The body state for the controller's state (first match wins).
    static Body bodyFor(const PcMediaOrganizerController &controller);
    static QString returnTuneText(int count);
    static QString returnNowText(int count);
    static QString deleteText(int count);
    bool booted() const { return m_booted; }

signals:
    void closed(std::optional<PcMediaOrganizerResult> result);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void _refresh();
    void _finish(std::optional<PcMediaOrganizerResult> result);
    void _pick();
    void _rescan();
    QWidget *_buildTopBar();

    PcMediaOrganizerController *m_controller = nullptr;
    PcOrganizerThumbnailCache *m_cache = nullptr;
    PcOrganizerGridModel *m_model = nullptr;
    PcOrganizerGridView *m_grid = nullptr;
    PcOrganizerFolderSidebar *m_sidebar = nullptr;
    PcOrganizerHeader *m_header = nullptr;
    QStackedWidget *m_stack = nullptr;
    EmptyOrganizerView *m_noFolder = nullptr;
    QWidget *m_scanningPage = nullptr;
    EmptyOrganizerView *m_noItems = nullptr;
    EmptyOrganizerView *m_allUploaded = nullptr;
    QWidget *m_gridPage = nullptr;
    QProgressBar *m_scanBar = nullptr;
    QPushButton *m_returnTune = nullptr;
    QPushButton *m_returnNow = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_pickBundle = nullptr;
    QLabel *m_dragPanel = nullptr;
    QPointer<PcOrganizerPreviewDialog> m_preview;
    QPointer<QWidget> m_shell;
    Body m_body = Body::NoFolder;
    std::optional<PcMediaOrganizerResult> m_result;
    bool m_closed = false;
    bool m_bootScheduled = false;
    bool m_booted = false;
};
