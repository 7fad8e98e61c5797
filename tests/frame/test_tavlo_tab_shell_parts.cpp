/*
 * Checks the pure sizing and text helpers of the tab shell, the compact task card and the
 * placeholder page against tables of expected values, then builds a real card and a real settings
 * page to confirm their widgets show those same values. Each data function feeds rows to the test
 * of the same name through QFETCH. The widget tests find children by object name, so those names
 * are part of the contract with the tested classes.
 */
#include "frame/pc_compact_task_card.h"
#include "frame/settings_tab.h"
#include "frame/tab_placeholder_page.h"
#include "frame/tavlo_tab_shell.h"
#include "ui/tavlo_theme.h"

#include "gui_test_support.h"
#include "workspace_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace GuiTestSupport;
using WorkspaceTestSupport::overlayState;

// The shell's layout rules, the task card's texts and the settings page; no backend involved.
class TestTavloTabShellParts : public QObject
{
    Q_OBJECT

private slots:
    // Rows pin the panel width rule: 17 % of the window held between 176 and 214, a wider e-mail
    // line allowed to push past that up to the smaller of 340 and 34 % of the window, and 176 as
    // the floor.
    void sidePanelWidth_data()
    {
        QTest::addColumn<double>("windowWidth");
        QTest::addColumn<double>("emailWidth");
        QTest::addColumn<int>("expected");
        QTest::newRow("wide window, e-mail beats 17 %") << 1700.0 << 100.0 << 222;
        QTest::newRow("17 % capped at 214") << 1700.0 << 40.0 << 214;
        QTest::newRow("17 % of 1200") << 1200.0 << 20.0 << 204;
        // 17 % of 1000 is 170, under the 176 floor, so the floor wins.
        QTest::newRow("17 % below 176 lifts to 176") << 1000.0 << 40.0 << 176;
        QTest::newRow("long e-mail stops at 340") << 1700.0 << 300.0 << 340;
        // 34 % of 800 is 272, below the 340 cap, so the window share is the limit.
        QTest::newRow("long e-mail stops at 34 % of 800") << 800.0 << 200.0 << 272;
        QTest::newRow("tiny window keeps 176") << 400.0 << 10.0 << 176;
        // 34 % of 400 is 136, yet 176 still holds, so the floor outranks the e-mail limit.
        QTest::newRow("tiny window with long e-mail keeps 176") << 400.0 << 250.0 << 176;
    }

    void sidePanelWidth()
    {
        QFETCH(double, windowWidth);
        QFETCH(double, emailWidth);
        QFETCH(int, expected);
        QCOMPARE(TavloTabShell::sidePanelWidth(windowWidth, emailWidth), expected);
    }

    // An empty address measures like the fallback account label, so the panel does not collapse to
    // nothing before login.
    void emailLineFallsBackToAccountLabel()
    {
        QCOMPARE(TavloTabShell::emailLineWidth(QString()), TavloTabShell::emailLineWidth(QStringLiteral("로그인 계정")));
        QVERIFY(TavloTabShell::emailLineWidth(QStringLiteral("a-very-long-address@example.com")) >
                TavloTabShell::emailLineWidth(QStringLiteral("a@b.c")));
    }

