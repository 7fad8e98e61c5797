/*
 * Drives the backup page offscreen against the real controller and the local cloud, with the
 * folder picker and the confirmation dialog answered by hooks instead of real windows.
 * initTestCase installs hooks that record every picker title and every question with its buttons,
 * and reply with m_folderAnswer and m_dialogAnswer. init gives each test a new family and resets
 * those answers, so rows and records never carry over between tests. Each test builds a shown page
 * with page(), clicks buttons found by object name, and checks labels, the task overlay and saved
 * screenshots. The run tests block on the controller's runFinished signal.
 */
#include "backup/backup_controller.h"
#include "backup/backup_tab.h"
#include "ui/tavlo_dialogs.h"
#include "ui/tavlo_folder_chooser.h"
#include "ui/tavlo_theme.h"
#include "workspace/tavlo_task_overlay.h"

#include "backup_test_support.h"
#include "gui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using BackendTestSupport::await;
using GuiTestSupport::hangulWithoutGlyph;
using GuiTestSupport::labelText;
using GuiTestSupport::screenshotDir;

// The backup page over the real controller and the local cloud, offscreen.
class TestBackupTab : public QObject
{
    Q_OBJECT

    LocalCloudFixture m_cloud;
    // Titles the picker hook was called with, in call order; a cancelled pick is recorded too.
    std::unique_ptr<BackupCloudFamily> m_family;
    QStringList m_folderTitles;
    // When unset, the picker hook answers nullopt, which the page treats as a cancelled pick; when
    // set, the hook answers a one-element list.
    std::optional<QString> m_folderAnswer;
    // One entry per dialog hook call, holding its title and its button labels.
    QList<QPair<QString, QStringList>> m_questions;
    // The button text the dialog hook gives back; init clears it before every test.
    QString m_dialogAnswer;

    // A new page for the current family, sized 900 x 820 and shown, so that isVisible checks and
    // grab() give real results; the caller owns it and it is destroyed at the end of the test.
    std::unique_ptr<BackupTab> page()
    {
        auto made = std::make_unique<BackupTab>(m_family->client(), m_cloud.workerUrl(), m_family->familyId());
        made->resize(900, 820);
        made->show();
        return made;
    }

