/*
 * Draws the app's own title bar and runs its window actions. Two rows, one for the normal window
 * and one for the docked notification window, are built once and swapped by the shared
 * notification-window mode. Docking and restoring are coroutines started by _startWindowAction:
 * _moveWindowFaded fades the window out, lets placeDocked or placeNormal reshape it, fades it back
 * in and emits windowActionFinished. Maximise, vertical expand and full screen act at once, and
 * _syncWindowState refreshes the buttons whenever the watched window reports a state change.
 * Dragging uses the system move, or moves the window by hand where that is unavailable.
 */
#include "frame/tavlo_desktop_title_bar.h"

#include "core/pc_coroutine.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "frame/tavlo_notification_window_mode.h"
#include "frame/tavlo_title_action.h"
#include "frame/tavlo_window_button.h"
#include "frame/tavlo_window_geometry.h"
#include "ui/tavlo_glyphs.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"

#include <QCoroTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include <chrono>
#include <exception>

using namespace std::chrono_literals;
using TavloGlyphs::Glyph;

namespace {

// Window calls after a wait need the window to still be there.
QWidget *requireWindow(const QPointer<QWidget> &window)
{
    // Throwing instead of returning null stops a coroutine at its first call on a closed window
    // and sends it to _moveWindowFaded's catch.
    if (!window)
        throw PcError(QStringLiteral("the window was closed"));
    return window.data();
}

QCoro::Task<void> pause(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

// While the window is faded out: the content switches to the status card, then the window takes
// the corner, always on top and fixed in size.
QCoro::Task<void> placeDocked(QPointer<QWidget> target, QRect bounds)
{
    // The mode switches first, so the status card and notification row are in place before the
    // window is reshaped; the 30 ms pause gives the event loop a turn in between.
    kTavloNotificationWindowMode().setValue(true);
    co_await pause(30ms);
    // The window is looked up again after the pause because it may have closed during it.
    QWidget *w = requireWindow(target);
    w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // A fixed size sets the minimum and maximum to the same value, so the docked window cannot be
    // resized; placeNormal clears both limits.
    w->setFixedSize(bounds.size());
    // Bounds apply only to a window that is neither maximised nor full screen.
    w->setWindowState(w->windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    w->setGeometry(bounds);
    // The window is shown again because the stay-on-top flag change above hides it.
    w->show();
    w->raise();
    w->activateWindow();
}

// While the window is faded out: resizing and the normal stacking come back, then the content.
QCoro::Task<void> placeNormal(QPointer<QWidget> target, QRect bounds)
{
    QWidget *w = requireWindow(target);
    w->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    // These two calls undo the fixed size that docking set.
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    w->setWindowState(w->windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    w->setGeometry(bounds);
    // Changing the stacking flag hides the window; it comes back while still transparent.
    w->show();
    // The window gets its normal bounds first; the content switches back 60 ms later, and raising
    // waits another 30 ms.
    co_await pause(60ms);
    kTavloNotificationWindowMode().setValue(false);
    co_await pause(30ms);
    w = requireWindow(target);
    w->raise();
    w->activateWindow();
}

QWidget *makeBrand(Glyph glyph, const QString &text, const QString &objectName, QWidget *parent)
{
    auto *brand = new QWidget(parent);
    brand->setObjectName(objectName);
    // Mouse events pass through the brand, so a press on it reaches the title bar beneath and
    // starts a drag.
    brand->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QHBoxLayout(brand);
    layout->setContentsMargins(14, 0, 0, 0);
    layout->setSpacing(9);

    constexpr int kTile = 24;
    // The pixmap is drawn at the device pixel ratio so the tile stays sharp; e.g. ratio 2 gives a
    // 48×48 pixmap shown at 24×24.
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap tile(QSize(kTile, kTile) * ratio);
    tile.setDevicePixelRatio(ratio);
    tile.fill(Qt::transparent);
    {
        QPainter painter(&tile);
        TavloGlyphs::paintTile(painter, glyph, QRectF(0, 0, kTile, kTile), QColor(255, 255, 255, 38), Qt::white);
    }
    auto *tileLabel = new QLabel(brand);
    tileLabel->setPixmap(tile);
    tileLabel->setFixedSize(kTile, kTile);
    layout->addWidget(tileLabel);

    auto *title = new QLabel(text, brand);
    title->setObjectName(objectName + QStringLiteral("Title"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(10);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(palette);
    layout->addWidget(title);
    return brand;
}

} // namespace

TavloDesktopTitleBar::TavloDesktopTitleBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tavloDesktopTitleBar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Both rows are built up front and stay in the layout; switching modes only changes which one
    // is visible.
    _buildNormalRow();
    _buildNotificationRow();
    layout->addWidget(m_normalRow);
    layout->addWidget(m_notificationRow);

    connect(&kTavloNotificationWindowMode(), &TavloNotificationWindowMode::changed, this,
            &TavloDesktopTitleBar::_applyMode);
    _applyMode(kTavloNotificationWindowMode().value());
}

TavloDesktopTitleBar::~TavloDesktopTitleBar()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

void TavloDesktopTitleBar::_buildNormalRow()
{
    m_normalRow = new QWidget(this);
    m_normalRow->setObjectName(QStringLiteral("titleBarNormalRow"));
    auto *row = new QHBoxLayout(m_normalRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(makeBrand(Glyph::Cloud, QStringLiteral("TA:VLO Cloud"), QStringLiteral("titleBrandNormal"), this));
    row->addStretch(1);

    // The helper adds each glyph-and-text action after the stretch, so the actions line up at the
    // right end in the order they are created.
    const auto addAction = [&](Glyph glyph, const QString &text, const QString &name) {
        auto *action = new TavloTitleAction(glyph, text, m_normalRow);
        action->setObjectName(name);
        row->addWidget(action, 0, Qt::AlignVCenter);
        return action;
    };
    auto *dock = addAction(Glyph::Bell, QStringLiteral("알림창"), QStringLiteral("titleActionNotificationWindow"));
    // Dock and restore are coroutines, so they go through _startWindowAction; the other toggles
    // are plain slots.
    connect(dock, &QAbstractButton::clicked, this,
            [this] { _startWindowAction(&TavloDesktopTitleBar::_dockToNotificationWindow); });
    auto *normal = addAction(Glyph::OpenInFull, QStringLiteral("크게 보기"), QStringLiteral("titleActionNormalWindow"));
    connect(normal, &QAbstractButton::clicked, this,
            [this] { _startWindowAction(&TavloDesktopTitleBar::_restoreNormalWindow); });
    auto *vertical =
        addAction(Glyph::VerticalExpand, QStringLiteral("세로 확대"), QStringLiteral("titleActionVerticalExpand"));
    connect(vertical, &QAbstractButton::clicked, this, &TavloDesktopTitleBar::_toggleVerticalExpand);
    m_fullScreenAction =
        addAction(Glyph::FullScreen, QStringLiteral("전체 화면"), QStringLiteral("titleActionFullScreen"));
    connect(m_fullScreenAction, &QAbstractButton::clicked, this, &TavloDesktopTitleBar::_toggleFullScreen);

    row->addSpacing(6);
    auto *chip = new QPushButton(QStringLiteral("Export"), m_normalRow);
    chip->setObjectName(QStringLiteral("titleExportChip"));
    chip->setCursor(Qt::PointingHandCursor);
    chip->setFocusPolicy(Qt::NoFocus);
    chip->setStyleSheet(QStringLiteral("QPushButton#titleExportChip { color: white; background: rgba(255,255,255,20);"
                                       " border: 1px solid rgba(255,255,255,90); border-radius: 11px;"
                                       " padding: 3px 12px; font-weight: 700; font-size: 8.5pt; }"
                                       "QPushButton#titleExportChip:hover { background: rgba(255,255,255,46); }"));
    connect(chip, &QPushButton::clicked, this, [this] {
        TavloToast::show(this, QStringLiteral("편집 탭 내보내기 연결은 다음 단계에서 붙이면 됩니다."), 2000);
    });
    row->addWidget(chip, 0, Qt::AlignVCenter);
    row->addSpacing(10);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(0);
    auto *minimize = new TavloWindowButton(Glyph::Minimize, false, m_normalRow);
    minimize->setObjectName(QStringLiteral("windowButtonMinimize"));
    connect(minimize, &QAbstractButton::clicked, this, [this] {
        // The state is synced right after minimising; the event filter syncs it again when the
        // state-change event arrives.
        window()->showMinimized();
        _syncWindowState();
    });
    m_maximizeButton = new TavloWindowButton(Glyph::Maximize, false, m_normalRow);
    m_maximizeButton->setObjectName(QStringLiteral("windowButtonMaximize"));
    connect(m_maximizeButton, &QAbstractButton::clicked, this, &TavloDesktopTitleBar::_toggleMaximize);
    auto *close = new TavloWindowButton(Glyph::Close, true, m_normalRow);
    close->setObjectName(QStringLiteral("windowButtonClose"));
    // close acts on the top-level window, not on the title bar.
    connect(close, &QAbstractButton::clicked, this, [this] { window()->close(); });
    buttons->addWidget(minimize);
    buttons->addWidget(m_maximizeButton);
    buttons->addWidget(close);
    row->addLayout(buttons);
}

void TavloDesktopTitleBar::_buildNotificationRow()
{
    m_notificationRow = new QWidget(this);
    m_notificationRow->setObjectName(QStringLiteral("titleBarNotificationRow"));
    auto *row = new QHBoxLayout(m_notificationRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(
        makeBrand(Glyph::Bell, QStringLiteral("TAVLO 알림창"), QStringLiteral("titleBrandNotification"), this));
    row->addStretch(1);
    auto *restore = new TavloWindowButton(Glyph::OpenInFull, false, m_notificationRow);
    restore->setObjectName(QStringLiteral("windowButtonRestoreNormal"));
    connect(restore, &QAbstractButton::clicked, this,
            [this] { _startWindowAction(&TavloDesktopTitleBar::_restoreNormalWindow); });
    auto *close = new TavloWindowButton(Glyph::Close, true, m_notificationRow);
    close->setObjectName(QStringLiteral("windowButtonCloseNotification"));
    connect(close, &QAbstractButton::clicked, this, [this] { window()->close(); });
    row->addWidget(restore);
    row->addWidget(close);
}

void TavloDesktopTitleBar::_applyMode(bool notificationMode)
{
    // Exactly one row is visible at a time, so the hidden row takes no space in the layout.
    m_normalRow->setVisible(!notificationMode);
    m_notificationRow->setVisible(notificationMode);
}

void TavloDesktopTitleBar::_startWindowAction(QCoro::Task<void> (TavloDesktopTitleBar::*action)())
{
    // The click handler returns at once while the coroutine keeps running, and the label names the
    // task for pcDetach.
    pcDetach((this->*action)(), QStringLiteral("TITLE BAR WINDOW ACTION"));
}

QCoro::Task<void> TavloDesktopTitleBar::_fadeWindowOpacity(double from, double to)
{
    // The window is held in a QPointer so each step notices if it closed during the previous
    // pause.
    QPointer<QWidget> target = window();
    const QList<double> steps = TavloWindowGeometry::fadeOpacitySteps(from, to);
    // Every step except the last is followed by a pause; the last one is set without waiting. For
    // example, steps {1.0, 0.5, 0.0} set 1.0, pause, set 0.5, pause, then set 0.0.
    for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
        requireWindow(target)->setWindowOpacity(steps.at(i));
        co_await pause(std::chrono::milliseconds(TavloWindowGeometry::kFadeStepMilliseconds));
    }
    requireWindow(target)->setWindowOpacity(steps.last());
}

// A window move hidden behind a fade: out, `place` moves the window, back in. A failure is logged
// and leaves the window opaque; either way the sequence reports that it finished.
QCoro::Task<void> TavloDesktopTitleBar::_moveWindowFaded(QRect bounds, WindowPlacement place, QString failurePrefix)
{
    // The title bar may be deleted during the waits; self guards every later use of it, and
    // windowActionFinished is emitted only while it still exists.
    QPointer<TavloDesktopTitleBar> self(this);
    QPointer<QWidget> target = window();
    try {
        co_await _fadeWindowOpacity(1.0, 0.0);
        // The placement receives the window pointer and the bounds, never the title bar.
        co_await place(target, bounds);
        if (!self)
            throw PcError(QStringLiteral("the title bar was closed"));
        co_await self->_fadeWindowOpacity(0.0, 1.0);
        if (self)
            self->_syncWindowState();
    } catch (const std::exception &error) {
        // Opacity goes back to 1.0, so a failure partway through a fade does not leave the window
        // invisible.
        if (target)
            target->setWindowOpacity(1.0);
        PcLog::line(failurePrefix + errorTextOf(error));
    }
    if (self)
        emit self->windowActionFinished();
}

QCoro::Task<void> TavloDesktopTitleBar::_dockToNotificationWindow()
{
    // The docked bounds are always taken from the primary display's visible area, whichever
    // display the window is on.
    const QRect bounds = TavloWindowGeometry::notificationBounds(TavloWindowGeometry::primaryVisibleArea());
    return _moveWindowFaded(bounds, &placeDocked, QStringLiteral("DOCK NOTIFICATION WINDOW FAIL: "));
}

QCoro::Task<void> TavloDesktopTitleBar::_restoreNormalWindow()
{
    // Restoring always centres kNormalSize on the primary display rather than returning to the
    // window's earlier bounds.
    const QRect bounds = TavloWindowGeometry::centredBounds(TavloWindowGeometry::primaryVisibleArea(),
                                                            TavloWindowGeometry::kNormalSize);
    return _moveWindowFaded(bounds, &placeNormal, QStringLiteral("RESTORE NORMAL WINDOW FAIL: "));
}

void TavloDesktopTitleBar::_toggleMaximize()
{
    QWidget *w = window();
    // Only the maximised bit is flipped; other state bits, such as full screen, are kept.
    if (w->isMaximized())
        w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
    else
        w->setWindowState(w->windowState() | Qt::WindowMaximized);
    _syncWindowState();
    emit windowActionFinished();
}

void TavloDesktopTitleBar::_toggleVerticalExpand()
{
    QWidget *w = window();
    // A maximised window is only unmaximised; otherwise the window grows from its current geometry
    // within its own display's visible area.
    if (w->isMaximized()) {
        w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
    } else {
        const QRect area = TavloWindowGeometry::visibleArea(w->screen());
        w->setGeometry(TavloWindowGeometry::verticalExpandBounds(w->geometry(), area));
    }
    _syncWindowState();
    emit windowActionFinished();
}

void TavloDesktopTitleBar::_toggleFullScreen()
{
    QWidget *w = window();
    // XOR flips only the full-screen bit and keeps the others.
    w->setWindowState(w->windowState() ^ Qt::WindowFullScreen);
    _syncWindowState();
    emit windowActionFinished();
}

void TavloDesktopTitleBar::_syncWindowState()
{
    const QWidget *w = window();
    m_fullScreen = w->isFullScreen();
    m_maximized = w->isMaximized();
    m_fullScreenAction->setText(m_fullScreen ? QStringLiteral("전체화면 종료") : QStringLiteral("전체 화면"));
    m_fullScreenAction->setGlyph(m_fullScreen ? Glyph::ExitFullScreen : Glyph::FullScreen);
    // The action's text changes width, so its geometry is updated and the layout measures it
    // again.
    m_fullScreenAction->updateGeometry();
    m_maximizeButton->setGlyph(m_maximized ? Glyph::Restore : Glyph::Maximize);
}

void TavloDesktopTitleBar::_watchWindow()
{
    QWidget *w = window();
    // window() returns this when the bar has no top-level parent, and no filter is installed then;
    // a window that is already watched is skipped.
    if (w == m_watchedWindow || w == this)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = w;
    w->installEventFilter(this);
}

void TavloDesktopTitleBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window is resolved on show because the bar may be placed in a window after it is
    // constructed.
    _watchWindow();
    _syncWindowState();
}

bool TavloDesktopTitleBar::eventFilter(QObject *watched, QEvent *event)
{
    // Any state change of the window, whatever caused it, keeps the full-screen and maximise
    // buttons in step.
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange)
        _syncWindowState();
    return QWidget::eventFilter(watched, event);
}

void TavloDesktopTitleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(TavloTheme::kTitleBarColor));
    // A 1 px translucent white line runs along the bottom edge.
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(255, 255, 255, 30));
}

void TavloDesktopTitleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    QWindow *handle = window()->windowHandle();
    // startSystemMove hands the drag to the window system and returns false when the platform
    // cannot do that.
    if (handle && handle->startSystemMove()) {
        m_manualDrag = false;
    } else {
        // No system move on this platform: follow the pointer ourselves.
        m_manualDrag = true;
        // The offset from the frame's top-left to the pointer is kept for the whole drag, so the
        // window keeps the same grab point.
        m_dragOffset = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    }
    event->accept();
}

void TavloDesktopTitleBar::mouseMoveEvent(QMouseEvent *event)
{
    if (m_manualDrag && (event->buttons() & Qt::LeftButton)) {
        // For example, a grab offset of (200, 15) with the pointer at (900, 400) moves the window
        // to (700, 385).
        window()->move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TavloDesktopTitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    // Any button release ends a manual drag.
    m_manualDrag = false;
    QWidget::mouseReleaseEvent(event);
}

void TavloDesktopTitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The manual drag is cleared so the double-click's press does not keep dragging the window
        // after it is maximised.
        m_manualDrag = false;
        _toggleMaximize();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}
