/*
 * Drives the frameless desktop frame through its title bar, window buttons, resize grips and
 * notification-window mode, alongside pure checks of the geometry and fade helpers. Each test gets
 * a fresh 1200×700 frame at (40, 40) with a labelled route page from init, and cleanup destroys
 * it. The notification-window mode is one shared object, so init and cleanup both force it off,
 * and tests read the frame's reaction through object names, geometry, window flags and visible
 * texts. Animated window actions are awaited through the title bar's windowActionFinished signal,
 * and screenshots go to screenshotDir for inspection.
 */
#include "core/pc_desktop_notifier.h"
#include "core/pc_error.h"
#include "core/pc_log.h"
#include "frame/tavlo_desktop_frame.h"
#include "frame/tavlo_desktop_notifications.h"
#include "frame/tavlo_desktop_title_bar.h"
#include "frame/tavlo_notification_window_mode.h"
#include "frame/tavlo_title_action.h"
#include "frame/tavlo_window_button.h"
#include "frame/tavlo_window_geometry.h"
#include "frame/tavlo_window_resize_edges.h"
#include "ui/tavlo_theme.h"
#include "ui/tavlo_toast.h"

#include "gui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace GuiTestSupport;

namespace {

// The visible texts of the title bar's brand, actions and chip, left to right.
QStringList visibleTexts(const TavloDesktopTitleBar &bar)
{
    // Labels and buttons are gathered in two loops and merged; isVisibleTo(window) counts a widget
    // as shown only if every ancestor up to the window is shown, and empty texts drop icon-only
    // widgets.
    QList<QWidget *> items;
    for (QLabel *label : bar.findChildren<QLabel *>())
        if (label->isVisibleTo(bar.window()) && !label->text().isEmpty())
            items.append(label);
    for (QAbstractButton *button : bar.findChildren<QAbstractButton *>())
        if (button->isVisibleTo(bar.window()) && !button->text().isEmpty())
            items.append(button);
    // Positions are mapped into bar coordinates because the widgets sit in different nested
    // layouts; sorting on x gives the left-to-right order the tests compare against.
    std::sort(items.begin(), items.end(), [&bar](QWidget *a, QWidget *b) {
        return a->mapTo(&bar, QPoint(0, 0)).x() < b->mapTo(&bar, QPoint(0, 0)).x();
    });
    QStringList texts;
    for (QWidget *item : items)
        texts.append(qobject_cast<QLabel *>(item) ? qobject_cast<QLabel *>(item)->text()
                                                  : qobject_cast<QAbstractButton *>(item)->text());
    return texts;
}

// Object names of the shown window buttons, left to right, so a test can compare which buttons a
// mode shows and in which order.
QStringList visibleWindowButtons(const TavloDesktopTitleBar &bar)
{
    QList<TavloWindowButton *> buttons;
    for (TavloWindowButton *button : bar.findChildren<TavloWindowButton *>())
        if (button->isVisibleTo(bar.window()))
            buttons.append(button);
    std::sort(buttons.begin(), buttons.end(), [&bar](QWidget *a, QWidget *b) {
        return a->mapTo(&bar, QPoint(0, 0)).x() < b->mapTo(&bar, QPoint(0, 0)).x();
    });
    QStringList names;
    for (TavloWindowButton *button : buttons)
        names.append(button->objectName());
    return names;
}

} // namespace

class TestTavloDesktopFrame : public QObject
{
    Q_OBJECT

    std::unique_ptr<TavloDesktopFrame> m_window;
    // Guarded pointer to the route page installed in init; it turns null once the frame deletes
    // that page, which routeContentIsReplacedAndTheOldOneDeleted relies on.
    QPointer<QWidget> m_route;

    TavloDesktopTitleBar *titleBar() const { return m_window->titleBar(); }
    // Finds a named descendant of the frame or aborts the whole run with qFatal, so callers
    // dereference the result without checks.
    template <typename T = QWidget> T *child(const char *name) const
    {
        T *found = m_window->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }

