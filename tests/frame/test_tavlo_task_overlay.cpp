/*
 * Checks the full-window task overlay: its static helpers turn done and total counts, stage
 * progress and optional texts into labels and bar values, and the drawn overlay is then compared
 * with those helpers. A total of zero or less switches to an indeterminate form with a busy bar,
 * while a known total switches to a counted form with a per-file stage row. The stop button
 * appears only when setState receives a stop label and callback. The overlay covers its parent
 * window and follows its size.
 */
#include "ui/tavlo_theme.h"
#include "workspace/tavlo_task_overlay.h"

#include "gui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace GuiTestSupport;

class TestTavloTaskOverlay : public QObject
{
    Q_OBJECT

private slots:
    // A total of zero or less means unknown: the count falls back to a found-so-far text or a
    // preparing line, and the percent to an analysing label.
    void counts_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<bool>("indeterminate");
        QTest::newRow("nothing yet") << 0 << 0 << QStringLiteral("파일을 확인하고 있어요.") << QStringLiteral("분석 중") << true;
        QTest::newRow("three found, total unknown") << 3 << 0 << QStringLiteral("3개 확인") << QStringLiteral("분석 중") << true;
        QTest::newRow("negative total") << 0 << -1 << QStringLiteral("파일을 확인하고 있어요.") << QStringLiteral("분석 중") << true;
        QTest::newRow("two of five") << 2 << 5 << QStringLiteral("2 / 5") << QStringLiteral("40%") << false;
        // 1 / 3 is 33.3 % and 2 / 3 is 66.7 %, so percents round to the nearest whole number.
        QTest::newRow("one of three rounds") << 1 << 3 << QStringLiteral("1 / 3") << QStringLiteral("33%") << false;
        QTest::newRow("two of three rounds up") << 2 << 3 << QStringLiteral("2 / 3") << QStringLiteral("67%") << false;
        // Done above total clamps the percent to 100 % while the count still shows the raw 7 / 5.
        QTest::newRow("more done than total is full") << 7 << 5 << QStringLiteral("7 / 5") << QStringLiteral("100%") << false;
    }

    void counts()
    {
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(QString, count);
        QFETCH(QString, percent);
        QFETCH(bool, indeterminate);
        QCOMPARE(TavloTaskOverlay::countText(done, total), count);
        QCOMPARE(TavloTaskOverlay::percentText(done, total), percent);
        // No overall value means the bar shows the indeterminate form.
        QCOMPARE(!TavloTaskOverlay::overallValue(done, total).has_value(), indeterminate);
        if (!indeterminate) {
            const double value = *TavloTaskOverlay::overallValue(done, total);
            QVERIFY(value >= 0.0 && value <= 1.0);
        }
    }

    // The percent text rounds but never clamps, while the bar value is clamped to 0 to 1.
    void stage_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<double>("bar");
        QTest::newRow("0.456") << 0.456 << QStringLiteral("46%") << 0.456;
        QTest::newRow("zero") << 0.0 << QStringLiteral("0%") << 0.0;
        // 0.125 is 12.5 %, which rounds up to 13 %.
        QTest::newRow("half rounds up") << 0.125 << QStringLiteral("13%") << 0.125;
        QTest::newRow("done") << 1.0 << QStringLiteral("100%") << 1.0;
        QTest::newRow("bar clamps above one") << 1.4 << QStringLiteral("140%") << 1.0;
        QTest::newRow("bar clamps below zero") << -0.3 << QStringLiteral("-30%") << 0.0;
    }

    void stage()
    {
        QFETCH(double, progress);
        QFETCH(QString, percent);
        QFETCH(double, bar);
        QCOMPARE(TavloTaskOverlay::stagePercentText(progress), percent);
        QCOMPARE(TavloTaskOverlay::stageBarValue(progress), bar);
    }

    // Whitespace-only titles and stages, and an empty message, are replaced by fallback texts.
    void fallbackTexts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("shownMessage");
        QTest::addColumn<QString>("shownStage");
        QTest::newRow("blank") << QStringLiteral("  ") << QString() << QStringLiteral(" ")
                               << QStringLiteral("클라우드 작업 중") << QStringLiteral("작업을 준비하고 있어요.")
                               << QStringLiteral("현재 파일");
        QTest::newRow("given") << QStringLiteral("백업 중") << QStringLiteral("a.mp4\n2 / 5")
                               << QStringLiteral("현재 파일 다운로드") << QStringLiteral("백업 중")
                               << QStringLiteral("a.mp4\n2 / 5") << QStringLiteral("현재 파일 다운로드");
    }

    void fallbackTexts()
    {
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, stage);
        QFETCH(QString, shownTitle);
        QFETCH(QString, shownMessage);
        QFETCH(QString, shownStage);
        QCOMPARE(TavloTaskOverlay::titleText(title), shownTitle);
        QCOMPARE(TavloTaskOverlay::messageText(message), shownMessage);
        QCOMPARE(TavloTaskOverlay::stageLabelText(stage), shownStage);
        // A missing stage uses the same fallback as a blank one.
        QCOMPARE(TavloTaskOverlay::stageLabelText(std::nullopt), QStringLiteral("현재 파일"));
    }

    // The drawn card follows the state: the indeterminate form while the total is unknown, the
    // counted form with the current file's row once it is known.
    void drawsTheState()
    {
        QWidget window;
        window.resize(1200, 800);
        window.setStyleSheet(QStringLiteral("background: white;"));
        auto *overlay = new TavloTaskOverlay(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A new overlay starts hidden until a visible state arrives.
        QVERIFY(overlay->isHidden());

        PcTaskOverlayState state;
        state.visible = true;
        state.title = QStringLiteral("PC 자동 처리 중");
        state.done = 3;
        overlay->setState(state);
        QVERIFY(overlay->isVisible());
        // A visible overlay covers the parent's whole rectangle.
        QCOMPARE(overlay->geometry(), window.rect());
        QCOMPARE(labelText(*overlay, "taskOverlayTitle"), QStringLiteral("PC 자동 처리 중"));
        QCOMPARE(labelText(*overlay, "taskOverlayHint"), QStringLiteral("창을 닫지 말고 작업이 끝날 때까지 기다려 주세요."));
        QCOMPARE(labelText(*overlay, "taskOverlayMessage"), QStringLiteral("작업을 준비하고 있어요."));
        QCOMPARE(labelText(*overlay, "taskOverlayCount"), QStringLiteral("3개 확인"));
        QCOMPARE(labelText(*overlay, "taskOverlayPercent"), QStringLiteral("분석 중"));
        auto *bar = overlay->findChild<QProgressBar *>(QStringLiteral("taskOverlayBar"));
        // Maximum 0 puts QProgressBar into its busy form, used while the total is unknown.
        QCOMPARE(bar->maximum(), 0);
        QVERIFY(overlay->findChild<QWidget *>(QStringLiteral("taskOverlayStageLabel"))->isHidden() ||
                !overlay->findChild<QWidget *>(QStringLiteral("taskOverlayStageLabel"))->isVisible());
        // Without a stop callback the stop button stays hidden.
        QVERIFY(!overlay->findChild<QPushButton *>(QStringLiteral("taskOverlayStop"))->isVisible());

        state.done = 2;
        state.total = 5;
        state.message = QStringLiteral("2 / 5 압축 중\nclip.mp4");
        state.stage = QStringLiteral("현재 파일 압축");
        state.progress = 0.456;
        int stops = 0;
        // The extra arguments are an icon, the stop button label and the callback run on click.
        overlay->setState(state, QStringLiteral("☁"), QStringLiteral("작업 중지"), [&stops] { ++stops; });
        QCOMPARE(labelText(*overlay, "taskOverlayCount"), QStringLiteral("2 / 5"));
        QCOMPARE(labelText(*overlay, "taskOverlayPercent"), QStringLiteral("40%"));
        QCOMPARE(labelText(*overlay, "taskOverlayStageLabel"), QStringLiteral("현재 파일 압축"));
        QCOMPARE(labelText(*overlay, "taskOverlayStagePercent"), QStringLiteral("46%"));
        QCOMPARE(bar->maximum(), 1000);
        // The overlay's main bar uses done / total alone, 2 / 5 = 400, without adding stage
        // progress; the compact card blends both and would show 491.
        QCOMPARE(bar->value(), 400);
        QCOMPARE(overlay->findChild<QProgressBar *>(QStringLiteral("taskOverlayStageBar"))->value(), 456);
        QVERIFY(overlay->findChild<QWidget *>(QStringLiteral("taskOverlayStageLabel"))->isVisible());

        auto *card = overlay->findChild<QFrame *>(QStringLiteral("taskOverlayCard"));
        // The card is capped at kMaxCardWidth yet stays wider than 300, and is centred within 2
        // pixels.
        QVERIFY(card->width() <= TavloTaskOverlay::kMaxCardWidth);
        QVERIFY(card->width() > 300);
        QVERIFY(qAbs(card->geometry().center().x() - window.width() / 2) <= 2);

        auto *stop = overlay->findChild<QPushButton *>(QStringLiteral("taskOverlayStop"));
        QVERIFY(stop->isVisible());
        // endsWith is used because the label may carry a prefix before the given text.
        QVERIFY(stop->text().endsWith(QStringLiteral("작업 중지")));
        QTest::mouseClick(stop, Qt::LeftButton);
        QCOMPARE(stops, 1);

        // Black at 46 % over the white window.
        const QImage shot = window.grab().toImage();
        // Black at 46 % over white gives 255 × 0.54 ≈ 138 in each channel at a corner outside the
        // card.
        const QColor corner = shot.pixelColor(4, 4);
        QVERIFY2(qAbs(corner.red() - 138) <= 2 && qAbs(corner.green() - 138) <= 2,
                 qPrintable(QStringLiteral("dimmed corner is %1").arg(corner.name())));

        // Hangul has glyphs in the card's fonts.
        const auto *message = overlay->findChild<QLabel *>(QStringLiteral("taskOverlayHint"));
        QVERIFY(!hangulWithoutGlyph(*message));
        QVERIFY(window.grab().save(screenshotDir() + QStringLiteral("task_overlay.png")));

        // Sending a state with visible false hides the overlay again.
        state.visible = false;
        overlay->setState(state);
        QVERIFY(!overlay->isVisible());
    }

    // setParams is a second way in; after the window shrinks, the overlay resizes with it and the
    // card keeps at least 40 pixels of total side room.
    void followsTheWindowSize()
    {
        QWidget window;
        window.resize(900, 600);
        auto *overlay = new TavloTaskOverlay(&window);
        TavloTaskOverlay::Params params;
        params.visible = true;
        overlay->setParams(params);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(500, 400);
        // QTRY is needed because the overlay follows the parent's resize only after the event is
        // delivered.
        QTRY_COMPARE(overlay->geometry(), QRect(0, 0, 500, 400));
        auto *card = overlay->findChild<QFrame *>(QStringLiteral("taskOverlayCard"));
        QTRY_VERIFY(card->width() <= 500 - 40);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The theme is applied before the test runs so labels use the app's fonts, which the glyph
    // check depends on.
    TavloTheme::apply(app);
    TestTavloTaskOverlay test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_tavlo_task_overlay.moc"