    // The width threshold is inclusive at 720, and focus mode hides the panel only on the editor
    // tab.
    void sidePanelShown_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("focus");
        QTest::addColumn<bool>("shown");
        QTest::newRow("719 is narrow") << 719 << int(TavloPcTab::cloud) << false << false;
        QTest::newRow("720 shows it") << 720 << int(TavloPcTab::cloud) << false << true;
        QTest::newRow("editor in focus mode hides it") << 1700 << int(TavloPcTab::editor) << true << false;
        QTest::newRow("editor without focus mode") << 1700 << int(TavloPcTab::editor) << false << true;
        QTest::newRow("focus mode only counts on the editor") << 1700 << int(TavloPcTab::cloud) << true << true;
    }

    void sidePanelShown()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, page);
        QFETCH(bool, focus);
        QFETCH(bool, shown);
        QCOMPARE(TavloTabShell::sidePanelShown(windowWidth, TavloPcTab(page), focus), shown);
    }

    // Card height is fixed at 100 in the test; rows show the card hugging the bottom-right corner
    // and stepping left of the side panel when it is shown.
    void taskCardPlacement_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<bool>("panelShown");
        QTest::addColumn<int>("panelWidth");
        QTest::addColumn<QRect>("expected");
        // The right offset 234 is the panel width 222 plus a 12 gap; the bottom gap is also 12.
        QTest::newRow("beside the side panel") << QSize(1700, 1000) << false << true << 222
                                               << QRect(1700 - 234 - 300, 1000 - 12 - 100, 300, 100);
        // Collapsing changes only the width, from 300 to 294; 888 is 1000 minus 12 minus 100.
        QTest::newRow("collapsed is 294 wide") << QSize(1700, 1000) << true << true << 222
                                               << QRect(1700 - 234 - 294, 888, 294, 100);
        QTest::newRow("panel hidden by focus mode") << QSize(1700, 1000) << false << false << 222
                                                    << QRect(1700 - 12 - 300, 888, 300, 100);
        // In a narrow window both margins shrink to 8.
        QTest::newRow("narrow window: 8 from the corner") << QSize(600, 800) << false << false << 176
                                                          << QRect(600 - 8 - 300, 800 - 8 - 100, 300, 100);
        // When 300 plus two margins no longer fits, the card spans the window minus 8 on each
        // side: 300 minus 16 gives 284.
        QTest::newRow("very narrow: window width minus 16") << QSize(300, 500) << false << false << 176
                                                            << QRect(8, 500 - 8 - 100, 284, 100);
    }

    void taskCardPlacement()
    {
        QFETCH(QSize, window);
        QFETCH(bool, collapsed);
        QFETCH(bool, panelShown);
        QFETCH(int, panelWidth);
        QFETCH(QRect, expected);
        QCOMPARE(PcCompactTaskCard::placement(window, 100, collapsed, panelShown, panelWidth), expected);
    }

    // The overall figure blends finished files with the current file's progress; bars run from 0
    // to 1000.
    void taskCardTexts_data()
    {
        QTest::addColumn<PcTaskOverlayState>("state");
        QTest::addColumn<QString>("collapsedLine");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("stagePercent");
        QTest::addColumn<QString>("overall");
        QTest::addColumn<QString>("overallPercent");
        QTest::addColumn<int>("stageBar");
        QTest::addColumn<int>("overallBar");
        // Arguments are title, done, total, stage, progress and message; overall is (2 + 0.456) /
        // 5 = 0.4912, shown as 49 % and bar 491.
        QTest::newRow("two of five")
            << overlayState(QStringLiteral("PC 자동 처리 중"), 2, 5, QStringLiteral("현재 파일 압축"), 0.456,
                       QStringLiteral("2 / 5 압축 중\nclip.mp4"))
            << QStringLiteral("PC 자동 처리 중 · 2/5 · 46%") << QStringLiteral("2 / 5 압축 중\nclip.mp4")
            << QStringLiteral("현재 파일 압축") << QStringLiteral("46%") << QStringLiteral("전체 작업 2 / 5")
            << QStringLiteral("49%") << 456 << 491;
        // A zero total is divided as 1, so overall is (0 + 0.3) / 1, the same 30 % as the stage;
        // with no message or stage the fallback texts appear.
        QTest::newRow("total 0 counts as 1")
            << overlayState(QStringLiteral("분석"), 0, 0, std::nullopt, 0.3) << QStringLiteral("분석 · 0/0 · 30%")
            << QStringLiteral("작업을 준비하고 있어요.") << QStringLiteral("현재 파일 처리") << QStringLiteral("30%")
            << QStringLiteral("전체 작업 0 / 0") << QStringLiteral("30%") << 300 << 300;
        // With total 0 and done 3, (3 + 0) / 1 clamps to full; the stage bar still reads 10
        // although the stage text says 0 %.
        QTest::newRow("done beyond a zero total is full")
            << overlayState(QStringLiteral("확인"), 3, 0, std::nullopt, std::nullopt) << QStringLiteral("확인 · 3/0 · 0%")
            << QStringLiteral("작업을 준비하고 있어요.") << QStringLiteral("현재 파일 처리") << QStringLiteral("0%")
            << QStringLiteral("전체 작업 3 / 0") << QStringLiteral("100%") << 10 << 1000;
        // Progress 1.7 clamps to 1.0, so the stage shows 100 % and overall is (1 + 1) / 4 = 50 %.
        QTest::newRow("progress clamps")
            << overlayState(QStringLiteral("업로드"), 1, 4, QStringLiteral("업로드"), 1.7) << QStringLiteral("업로드 · 1/4 · 100%")
            << QStringLiteral("작업을 준비하고 있어요.") << QStringLiteral("업로드") << QStringLiteral("100%")
            << QStringLiteral("전체 작업 1 / 4") << QStringLiteral("50%") << 1000 << 500;
    }

    // The pure texts and what the card shows for them.
    void taskCardTexts()
    {
        QFETCH(PcTaskOverlayState, state);
        QFETCH(QString, collapsedLine);
        QFETCH(QString, message);
        QFETCH(QString, stage);
        QFETCH(QString, stagePercent);
        QFETCH(QString, overall);
        QFETCH(QString, overallPercent);
        QFETCH(int, stageBar);
        QFETCH(int, overallBar);

        // The static text helpers are checked first, then the same values are read back from the
        // built card.
        QCOMPARE(PcCompactTaskCard::collapsedText(state), collapsedLine);
        QCOMPARE(PcCompactTaskCard::messageText(state), message);
        QCOMPARE(PcCompactTaskCard::stageText(state), stage);
        QCOMPARE(PcCompactTaskCard::overallText(state), overall);

        PcCompactTaskCard card;
        card.setState(state, false);
        QCOMPARE(labelText(card, "taskCardTitle"), state.title);
        QCOMPARE(labelText(card, "taskCardMessage"), message);
        QCOMPARE(labelText(card, "taskCardStage"), stage);
        QCOMPARE(labelText(card, "taskCardStagePercent"), stagePercent);
        QCOMPARE(labelText(card, "taskCardOverall"), overall);
        QCOMPARE(labelText(card, "taskCardOverallPercent"), overallPercent);
        QCOMPARE(card.findChild<QProgressBar *>(QStringLiteral("taskCardStageBar"))->value(), stageBar);
        QCOMPARE(card.findChild<QProgressBar *>(QStringLiteral("taskCardOverallBar"))->value(), overallBar);

        // In the collapsed form only the one-line expand button remains, and its text begins with
        // the collapsed line.
        card.setState(state, true);
        auto *line = card.findChild<QPushButton *>(QStringLiteral("taskCardExpand"));
        QVERIFY(line->text().startsWith(collapsedLine));
    }

    // The card does not fold itself: clicking only emits collapseRequested, and the caller must
    // pass the new collapsed flag back through setState.
    void taskCardButtonsAskToFoldAndUnfold()
    {
        PcCompactTaskCard card;
        card.setState(overlayState(QStringLiteral("작업"), 0, 1, std::nullopt, 0.5), false);
        card.show();
        QSignalSpy spy(&card, &PcCompactTaskCard::collapseRequested);
        QTest::mouseClick(card.findChild<QPushButton *>(QStringLiteral("taskCardCollapse")), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        // The test plays the caller here, switching to the collapsed form as the signal asked.
        card.setState(overlayState(QStringLiteral("작업"), 0, 1, std::nullopt, 0.5), true);
        QVERIFY(!card.findChild<QPushButton *>(QStringLiteral("taskCardCollapse"))->isVisible());
        QTest::mouseClick(card.findChild<QPushButton *>(QStringLiteral("taskCardExpand")), Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toBool(), false);
    }

    // Side margin is 4.5 % of the page width held between 22 and 72; 300 × 0.045 = 13.5 lifts to
    // 22.
    void placeholderMargin_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("margin");
        QTest::newRow("small page keeps 22") << 300 << 22;
        QTest::newRow("4.5 % of 1000") << 1000 << 45;
        QTest::newRow("wide page stops at 72") << 2000 << 72;
    }

    void placeholderMargin()
    {
        QFETCH(int, width);
        QFETCH(int, margin);
        QCOMPARE(TabPlaceholderPage::sideMargin(width), margin);
    }

    // Shows the settings page at a wide size, a short size and the wide size again, checking the
    // card's width, centring, scrolling and Hangul glyphs.
    void settingsPage()
    {
        SettingsTab page;
        page.resize(1300, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCOMPARE(labelText(page, "placeholderTitle"), QStringLiteral("설정"));
        QCOMPARE(labelText(page, "placeholderDescription"),
                 QStringLiteral("백업 폴더 위치, 자동 다운로드, 검증 완료 후 R2 압축본 삭제 여부를 설정하는 공간입니다."));
        QCOMPARE(labelText(page, "placeholderNextStep"),
                 QStringLiteral("다음 작업: 백업 경로 선택 버튼과 자동 정리 스위치를 붙입니다."));
        auto *card = page.findChild<QFrame *>(QStringLiteral("placeholderCard"));
        // QTRY waits because the layout settles only after the shown window processes its resize.
        QTRY_COMPARE(card->width(), TabPlaceholderPage::kMaxCardWidth);
        // The card's centre in page coordinates must sit within 2 pixels of the page's middle.
        QVERIFY(qAbs(card->mapTo(&page, card->rect().center()).x() - page.width() / 2) <= 2);

        // A short window scrolls instead of squeezing the card.
        page.resize(500, 240);
        auto *scroll = page.findChild<QScrollArea *>();
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        // At a width of 500 the card's left edge equals the computed side margin.
        QTRY_COMPARE(card->mapTo(&page, QPoint(0, 0)).x(), TabPlaceholderPage::sideMargin(500));

        for (const char *name : {"placeholderTitle", "placeholderDescription", "placeholderNextStep"}) {
            const auto *label = page.findChild<QLabel *>(QString::fromLatin1(name));
            const QFontMetrics metrics(label->font());
            for (const QChar ch : label->text()) {
                // 0xAC00 to 0xD7A3 is the Unicode Hangul syllable block; every such character must
                // have a glyph in the label's font.
                if (ch.unicode() >= 0xAC00 && ch.unicode() <= 0xD7A3)
                    QVERIFY2(metrics.inFont(ch), qPrintable(QStringLiteral("%1 lacks %2").arg(QLatin1String(name), ch)));
            }
        }
        // Returning to the wide size must bring back the full card width and hide the scroll bar,
        // so the layout recovers and does not stay squeezed.
        page.resize(1300, 900);
        QTRY_COMPARE(card->width(), TabPlaceholderPage::kMaxCardWidth);
        QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
        QVERIFY(page.grab().save(screenshotDir() + QStringLiteral("settings_tab.png")));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The theme is applied before any test widget is built, so fonts and styles match the running
    // app.
    TavloTheme::apply(app);
    TestTavloTabShellParts test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_tavlo_tab_shell_parts.moc"