    // Runs one window action to its end by clicking its button.
    void clickAndFinish(QAbstractButton *button)
    {
        // The spy exists before the click because the signal may already fire inside mouseClick;
        // the count check covers that case and wait covers an animated action, for up to five
        // seconds.
        QSignalSpy finished(titleBar(), &TavloDesktopTitleBar::windowActionFinished);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(finished.count() > 0 || finished.wait(5000));
    }

private slots:
    // The theme is applied once for the run, so the fonts and colours checked below come from it.
    void initTestCase() { TavloTheme::apply(*qApp); }

    void init()
    {
        // The mode is shared, so a test that left it on would change the next frame's title bar;
        // it is cleared before the frame is built.
        kTavloNotificationWindowMode().setValue(false);
        // Cleared so exportChipShowsItsToastOnly sees only the toast its own click raises.
        TavloToast::clearHistory();
        m_window = std::make_unique<TavloDesktopFrame>();
        // Frameless, so moving and resizing go through the title bar and the resize grips under
        // test.
        m_window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        auto *route = new QLabel(QStringLiteral("경로 화면"));
        route->setObjectName(QStringLiteral("testRoute"));
        m_window->setRouteContent(route);
        m_route = route;
        m_window->setGeometry(40, 40, 1200, 700);
        m_window->show();
        // Exposure is awaited so grabs, clicks and geometry reads act on a mapped window.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // The frame goes first; the mode is then reset even if the test ended in notification
        // mode.
        m_window.reset();
        kTavloNotificationWindowMode().setValue(false);
    }