    // Looks the button up by object name; findChild gives null when no child has that name, so a
    // renamed button makes the test crash rather than fail.
    static QPushButton *buttonOf(QWidget &root, const char *name)
    {
        return root.findChild<QPushButton *>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase()
    {
        // Set application-wide before any page exists, so the glyph check and the screenshots use
        // the theme font.
        qApp->setFont(TavloTheme::baseFont());
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
        m_family = std::make_unique<BackupCloudFamily>(m_cloud);
        // The lambdas capture this, so they may only run while this test object lives;
        // cleanupTestCase removes them.
        TavloFolderChooser::setAnswerHook([this](const QString &title) -> std::optional<QStringList> {
            m_folderTitles << title;
            if (!m_folderAnswer)
                return std::nullopt;
            return QStringList{*m_folderAnswer};
        });
        TavloDialogs::setAnswerHook([this](const QString &title, const QStringList &buttons) -> std::optional<QString> {
            m_questions.append({title, buttons});
            return m_dialogAnswer;
        });
    }

    void cleanupTestCase()
    {
        TavloFolderChooser::setAnswerHook({});
        TavloDialogs::setAnswerHook({});
    }

    // A new family per test keeps earlier rows out of the totals, such as "전체 3개" in the running
    // test.
    void init()
    {
        m_family->newFamily();
        m_folderTitles.clear();
        m_questions.clear();
        m_folderAnswer.reset();
        m_dialogAnswer.clear();
    }

    void startWithoutFolderAsksForOneFirst()
    {
        auto tab = page();
        QCOMPARE(labelText(*tab, "backupStatus"), QStringLiteral("저장할 PC 또는 NAS 폴더를 선택해 주세요."));
        QCOMPARE(labelText(*tab, "backupPath"), QStringLiteral("아직 저장 폴더를 선택하지 않았어요."));
        QCOMPARE(buttonOf(*tab, "backupStartButton")->text(), QStringLiteral("진짜 원본 백업 시작"));
        QVERIFY(buttonOf(*tab, "backupKind_original")->isChecked());
        QVERIFY(!hangulWithoutGlyph(*tab->findChild<QLabel *>(QStringLiteral("backupStatus"))));
        QVERIFY(tab->grab().save(screenshotDir() + QStringLiteral("backup_no_folder.png")));

        // Cancelling the picker starts nothing.
        QTest::mouseClick(buttonOf(*tab, "backupStartButton"), Qt::LeftButton);
        // The start button asks for a folder first when none is chosen; with no answer it stops
        // there, before any confirmation.
        QCOMPARE(m_folderTitles, QStringList{QStringLiteral("TA:VLO 백업 파일을 저장할 폴더를 선택해 주세요.")});
        QVERIFY(m_questions.isEmpty());
        QVERIFY(!tab->controller().running());

        // A folder, then the confirmation: declining starts nothing either.
        QTemporaryDir folder;
        // The answer is padded with spaces; backupPath showing the bare folder.path() shows the
        // page trims the picked path.
        m_folderAnswer = QStringLiteral("  ") + folder.path() + QStringLiteral(" ");
        QTest::mouseClick(buttonOf(*tab, "backupStartButton"), Qt::LeftButton);
        QCOMPARE(labelText(*tab, "backupPath"), folder.path());
        QCOMPARE(m_questions.size(), 1);
        QCOMPARE(m_questions.at(0).first, QStringLiteral("진짜 원본 전체 백업"));
        QCOMPARE(m_questions.at(0).second, (QStringList{QStringLiteral("취소"), QStringLiteral("백업 시작")}));
        QCOMPARE(BackupTab::confirmationText(BackupKind::original),
                 QStringLiteral("휴대폰에서 올라온 손대지 않은 진짜 원본을 내려받고 검증 완료 도장을 남깁니다.\n\n"
                                "선택한 폴더의 패밀리 폴더 안에 파일을 모아서 내려받고, 다운로드가 끝난 뒤 파일 크기도 "
                                "확인합니다.\n\n검증이 끝난 원본만 나중에 R2 삭제 버튼의 대상이 됩니다."));
        // Only the original kind's confirmation mentions R2 deletion; the compressed kind's text
        // must not.
        QVERIFY(!BackupTab::confirmationText(BackupKind::compressed).contains(QStringLiteral("R2 삭제")));
        QVERIFY(!tab->controller().running());
        QCOMPARE(labelText(*tab, "backupStatus"), QStringLiteral("저장 위치가 선택됐어요."));
    }

    void kindsAndScreens()
    {
        auto tab = page();
        QTemporaryDir folder;
        m_folderAnswer = folder.path();
        // The header pick button sets the folder without starting a run or asking a question.
        QTest::mouseClick(buttonOf(*tab, "backupHeaderPick"), Qt::LeftButton);
        QTest::mouseClick(buttonOf(*tab, "backupKind_compressed"), Qt::LeftButton);
        QVERIFY(buttonOf(*tab, "backupKind_compressed")->isChecked());
        QVERIFY(!buttonOf(*tab, "backupKind_original")->isChecked());
        QCOMPARE(labelText(*tab, "backupStatus"), QStringLiteral("압축본 백업을 준비했어요."));
        QCOMPARE(buttonOf(*tab, "backupStartButton")->text(), QStringLiteral("압축본 백업 시작"));
        QVERIFY(tab->grab().save(screenshotDir() + QStringLiteral("backup_folder_compressed.png")));
        QTest::mouseClick(buttonOf(*tab, "backupKind_original"), Qt::LeftButton);
        QCOMPARE(labelText(*tab, "backupStatus"), QStringLiteral("진짜 원본 백업을 준비했어요."));
        QVERIFY(tab->grab().save(screenshotDir() + QStringLiteral("backup_folder_original.png")));

        // QTRY waits for the relayout after the resize, which does not happen synchronously.
        tab->resize(420, 760);
        QTRY_VERIFY(tab->findChild<QFrame *>(QStringLiteral("backupMainCard"))->width() <= 420);
        QVERIFY(tab->grab().save(screenshotDir() + QStringLiteral("backup_narrow.png")));
    }

    void runningShowsTheOverlayAndStops()
    {
        // Three originals of 3,000,000 bytes, taken in 2020, 2021 and 2022.
        for (int i = 0; i < 3; ++i)
            m_family->addOriginal(QStringLiteral("clip%1.mov").arg(i), 3000000, QStringLiteral("202%1-01-01T00:00:00Z").arg(i));
        auto tab = page();
        QTemporaryDir folder;
        m_folderAnswer = folder.path();
        m_dialogAnswer = QStringLiteral("백업 시작");
        BackupController &controller = tab->controller();
        auto *overlay = tab->findChild<TavloTaskOverlay *>();
        bool checked = false;
        // Runs its checks once, on the first change while a file is partly downloaded, so the
        // overlay is seen mid-run and stop is pressed during a file.
        connect(&controller, &BackupController::changed, tab.get(), [&] {
            if (checked || !controller.running() || controller.fileProgress() <= 0.0)
                return;
            checked = true;
            QVERIFY(overlay->isVisible());
            QCOMPARE(overlay->params().title, QStringLiteral("진짜 원본 백업 중"));
            QCOMPARE(overlay->params().stageLabel.value_or(QString()), QStringLiteral("현재 파일 다운로드"));
            QCOMPARE(overlay->params().stopLabel.value_or(QString()), QStringLiteral("현재 파일 후 백업 중단"));
            QCOMPARE(overlay->params().icon, QStringLiteral("⬇"));
            QVERIFY(!buttonOf(*tab, "backupStartButton")->isEnabled());
            QVERIFY(!buttonOf(*tab, "backupKind_compressed")->isEnabled());
            QCOMPARE(buttonOf(*tab, "backupLeftButton")->text(), QStringLiteral("백업 중단"));
            QVERIFY(tab->findChild<QProgressBar *>(QStringLiteral("backupFileBar"))->isVisible());
            QVERIFY(tab->grab().save(screenshotDir() + QStringLiteral("backup_running.png")));
            QTest::mouseClick(overlay->findChild<QPushButton *>(QStringLiteral("taskOverlayStop")), Qt::LeftButton);
            QCOMPARE(overlay->params().stopLabel.value_or(QString()), QStringLiteral("중단 요청됨"));
            // After the stop click the overlay drops its stop handler, so a second click cannot
            // request the stop again.
            QVERIFY(!overlay->params().onStop);
        });
        QSignalSpy finished(&controller, &BackupController::runFinished);
        QTest::mouseClick(buttonOf(*tab, "backupStartButton"), Qt::LeftButton);
        QVERIFY(finished.wait(120000));
        QVERIFY(checked);
        QCOMPARE(labelText(*tab, "backupStatus"), QStringLiteral("백업을 중단했어요."));
        // Stop takes effect after the current file, so of the 3 items only the one being
        // downloaded when stop was pressed counts as done.
        QCOMPARE(labelText(*tab, "backupDone"), QStringLiteral("완료 1개"));
        QCOMPARE(labelText(*tab, "backupTotal"), QStringLiteral("전체 3개"));
        QVERIFY(!overlay->isVisible());
        QVERIFY(!tab->findChild<QProgressBar *>(QStringLiteral("backupFileBar"))->isVisible());
        QCOMPARE(buttonOf(*tab, "backupLeftButton")->text(), QStringLiteral("저장 폴더 선택"));
    }

    void finishedWithFailures()
    {
        m_family->addOriginal(QStringLiteral("ok.mov"), 1000, QStringLiteral("2020-01-01T00:00:00Z"));
        // This row claims an uploaded original under a key for which no object was stored, so its
        // download fails while ok.mov succeeds.
        m_family->insertRow({{QStringLiteral("original_raw_key"), m_family->familyId() + QStringLiteral("/none/lost.mov")},
                             {QStringLiteral("original_raw_uploaded"), true},
                             {QStringLiteral("taken_at"), QStringLiteral("2021-01-01T00:00:00Z")}});
        auto tab = page();
        QTemporaryDir folder;
        m_folderAnswer = folder.path();
        m_dialogAnswer = QStringLiteral("백업 시작");
        QSignalSpy finished(&tab->controller(), &BackupController::runFinished);
        QTest::mouseClick(buttonOf(*tab, "backupStartButton"), Qt::LeftButton);
        QVERIFY(finished.wait(60000));
        QCOMPARE(labelText(*tab, "backupStatus"), QStringLiteral("진짜 원본 백업과 파일 크기 검증이 완료됐어요."));
        QCOMPARE(labelText(*tab, "backupDone"), QStringLiteral("완료 1개"));
        QCOMPARE(labelText(*tab, "backupFailed"), QStringLiteral("실패 1개"));
        // The overall bar reaches 1000 though one file failed, so a failed file still counts as
        // processed.
        QCOMPARE(tab->findChild<QProgressBar *>(QStringLiteral("backupOverallBar"))->value(), 1000);
        QVERIFY(tab->grab().save(screenshotDir() + QStringLiteral("backup_finished_failures.png")));
    }
};

QTEST_MAIN(TestBackupTab)
#include "test_backup_tab.moc"