    void fadeSteps_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QList<double>>("steps");
        // Eight values: the start, five points at sixths of the way, then the target twice. For
        // out, 1 − k/6 gives 1, 0.833…, 0.667…, 0.5, 0.333…, 0.167…, 0, 0.
        QTest::newRow("out") << 1.0 << 0.0 << QList<double>{1.0, 5.0 / 6, 4.0 / 6, 3.0 / 6, 2.0 / 6, 1.0 / 6, 0.0, 0.0};
        QTest::newRow("in") << 0.0 << 1.0 << QList<double>{0.0, 1.0 / 6, 2.0 / 6, 3.0 / 6, 4.0 / 6, 5.0 / 6, 1.0, 1.0};
        // Steps of (1.6 − 0.4)/6 = 0.2 give 0.4, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6, and every value
        // above one is clamped to one; the next row clamps −0.6, −0.4 and −0.2 to zero the same
        // way.
        QTest::newRow("above one clamped") << 0.4 << 1.6 << QList<double>{0.4, 0.6, 0.8, 1.0, 1.0, 1.0, 1.0, 1.0};
        QTest::newRow("below zero clamped") << -0.6 << 0.6 << QList<double>{0.0, 0.0, 0.0, 0.0, 0.2, 0.4, 0.6, 0.6};
        QTest::newRow("no change") << 0.5 << 0.5 << QList<double>(8, 0.5);
    }

    void fadeSteps()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QList<double>, steps);
        const QList<double> actual = TavloWindowGeometry::fadeOpacitySteps(from, to);
        // Sizes are compared first so the loop cannot index past either list; values use a 1e-9
        // tolerance because sixths are not exact in binary.
        QCOMPARE(actual.size(), steps.size());
        for (qsizetype i = 0; i < steps.size(); ++i)
            QVERIFY2(qAbs(actual.at(i) - steps.at(i)) < 1e-9,
                     qPrintable(QStringLiteral("step %1: %2 != %3").arg(i).arg(actual.at(i)).arg(steps.at(i))));
    }

    void bounds_data()
    {
        QTest::addColumn<QRect>("visibleArea");
        QTest::addColumn<QRect>("notification");
        QTest::addColumn<QRect>("normal");
        // The notification box is 390×150, 18 pixels in from the right and bottom of the area:
        // 1920 − 390 − 18 = 1512 and 1040 − 150 − 18 = 872. The normal box centres 1700×1000:
        // (1920 − 1700)/2 = 110 and (1040 − 1000)/2 = 20.
        QTest::newRow("taskbar at the bottom")
            << QRect(0, 0, 1920, 1040) << QRect(1512, 872, 390, 150) << QRect(110, 20, 1700, 1000);
        // The area's origin is added in: 1920 + 2560 − 390 − 18 = 4072, 1400 − 150 − 18 = 1232,
        // and 1920 + (2560 − 1700)/2 = 2350.
        QTest::newRow("display right of the primary")
            << QRect(1920, 0, 2560, 1400) << QRect(4072, 1232, 390, 150) << QRect(2350, 200, 1700, 1000);
        // A top taskbar shifts y: 48 + 1032 − 150 − 18 = 912 and 48 + (1032 − 1000)/2 = 64.
        QTest::newRow("taskbar at the top")
            << QRect(0, 48, 1920, 1032) << QRect(1512, 912, 390, 150) << QRect(110, 64, 1700, 1000);
        // The centred box is not clamped into a smaller area, so its origin goes negative: (1280 −
        // 1700)/2 = −210 and (720 − 1000)/2 = −140.
        QTest::newRow("smaller than the window")
            << QRect(0, 0, 1280, 720) << QRect(872, 552, 390, 150) << QRect(-210, -140, 1700, 1000);
    }

    void bounds()
    {
        QFETCH(QRect, visibleArea);
        QFETCH(QRect, notification);
        QFETCH(QRect, normal);
        QCOMPARE(TavloWindowGeometry::notificationBounds(visibleArea), notification);
        QCOMPARE(TavloWindowGeometry::centredBounds(visibleArea, TavloWindowGeometry::kNormalSize), normal);
        // Vertical expand keeps the window's x and width and takes the area's y and height, for
        // every row.
        QCOMPARE(TavloWindowGeometry::verticalExpandBounds(QRect(300, 200, 800, 500), visibleArea),
                 QRect(300, visibleArea.y(), 800, visibleArea.height()));
    }

    void titleBarInEachMode_data()
    {
        QTest::addColumn<bool>("notificationMode");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("buttons");
        // Normal mode shows the brand, four actions and the export chip in reading order, and the
        // minimize, maximize and close buttons.
        QTest::newRow("normal") << false << QStringList{"TA:VLO Cloud", "알림창",    "크게 보기",
                                                        "세로 확대",    "전체 화면", "Export"}
                                << QStringList{"windowButtonMinimize", "windowButtonMaximize", "windowButtonClose"};
        // Notification mode shows only its own brand text and the restore and close buttons.
        QTest::newRow("notification") << true << QStringList{"TAVLO 알림창"}
                                      << QStringList{"windowButtonRestoreNormal", "windowButtonCloseNotification"};
    }

    void titleBarInEachMode()
    {
        QFETCH(bool, notificationMode);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, buttons);
        // Setting the shared mode alone switches the title bar; no window action runs here.
        kTavloNotificationWindowMode().setValue(notificationMode);
        QCOMPARE(titleBar()->height(), TavloDesktopTitleBar::kHeight);
        QCOMPARE(visibleTexts(*titleBar()), texts);
        QCOMPARE(visibleWindowButtons(*titleBar()), buttons);
        // Every window button, hidden ones included, is checked; close buttons hover red, the
        // others a translucent white.
        for (TavloWindowButton *button : titleBar()->findChildren<TavloWindowButton *>()) {
            QCOMPARE(button->size(), QSize(46, 44));
            QCOMPARE(button->hoverColor().rgba(),
                     button->isCloseButton() ? QColor::fromRgba(0xFFC95050).rgba() : QColor(255, 255, 255, 31).rgba());
        }
        // Samples the bar background a few pixels below its top, midway across.
        QCOMPARE(titleBar()->grab().toImage().pixelColor(titleBar()->width() / 2, 5), QColor(0x0B, 0x1B, 0x3A));
        auto *close =
            child<TavloWindowButton>(notificationMode ? "windowButtonCloseNotification" : "windowButtonClose");
        // An enter event sent straight to the button sets its hover state without moving the real
        // cursor, and the grab then shows the red hover fill.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), close->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(close, &enter);
        QVERIFY(close->isHovered());
        QCOMPARE(close->grab().toImage().pixelColor(2, 2), QColor(0xC9, 0x50, 0x50));

        // Hangul is drawn with a face that has it, not as empty boxes.
        const QLabel *brand =
            notificationMode ? child<QLabel>("titleBrandNotificationTitle") : child<QLabel>("titleBrandNormalTitle");
        // inFontUcs4 tells whether a font has a glyph for the code point, checked for the brand
        // label's font and the theme's base font.
        QVERIFY(QFontMetrics(brand->font()).inFontUcs4(0xC54C)); // 알
        QVERIFY(QFontMetrics(TavloTheme::baseFont()).inFontUcs4(0xC54C));
        titleBar()->grab().save(screenshotDir() + (notificationMode ? QStringLiteral("title_bar_notification.png")
                                                                    : QStringLiteral("title_bar_normal.png")));
    }

    void fullScreenActionSwitchesItsText()
    {
        auto *action = child<TavloTitleAction>("titleActionFullScreen");
        QCOMPARE(action->text(), QStringLiteral("전체 화면"));
        QTest::mouseClick(action, Qt::LeftButton);
        // QTRY because the window system applies the state after the click returns.
        QTRY_VERIFY(m_window->isFullScreen());
        QCOMPARE(action->text(), QStringLiteral("전체화면 종료"));
        QVERIFY(titleBar()->windowIsFullScreen());
        // The wider exit text must fit; the layout may settle after the state change, hence the
        // retry.
        QTRY_VERIFY(action->width() >= action->sizeHint().width()); // the longer text is not cut
        titleBar()->grab().save(screenshotDir() + QStringLiteral("title_bar_full_screen.png"));
        QTest::mouseClick(action, Qt::LeftButton);
        QTRY_VERIFY(!m_window->isFullScreen());
        QCOMPARE(action->text(), QStringLiteral("전체 화면"));
    }

    void maximiseButtonAndDoubleClickToggle()
    {
        auto *button = child<TavloWindowButton>("windowButtonMaximize");
        QCOMPARE(button->glyph(), TavloGlyphs::Glyph::Maximize);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(m_window->isMaximized());
        QCOMPARE(button->glyph(), TavloGlyphs::Glyph::Restore);
        // A double click on empty bar space toggles maximized like the button does, and the
        // button's glyph follows the state.
        QTest::mouseDClick(titleBar(), Qt::LeftButton, {}, QPoint(200, 20));
        QTRY_VERIFY(!m_window->isMaximized());
        QCOMPARE(button->glyph(), TavloGlyphs::Glyph::Maximize);
        QVERIFY(!titleBar()->windowIsMaximized());
    }

    void draggingTheBarMovesTheWindow()
    {
        const QPoint before = m_window->pos();
        // Pressing at (200, 20) and releasing at (260, 50) is a (60, 30) drag, so the window must
        // move by exactly that.
        QTest::mousePress(titleBar(), Qt::LeftButton, {}, QPoint(200, 20));
        QTest::mouseMove(titleBar(), QPoint(260, 50));
        QTest::mouseRelease(titleBar(), Qt::LeftButton, {}, QPoint(260, 50));
        QTRY_COMPARE(m_window->pos(), before + QPoint(60, 30));
    }

    void exportChipShowsItsToastOnly()
    {
        const QRect before = m_window->geometry();
        QTest::mouseClick(child<QPushButton>("titleExportChip"), Qt::LeftButton);
        // The chip only raises a toast; geometry and notification mode must stay as they were.
        QCOMPARE(TavloToast::history(), QStringList{"편집 탭 내보내기 연결은 다음 단계에서 붙이면 됩니다."});
        QCOMPARE(m_window->geometry(), before);
        QVERIFY(!kTavloNotificationWindowMode().value());
    }

    void verticalExpandKeepsWidthAndFillsTheHeight()
    {
        const QRect before = m_window->geometry();
        QTest::mouseClick(child<TavloTitleAction>("titleActionVerticalExpand"), Qt::LeftButton);
        // The area is read from the window's own screen, the one the action expands on.
        const QRect area = TavloWindowGeometry::visibleArea(m_window->screen());
        QTRY_COMPARE(m_window->geometry(), QRect(before.x(), area.y(), before.width(), area.height()));
    }

    void dockingKeepsTheRouteAliveAndRestoringCentresTheWindow()
    {
        // Counts mode changes so each action is seen to flip the mode exactly once.
        QSignalSpy modeChanges(&kTavloNotificationWindowMode(), &TavloNotificationWindowMode::changed);
        QWidget *const routeBefore = m_window->routeContent();
        QCOMPARE(routeBefore, m_route.data());
        // Work in the route page keeps running while the card is shown.
        QTimer routeWork;
        int ticks = 0;
        // The route page is the connection's context object, so ticks only grow while that page
        // exists; growth while docked shows the page was hidden, not deleted.
        connect(&routeWork, &QTimer::timeout, m_route.data(), [&ticks] { ++ticks; });
        routeWork.start(5);

        clickAndFinish(child<QAbstractButton>("titleActionNotificationWindow"));
        QCOMPARE(modeChanges.count(), 1);
        QVERIFY(kTavloNotificationWindowMode().value());
        // Docking switches the stack to the status card page while routeContent keeps the same
        // widget.
        QCOMPARE(m_window->stack()->currentWidget()->objectName(), QStringLiteral("tavloStatusCardPage"));
        QVERIFY(m_window->statusCard()->isVisible());
        QVERIFY(!m_route.isNull());
        QCOMPARE(m_window->routeContent(), routeBefore);
        QVERIFY(!m_route->isVisible());
        const QRect docked = TavloWindowGeometry::notificationBounds(TavloWindowGeometry::primaryVisibleArea());
        QCOMPARE(m_window->geometry(), docked);
        // Equal minimum and maximum of 390×150 fix the docked size.
        QCOMPARE(m_window->minimumSize(), QSize(390, 150));
        QCOMPARE(m_window->maximumSize(), QSize(390, 150));
        QVERIFY(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(m_window->isVisible());
        // Opacity back at exactly one shows the fade out and fade in both ran to their end.
        QCOMPARE(m_window->windowOpacity(), 1.0);
        QCOMPARE(visibleTexts(*titleBar()), QStringList{"TAVLO 알림창"});
        m_window->grab().save(screenshotDir() + QStringLiteral("notification_window.png"));
        const int ticksWhileDocked = ticks;
        // Waits for at least one more tick after docking.
        QTRY_VERIFY(ticks > ticksWhileDocked);

        clickAndFinish(child<QAbstractButton>("windowButtonRestoreNormal"));
        QCOMPARE(modeChanges.count(), 2);
        QVERIFY(!kTavloNotificationWindowMode().value());
        QCOMPARE(m_window->stack()->currentWidget()->objectName(), QStringLiteral("tavloRoutePage"));
        QCOMPARE(m_window->routeContent(), routeBefore);
        QVERIFY(m_route->isVisible());
        // Restoring does not go back to the pre-dock geometry; it centres the 1700×1000 normal
        // size on the primary area.
        QCOMPARE(m_window->geometry(),
                 TavloWindowGeometry::centredBounds(TavloWindowGeometry::primaryVisibleArea(), QSize(1700, 1000)));
        QVERIFY(!m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // A maximum back at QWIDGETSIZE_MAX lifts the docked size lock.
        QCOMPARE(m_window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QCOMPARE(m_window->windowOpacity(), 1.0);
        QVERIFY(m_window->isVisible());
    }

    void dockingFromFullScreenLeavesFullScreen()
    {
        QTest::mouseClick(child<TavloTitleAction>("titleActionFullScreen"), Qt::LeftButton);
        QTRY_VERIFY(m_window->isFullScreen());
        // The same action must leave full screen and apply the docked box.
        clickAndFinish(child<QAbstractButton>("titleActionNotificationWindow"));
        QVERIFY(!m_window->isFullScreen());
        QCOMPARE(m_window->geometry(),
                 TavloWindowGeometry::notificationBounds(TavloWindowGeometry::primaryVisibleArea()));
        QVERIFY(!titleBar()->windowIsFullScreen());
    }

    void normalWindowActionRecentresInNormalMode()
    {
        // Precondition: the init geometry (40, 40, 1200, 700) is not already the centred box, so
        // the comparison after the click proves a move.
        QVERIFY(m_window->geometry() !=
                TavloWindowGeometry::centredBounds(TavloWindowGeometry::primaryVisibleArea(), QSize(1700, 1000)));
        clickAndFinish(child<QAbstractButton>("titleActionNormalWindow"));
        QVERIFY(!kTavloNotificationWindowMode().value());
        QCOMPARE(m_window->geometry(),
                 TavloWindowGeometry::centredBounds(TavloWindowGeometry::primaryVisibleArea(), QSize(1700, 1000)));
        QCOMPARE(m_window->windowOpacity(), 1.0);
    }

    void windowClosedDuringAnActionIsLogged_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("logLine");
        // Each row starts an action and destroys the frame during its fade; the action must then
        // log its failure line instead of completing.
        QTest::newRow("dock") << "titleActionNotificationWindow"
                              << "DOCK NOTIFICATION WINDOW FAIL: the window was closed";
        QTest::newRow("restore") << "titleActionNormalWindow"
                                 << "RESTORE NORMAL WINDOW FAIL: the window was closed";
    }

    void windowClosedDuringAnActionIsLogged()
    {
        QFETCH(QString, action);
        QFETCH(QString, logLine);
        PcLog::Capture capture;
        QTest::mouseClick(m_window->findChild<QAbstractButton *>(action), Qt::LeftButton);
        // Destroying the frame right after the click lands inside the fade-out, before the mode
        // flag is set.
        m_window.reset(); // while the window fades out
        QTRY_VERIFY(capture.contains(logLine));
        QVERIFY(!kTavloNotificationWindowMode().value()); // the flag had not been reached
    }

    void resizedGeometry_data()
    {
        QTest::addColumn<int>("edges");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");
        // Base box (100, 100, 800, 600), minimum 300×200. The right edge takes only dx: 800 + 50 =
        // 850, and dy 9 is ignored.
        QTest::newRow("right wider") << int(Qt::RightEdge) << QPoint(50, 9) << QRect(100, 100, 850, 600);
        // The left edge moves x by dx and shrinks the width: 100 + 30 = 130, 800 − 30 = 770.
        QTest::newRow("left narrower") << int(Qt::LeftEdge) << QPoint(30, 0) << QRect(130, 100, 770, 600);
        // A corner moves both edges: x 80, y 90, width 820, height 610.
        QTest::newRow("top-left corner") << int(Qt::TopEdge | Qt::LeftEdge) << QPoint(-20, -10)
                                         << QRect(80, 90, 820, 610);
        // 600 − 900 would be negative, so the height clamps to the 200 minimum.
        QTest::newRow("bottom below the minimum")
            << int(Qt::BottomEdge) << QPoint(0, -900) << QRect(100, 100, 800, 200);
        // 800 − 900 clamps to 300, and x becomes 900 − 300 = 600, so the right edge stays at 900.
        QTest::newRow("left past the minimum keeps the right edge")
            << int(Qt::LeftEdge) << QPoint(900, 0) << QRect(600, 100, 300, 600);
    }

    void resizedGeometry()
    {
        QFETCH(int, edges);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);
        QCOMPARE(TavloWindowResizeEdges::resized(QRect(100, 100, 800, 600), Qt::Edges(edges), delta, QSize(300, 200)),
                 expected);
    }

    void resizeBordersFollowTheWindowMode_data()
    {
        QTest::addColumn<QString>("grip");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("right") << "resizeEdgeRight" << QPoint(50, 0) << QRect(40, 40, 1250, 700);
        QTest::newRow("bottom-left") << "resizeEdgeBottomLeft" << QPoint(-30, 20) << QRect(10, 40, 1230, 720);
        QTest::newRow("top") << "resizeEdgeTop" << QPoint(0, 25) << QRect(40, 65, 1200, 675);
    }

    void resizeBordersFollowTheWindowMode()
    {
        QFETCH(QString, grip);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);
        // Parented to the frame, which deletes it; it must be active on a normal window.
        auto *edges = new TavloWindowResizeEdges(m_window.get());
        QVERIFY(edges->isActive());
        auto *handle = m_window->findChild<QWidget *>(grip);
        QVERIFY(handle && handle->isVisible());
        // Drags from the grip's centre by delta on the (40, 40, 1200, 700) window: right +50 gives
        // width 1250; bottom-left (−30, 20) gives x 10, width 1230, height 720; top +25 gives y
        // 65, height 675.
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        QTest::mouseMove(handle, start + delta);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + delta);
        QTRY_COMPARE(m_window->geometry(), expected);

        // The grips turn off in notification mode, come back on restore, and turn off again once
        // maximized.
        clickAndFinish(child<QAbstractButton>("titleActionNotificationWindow"));
        QVERIFY(!edges->isActive());
        QVERIFY(!handle->isVisible()); // the docked window cannot be resized
        clickAndFinish(child<QAbstractButton>("windowButtonRestoreNormal"));
        QVERIFY(edges->isActive());
        QVERIFY(handle->isVisible());
        QTest::mouseClick(child<QAbstractButton>("windowButtonMaximize"), Qt::LeftButton);
        QTRY_VERIFY(!edges->isActive());
    }

    void closeButtonClosesTheWindow()
    {
        QTest::mouseClick(child<QAbstractButton>("windowButtonClose"), Qt::LeftButton);
        // The close button must leave the window not visible; QTRY waits for it.
        QTRY_VERIFY(!m_window->isVisible());
    }

    void routeContentIsReplacedAndTheOldOneDeleted()
    {
        auto *next = new QLabel(QStringLiteral("다음"));
        // The replaced page is deleted, possibly later, so the QPointer is polled until it turns
        // null.
        m_window->setRouteContent(next);
        QCOMPARE(m_window->routeContent(), next);
        QTRY_VERIFY(m_route.isNull());
        // Null content installs a placeholder named routeContentEmpty rather than leaving
        // routeContent null.
        m_window->setRouteContent(nullptr);
        QCOMPARE(m_window->routeContent()->objectName(), QStringLiteral("routeContentEmpty"));
    }

    void statusCardComesFromItsFactory()
    {
        QPointer<QWidget> made;
        // The factory is static and used when a frame is built; it is cleared right after so no
        // later frame calls a lambda holding a reference to this stack's made.
        TavloDesktopFrame::setStatusCardFactory([&made](QWidget *parent) {
            made = new QLabel(QStringLiteral("서버 대기중"), parent);
            return made.data();
        });
        TavloDesktopFrame frame;
        TavloDesktopFrame::setStatusCardFactory({});
        QVERIFY(made);
        QCOMPARE(frame.statusCard(), made.data());
        // m_window was built in init before the factory was set, so it holds the placeholder card
        // named statusCardMissing.
        QCOMPARE(m_window->statusCard()->objectName(), QStringLiteral("statusCardMissing"));
    }

    void failingNotificationIsOnlyLogged()
    {
        // The offscreen desktop has no system tray.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        PcLog::Capture capture;
        showTavloDesktopNotification(QStringLiteral("TA:VLO 작업 완료"),
                                     QStringLiteral("영상 1개 처리가 완료되었습니다."));
        QCOMPARE(capture.lines().filter(QStringLiteral("TAVLO DESKTOP NOTIFICATION FAIL: ")).size(), 1);
        QVERIFY_THROWS_EXCEPTION(PcError, TavloDesktopNotifications::deliver(QStringLiteral("t"), QStringLiteral("b")));

        capture.clear();
        {
            // While the installation lives, PcDesktopNotifier::show goes through the desktop
            // notifications and fails with one log line; after the scope it falls back to the
            // plain NOTIFY log line.
            TavloDesktopNotifications::SinkInstallation installed;
            PcDesktopNotifier::show(QStringLiteral("서버 작업"), QStringLiteral("2개"));
        }
        QCOMPARE(capture.lines().filter(QStringLiteral("TAVLO DESKTOP NOTIFICATION FAIL: ")).size(), 1);
        PcDesktopNotifier::show(QStringLiteral("after"), QStringLiteral("window"));
        QVERIFY(capture.contains(QStringLiteral("NOTIFY after · window")));
    }
};

QTEST_MAIN(TestTavloDesktopFrame)
#include "test_tavlo_desktop_frame.moc"
