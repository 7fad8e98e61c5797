/*
 * Drives PcMediaOrganizerController and PcOrganizerRegistry in one process against real temporary
 * folders, with no backend client, so items count as uploaded only when a test injects them.
 * DiskFixture builds a fixed tree with a symlinked folder, a dangling link, a 0-byte video and a
 * text-only folder. Scene adds a controller with thumbnails off whose toasts ToastLog records.
 * Asynchronous controller calls return awaitables that TestAwait::await runs to completion.
 * Several tests start two of them before awaiting either, to check that generations, removal,
 * clearing, close and destruction keep a stale scan from publishing.
 */
#include "organizer/pc_media_organizer_controller.h"
#include "organizer/pc_organizer_registry.h"

#include "core/pc_error.h"
#include "core/pc_log.h"

#include "organizer_test_support.h"
#include "test_await.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using OrganizerTestSupport::ToastLog;
using OrganizerTestSupport::writeFile;
using TestAwait::await;

namespace {

// Toast texts compared exactly. The first is also the command-line add error; each is matched by
// value.
const QString kNoVideoFolder = QStringLiteral("등록할 영상 폴더를 찾지 못했어요.");
const QString kAlready = QStringLiteral("이미 등록된 영상 폴더예요.");

// Keeps item order, so comparing against a list also checks the controller's ordering.
QStringList fileNames(const QList<PcOrganizerItem> &items)
{
    QStringList names;
    for (const PcOrganizerItem &item : items)
        names << item.fileName();
    return names;
}

// Creates the parent folders first, so a registry can be written into a registry folder that does
// not exist yet. The file is closed and flushed when it leaves scope.
void writeRegistry(const QString &path, const QJsonObject &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(content).toJson());
}

} // namespace

// Registered folders, the walk below a parent, scans with their generations, selection and
// deletion, on real folders (no cloud: nothing counts as uploaded unless a test says so).
class TestOrganizerFolders : public QObject
{
    Q_OBJECT

private:
    TestEnvironment m_environment;

    // root/a/x: clip1.mp4 + notes.txt; root/a/y: CLIP2.MKV; root/b: c.mov + empty.mp4 (0 bytes);
    // root/texts: readme.txt; root/link → root/b; root/b/dangling → nowhere; root/a has no video itself.
    struct DiskFixture
    {
        // Removed with the fixture, so each test gets its own tree.
        QTemporaryDir dir;
        QString root, x, y, b, texts, link;
        DiskFixture()
        {
            root = dir.filePath(QStringLiteral("root"));
            x = root + QStringLiteral("/a/x");
            y = root + QStringLiteral("/a/y");
            b = root + QStringLiteral("/b");
            texts = root + QStringLiteral("/texts");
            link = root + QStringLiteral("/link");
            writeFile(x + QStringLiteral("/clip1.mp4"), 100, 1'700'000'000'000);
            writeFile(x + QStringLiteral("/notes.txt"), 10);
            writeFile(y + QStringLiteral("/CLIP2.MKV"), 200, 1'700'000'100'000);
            writeFile(b + QStringLiteral("/c.mov"), 300, 1'700'000'200'000);
            writeFile(b + QStringLiteral("/empty.mp4"), 0);
            writeFile(texts + QStringLiteral("/readme.txt"), 5);
            // root/link points at b. Expansion must not enter it, or b's videos would be found
            // under two paths.
            QFile::link(b, link);
            // A link to a file that does not exist, placed inside b. Scans must neither list it
            // nor fail on it.
            QFile::link(root + QStringLiteral("/gone.mp4"), b + QStringLiteral("/dangling.mp4"));
        }
    };

    // The disk fixture and a controller without thumbnails whose toasts are recorded.
    struct Scene
    {
        // Member order matters: dir is declared before controller, whose initializer uses it. On
        // destruction the controller goes before its registry folder is deleted.
        DiskFixture disk;
        QTemporaryDir dir;
        std::unique_ptr<PcMediaOrganizerController> controller = OrganizerTestSupport::makeController(dir);
        ToastLog toasts;
        Scene()
        {
            controller->setThumbnailsEnabled(false);
            toasts.attach(*controller);
        }
    };

private slots:
    // Reading trims each entry and drops blanks, the non-string 7, duplicates after trimming and
    // folders that no longer exist. The trimmed active folder is kept.
    void registryEntriesAreCleaned()
    {
        QTemporaryDir dir;
        const QString kept1 = dir.filePath(QStringLiteral("one"));
        const QString kept2 = dir.filePath(QStringLiteral("two"));
        QDir().mkpath(kept1);
        QDir().mkpath(kept2);
        const QString path = dir.filePath(QStringLiteral("folders_f.json"));
        writeRegistry(path,
                      {{"folders", QJsonArray{" " + kept1 + " ", kept1, "", "   ", dir.filePath("vanished"), 7, kept2}},
                       {"active_folder", " " + kept2 + " "}});
        const PcOrganizerRegistry::Content content = PcOrganizerRegistry::read(path);
        QCOMPARE(content.folders, (QStringList{kept1, kept2}));
        QCOMPARE(content.activeFolder, kept2);
        // Passing false skips only the existence check: vanished stays, while blanks and
        // duplicates are still dropped.
        QCOMPARE(PcOrganizerRegistry::read(path, false).folders, (QStringList{kept1, dir.filePath("vanished"), kept2}));
    }

    // Every malformed shape must read as an empty registry rather than a partial one.
    void unreadableRegistriesMeanNoFolders_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("corrupt json") << QByteArray("{\"folders\": [\"/tmp\"");
        QTest::newRow("cut in the middle") << QByteArray("{\"folders\": [\"/tmp\", \"/v");
        QTest::newRow("array instead of object") << QByteArray("[\"/tmp\"]");
        QTest::newRow("folders not a list") << QByteArray("{\"folders\": \"/tmp\"}");
        QTest::newRow("empty file") << QByteArray();
    }
    void unreadableRegistriesMeanNoFolders()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("folders_f.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QVERIFY(PcOrganizerRegistry::read(path).folders.isEmpty());
        // A registry file that does not exist reads as no folders too.
        QVERIFY(PcOrganizerRegistry::read(dir.filePath(QStringLiteral("missing.json"))).folders.isEmpty());
    }

    // Boot drops folders that no longer exist. The active folder falls back to the first one left,
    // y, and only that folder is scanned.
    void bootKeepsExistingFoldersAndFallsBackToTheFirst()
    {
        DiskFixture disk;
        QTemporaryDir dir;
        auto controller = OrganizerTestSupport::makeController(dir, nullptr, QStringLiteral("a.b c"));
        // The family id's dot and space each become an underscore in the registry file name.
        QCOMPARE(QFileInfo(controller->registryPath()).fileName(), QStringLiteral("folders_a_b_c.json"));
        writeRegistry(controller->registryPath(), {{"folders", QJsonArray{disk.root + "/deleted", disk.y, disk.x}},
                                                   {"active_folder", disk.root + "/deleted"}});
        await(controller->_bootOrganizer());
        QCOMPARE(controller->folders(), (QStringList{disk.y, disk.x}));
        QCOMPARE(controller->activeFolder(), disk.y);
        QVERIFY(controller->isScanned(disk.y));
        QVERIFY(!controller->isScanned(disk.x));
        QCOMPARE(fileNames(controller->activeItems()), QStringList{"CLIP2.MKV"});

        // A stored active folder that still exists is kept.
        auto second = OrganizerTestSupport::makeController(dir, nullptr, QStringLiteral("a.b c"));
        writeRegistry(second->registryPath(), {{"folders", QJsonArray{disk.y, disk.x}}, {"active_folder", disk.x}});
        await(second->_bootOrganizer());
        QCOMPARE(second->activeFolder(), disk.x);
    }

    void expandingFindsOnlyFoldersWithTheirOwnVideos()
    {
        DiskFixture disk;
        QTemporaryDir dir;
        auto controller = OrganizerTestSupport::makeController(dir);
        // Captures log lines for as long as it is in scope.
        PcLog::Capture log;
        // The symlinked folder and the dangling link are never followed; root/a has no video of its own.
        QCOMPARE(await(controller->_expandToVideoFolders(disk.root)), (QStringList{disk.x, disk.y, disk.b}));
        // The log counts six folders checked: root, a, x, y, b and texts. The link is not entered.
        // The elapsed time ends the line, so only the prefix is matched.
        QVERIFY(log.contains(QStringLiteral("[ORGANIZER] 하위 폴더 탐색 완료 · 루트: ") + disk.root +
                             QStringLiteral(" · 확인 폴더: 6개 · 영상 폴더: 3개 · 소요: ")));
        // A missing root expands to nothing instead of failing.
        QVERIFY(await(controller->_expandToVideoFolders(disk.root + QStringLiteral("/missing"))).isEmpty());
        // b qualifies through c.mov; root/a holds only folders, and texts holds only text.
        QVERIFY(PcMediaOrganizerController::_directoryContainsVideoDirectly(disk.b));
        QVERIFY(!PcMediaOrganizerController::_directoryContainsVideoDirectly(disk.texts));
        QVERIFY(!PcMediaOrganizerController::_directoryContainsVideoDirectly(disk.root + QStringLiteral("/a")));
    }

    void droppingRegistersVideoFoldersWithTheirToasts()
    {
        Scene scene;
        auto &[disk, dir, controller, toasts] = scene;
        PcLog::Capture log;

        // dropPaths must clear the dragging flag itself.
        controller->setDragging(true);
        await(controller->dropPaths(
            {QStringLiteral(" ") + disk.root + QStringLiteral(" "), QString(), disk.root + "/nothing"}));
        QVERIFY(!controller->dragging());
        // The first six log lines are a banner of 32 '=' characters, the count including the empty
        // path, each raw untrimmed path, and the closing banner.
        QCOMPARE(log.lines().mid(0, 6),
                 (QStringList{QString(32, '='), "DROP COUNT: 3", "DROP PATH:  " + disk.root + " ",
                              "DROP PATH: ", "DROP PATH: " + disk.root + "/nothing", QString(32, '=')}));
        // Registration trims the paths, skips the empty and missing ones, and expands root in walk
        // order. The first new folder becomes active and is scanned.
        QCOMPARE(controller->folders(), (QStringList{disk.x, disk.y, disk.b}));
        QCOMPARE(controller->activeFolder(), disk.x);
        // Success toasts last 2000 ms.
        QCOMPARE(toasts.shown.last(), qMakePair(QStringLiteral("영상 폴더 3개를 등록했어요."), 2000));
        QVERIFY(controller->isScanned(disk.x));
        QCOMPARE(fileNames(controller->activeItems()), QStringList{"clip1.mp4"});

        // The registry holds the list and the active folder.
        const PcOrganizerRegistry::Content saved = PcOrganizerRegistry::read(controller->registryPath());
        QCOMPARE(saved.folders, controller->folders());
        QCOMPARE(saved.activeFolder, disk.x);

        // A dropped video stands for its folder, which is registered already: it becomes active.
        await(controller->_addDroppedFolders({disk.b + QStringLiteral("/c.mov")}));
        QCOMPARE(toasts.shown.last(), qMakePair(kAlready, 2000));
        QCOMPARE(controller->activeFolder(), disk.b);
        // A 0-byte video and the dangling link are not items.
        QCOMPARE(fileNames(controller->activeItems()), QStringList{"c.mov"});

        // A text file and a folder of texts register nothing.
        const int before = int(toasts.shown.size());
        await(controller->_addDroppedFolders({disk.x + QStringLiteral("/notes.txt")}));
        // One drop registering nothing gives one toast, even with two paths. The link to b does
        // not count, because links are not followed.
        await(controller->_addDroppedFolders({disk.texts, disk.link}));
        QCOMPARE(toasts.texts().mid(before), (QStringList{kNoVideoFolder, kNoVideoFolder}));
        // Failure toasts last 4000 ms, twice as long as success toasts.
        QCOMPARE(toasts.shown.last().second, 4000);
        // Neither failed drop changed the three registered folders.
        QCOMPARE(controller->folders().size(), 3);
    }

    void pickingExpandsTheChosenParents()
    {
        Scene scene;
        auto &[disk, dir, controller, toasts] = scene;
        PcLog::Capture log;
        // QVERIFY returns from the function it is in, so it sits in a void lambda. The picker
        // itself must return an optional.
        controller->setFolderPicker([&] {
            // The chooser is open while it answers.
            [&] { QVERIFY(controller->picking()); }();
            // root/a expands to x and y, the blank entry is skipped, and the second x is a
            // duplicate. That leaves three candidates.
            return std::optional<QStringList>(QStringList{disk.root + "/a", " ", disk.b, disk.root + "/a/x"});
        });
        await(controller->_pickFolder());
        QVERIFY(!controller->picking());
        QCOMPARE(controller->folders(), (QStringList{disk.x, disk.y, disk.b}));
        // The elapsed time ends each log line, so the lines are matched by prefix.
        QVERIFY(log.contains(QStringLiteral("[ORGANIZER] 선택창 종료 · 선택 경로: 4개 · 소요: ")));
        QVERIFY(log.contains(QStringLiteral("[ORGANIZER] 전체 하위 폴더 분리 완료 · 등록 후보: 3개 · 소요: ")));
        QVERIFY(log.contains(QStringLiteral("[ORGANIZER] 폴더 추가 전체 완료 · 총 소요: ")));

        // An empty optional means the chooser was cancelled; no toast follows.
        controller->setFolderPicker([] { return std::optional<QStringList>(); });
        const int before = int(toasts.shown.size());
        await(controller->_pickFolder());
        QCOMPARE(toasts.shown.size(), before);

        // An exception from the picker becomes a toast carrying its message, and picking is reset.
        controller->setFolderPicker([]() -> std::optional<QStringList> { throw PcError(QStringLiteral("no portal")); });
        await(controller->_pickFolder());
        QCOMPARE(toasts.last(), QStringLiteral("폴더 선택창을 열지 못했어요: no portal"));
        QVERIFY(!controller->picking());
    }

    // A failed registry save must not undo what was registered in memory.
    void unwritableRegistryIsIgnored()
    {
        Scene scene;
        auto &[disk, dir, controller, toasts] = scene;
        // The registry folder's place is taken by a file: every save fails.
        writeFile(dir.filePath(QStringLiteral("registry")), 3);
        await(controller->_registerFolders({disk.b}));
        QCOMPARE(controller->folders(), QStringList{disk.b});
        QCOMPARE(fileNames(controller->activeItems()), QStringList{"c.mov"});
        // The blocking file is left as it was and not replaced.
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("registry"))).isFile());
    }

    void switchingAndRemovingFolders()
    {
        Scene scene;
        auto &[disk, dir, controller, toasts] = scene;
        // The first folder of a registration becomes active.
        await(controller->_registerFolders({disk.x, disk.y, disk.b}));
        QCOMPARE(controller->activeFolder(), disk.x);
        // Activation scans b; y was never active and stays unscanned.
        await(controller->_activateFolder(disk.b));
        QVERIFY(controller->isScanned(disk.b));
        QVERIFY(!controller->isScanned(disk.y));
        // Selection spans folders: one file in x and one in b.
        controller->_toggleItem(disk.x + QStringLiteral("/clip1.mp4"));
        controller->_toggleItem(disk.b + QStringLiteral("/c.mov"));

        // Removing the active folder makes the first remaining one active and scans it.
        await(controller->_removeFolder(disk.b));
        QCOMPARE(controller->folders(), (QStringList{disk.x, disk.y}));
        QCOMPARE(controller->activeFolder(), disk.x);
        QCOMPARE(controller->itemCount(disk.b), 0);
        QCOMPARE(controller->selection(), QSet<QString>{disk.x + QStringLiteral("/clip1.mp4")});
        QCOMPARE(PcOrganizerRegistry::read(controller->registryPath()).folders, controller->folders());

        await(controller->_removeFolder(disk.x));
        QCOMPARE(controller->activeFolder(), disk.y);
        QVERIFY(controller->isScanned(disk.y));
        QCOMPARE(fileNames(controller->activeItems()), QStringList{"CLIP2.MKV"});
        // root was never registered, so removing it changes nothing.
        await(controller->_removeFolder(disk.root));
        QCOMPARE(controller->folders(), QStringList{disk.y});
        // Removing the last folder leaves no active folder and no items.
        await(controller->_removeFolder(disk.y));
        QVERIFY(controller->activeFolder().isEmpty());
        QVERIFY(controller->items().isEmpty());
    }

    // The folder disappears after registration, so the rescan fails.
    void scanningAVanishedFolderFails()
    {
        Scene scene;
        auto &[disk, dir, controller, toasts] = scene;
        await(controller->_registerFolders({disk.b}));
        QVERIFY(QDir(disk.b).removeRecursively());
        await(controller->_rescanActiveFolder());
        // Scan failures last 5000 ms, longer than other toasts.
        QCOMPARE(toasts.shown.last(),
                 qMakePair(QStringLiteral("폴더 불러오기 실패: 선택한 폴더를 찾지 못했어요."), 5000));
        // A failed scan leaves the folder neither scanning nor scanned, and lists none of its
        // items.
        QVERIFY(!controller->isScanning(disk.b));
        QVERIFY(!controller->isScanned(disk.b));
        QVERIFY(controller->activeItems().isEmpty());
    }

    // Two scans of one folder overlap; only the newer generation may publish items.
    void anOverriddenScanNeverPublishes()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("many"));
        // Names are zero-padded, v0000 to v2999. Sizes run from 1 to 7, so no file is skipped as
        // 0-byte. Each file is one second newer than the one before.
        for (int i = 0; i < 3000; ++i)
            writeFile(folder + QStringLiteral("/v%1.mp4").arg(i, 4, 10, QLatin1Char('0')), 1 + i % 7,
                      1'600'000'000'000 + i * 1000);
        auto controller = OrganizerTestSupport::makeController(dir);
        controller->setThumbnailsEnabled(false);
        QList<int> published;
        QList<QPair<QString, bool>> ends;
        connect(controller.get(), &PcMediaOrganizerController::itemsPublished, this,
                [&] { published.append(controller->itemCount(folder)); });
        connect(controller.get(), &PcMediaOrganizerController::scanFinished, this, [&](const QString &path, bool ok) {
            ends.append({path, ok});
        });

        // Starting a scan raises the folder's generation to 1. The second scan raises it to 2,
        // which makes the first one stale.
        auto older = controller->_scanFolder(folder);
        QCOMPARE(controller->scanGeneration(folder), 1);
        auto newer = controller->_scanFolder(folder, true);
        QCOMPARE(controller->scanGeneration(folder), 2);
        // The newer scan is awaited first, then the stale one.
        await(std::move(newer));
        await(std::move(older));

        // Only the newer scan published: the emptied folder, after 8 items and then each time the
        // count doubled, the final list.
        QList<int> expected{0};
        // With 3000 items: 0, 8, 16, 32, 64, 128, 256, 512, 1024 and 2048, then 3000. 4096 exceeds
        // the count, so the loop stops before it.
        for (int n = 8; n <= 3000; n *= 2)
            expected.append(n);
        expected.append(3000);
        QCOMPARE(published, expected);
        // The completion order is not fixed, so the ends are sorted. false sorts before true: the
        // stale scan failed and the newer one succeeded.
        std::sort(ends.begin(), ends.end());
        QCOMPARE(ends, (QList<QPair<QString, bool>>{{folder, false}, {folder, true}}));
        QCOMPARE(controller->itemCount(folder), 3000);
        QVERIFY(controller->isScanned(folder));
        QVERIFY(!controller->isScanning(folder));
        const QList<PcOrganizerItem> items = controller->items();
        const QStringList names = fileNames(items);
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 3000);
        // v2999 has the latest modified time, so it comes first.
        QCOMPARE(items.first().fileName(), QStringLiteral("v2999.mp4"));
    }

    // Clearing during a scan must end that scan as failed and leave nothing registered, listed or
    // scanning.
    void clearingMidScanStopsIt()
    {
        Scene scene;
        auto &[disk, dir, controller, toasts] = scene;
        await(controller->_registerFolders({disk.x, disk.b}));
        QSignalSpy ends(controller.get(), &PcMediaOrganizerController::scanFinished);
        // Not awaited yet, so b is still being scanned when the clear runs.
        auto scanning = controller->_activateFolder(disk.b);
        QVERIFY(controller->isScanning(disk.b));
        controller->_clearRegisteredFolders();
        QCOMPARE(toasts.last(), QStringLiteral("등록 폴더 목록을 모두 초기화했어요. PC 영상 파일은 그대로예요."));
        await(std::move(scanning));
        // Exactly one scanFinished, and it reports failure.
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends.at(0).at(1).toBool(), false);
        QVERIFY(controller->folders().isEmpty());
        QVERIFY(controller->items().isEmpty());
        QVERIFY(controller->scannedFolders().isEmpty());
        QVERIFY(controller->scanningFolders().isEmpty());
        QVERIFY(controller->activeFolder().isEmpty());
        QVERIFY(PcOrganizerRegistry::read(controller->registryPath()).folders.isEmpty());
        // Files on disk stay.
        QVERIFY(QFileInfo::exists(disk.b + QStringLiteral("/c.mov")));
        // Clearing nothing shows nothing.
        const int before = int(toasts.shown.size());
        // With nothing registered, clearing shows no toast.
        controller->_clearRegisteredFolders();
        QCOMPARE(toasts.shown.size(), before);
    }

    // The removal is awaited before the scan it interrupts, so the stale scan finishes last. It
    // still must not add b's items.
    void removingAFolderMidScanKeepsItsItemsOut()
    {
        Scene scene;
        auto &[disk, dir, controller, toasts] = scene;
        await(controller->_registerFolders({disk.x, disk.b}));
        auto scanning = controller->_activateFolder(disk.b);
        auto removing = controller->_removeFolder(disk.b);
        await(std::move(removing));
        await(std::move(scanning));
        QCOMPARE(controller->itemCount(disk.b), 0);
        QVERIFY(!controller->isScanned(disk.b));
        QCOMPARE(controller->activeFolder(), disk.x);
    }

    // close() before the scan finishes must keep its items from being published.
    void closingOrDeletingThePageMidScanTouchesNothing()
    {
        Scene scene;
        auto &[disk, dir, controller, toasts] = scene;
        QSignalSpy published(controller.get(), &PcMediaOrganizerController::itemsPublished);
        auto registering = controller->_registerFolders({disk.b});
        controller->close();
        await(std::move(registering));
        QVERIFY(controller->items().isEmpty());
        QVERIFY(published.isEmpty());

        // The controller is destroyed while its scan is still pending. Awaiting the orphaned scan
        // must still complete.
        auto second = OrganizerTestSupport::makeController(dir);
        auto scanning = second->_registerFolders({disk.x});
        second.reset();
        await(std::move(scanning));
    }

    // Selection spans folders; only files still on disk are returned.
    void selectionAcrossFoldersAndTheResult()
    {
        Scene scene;
        auto &[disk, dir, controller, toasts] = scene;
        QSignalSpy finished(controller.get(), &PcMediaOrganizerController::finished);
        // Two more videos in b, both newer than c.mov.
        writeFile(disk.b + QStringLiteral("/d.mp4"), 400, 1'700'000'300'000);
        writeFile(disk.b + QStringLiteral("/e.mp4"), 500, 1'700'000'400'000);
        await(controller->_registerFolders({disk.x, disk.b}));
        controller->_toggleItem(disk.x + QStringLiteral("/clip1.mp4"));
        await(controller->_activateFolder(disk.b));
        // The selection in x survives switching the active folder to b.
        QCOMPARE(controller->selectedNewCount(), 1);
        // Selects c, d and e in b; empty.mp4 is not an item. With clip1 the count is 4.
        controller->_selectAllVisibleNewFiles();
        QCOMPARE(controller->selectionCount(), 4);
        // Toggling d off leaves 3 selected new files.
        controller->_toggleItem(disk.b + QStringLiteral("/d.mp4"));
        QCOMPARE(controller->selectedNewCount(), 3);

        // A selected file removed behind the page's back is not returned.
        QVERIFY(QFile::remove(disk.b + QStringLiteral("/c.mov")));
        // true is passed through as processNow.
        const std::optional<PcMediaOrganizerResult> result = controller->_returnSelectedFiles(true);
        QVERIFY(result);
        // Item order: every folder's items, newest first.
        QCOMPARE(result->files, (QStringList{disk.b + "/e.mp4", disk.x + "/clip1.mp4"}));
        QVERIFY(result->processNow);
        QCOMPARE(finished.size(), 1);
        // The finished signal carries a result equal to the one returned.
        QCOMPARE(finished.at(0).at(0).value<PcMediaOrganizerResult>(), *result);

        controller->_clearSelection();
        // An empty selection returns nothing and shows a 2000 ms toast instead.
        QVERIFY(!controller->_returnSelectedFiles(false));
        QCOMPARE(toasts.shown.last(), qMakePair(QStringLiteral("업로드할 새 영상을 먼저 선택해 주세요."), 2000));
    }

    // Items are injected with u0 to u2 marked uploaded and u3 new.
    void uploadedFilesAreDeletableButNeverReturned()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("up"));
        QList<PcOrganizerItem> items;
        for (int i = 0; i < 4; ++i) {
            const QString path = writeFile(folder + QStringLiteral("/u%1.mp4").arg(i), 10 + i, 1'700'000'000'000 + i);
            items.append(OrganizerTestSupport::item(path, folder, 10 + i, 1'700'000'000'000 + i, i < 3));
        }
        auto controller = OrganizerTestSupport::makeController(dir);
        controller->setThumbnailsEnabled(false);
        ToastLog toasts;
        toasts.attach(*controller);
        await(controller->_registerFolders({folder}));
        // Replaces the scanned items with these, so the uploaded flags apply.
        controller->_replaceFolderItems(folder, items);
        QCOMPARE(controller->uploadedCount(), 3);
        QCOMPARE(controller->newCount(), 1);
        // Uploaded items are hidden until showUploaded is set.
        QCOMPARE(controller->visibleItems().size(), 1);
        controller->setShowUploaded(true);
        QCOMPARE(controller->visibleItems().size(), 4);
        for (int i = 0; i < 3; ++i)
            controller->_toggleItem(items.at(i).file);
        // "PC에서 삭제 3" shows; neither return action does.
        QCOMPARE(controller->selectionCount(), 3);
        QCOMPARE(controller->selectedNewCount(), 0);
        // Only uploaded files are selected, so the new-file count is 0 and returning is refused.
        QVERIFY(!controller->_returnSelectedFiles(false));

        // "취소" deletes nothing.
        QStringList asked;
        // The ask hook records the title, the text and the buttons, and answers with the cancel
        // button.
        controller->setAsk([&](const QString &title, const QString &text, const QStringList &buttons) {
            asked << title << text << buttons;
            return QStringLiteral("취소");
        });
        controller->_deleteSelectedFiles();
        QCOMPARE(asked,
                 (QStringList{"PC 원본 파일 삭제",
                              "선택한 영상 3개를 이 PC에서 실제로 삭제합니다.\n\n휴지통으로 이동하지 않고 파일 자체를 "
                              "지웁니다.\n업로드하지 않은 영상이라면 복구하기 어렵습니다.\n\n정말 삭제하시겠습니까?",
                              "취소", "PC에서 실제 삭제"}));
        for (const PcOrganizerItem &entry : items)
            QVERIFY(QFileInfo::exists(entry.file));
        // Cancelling keeps the selection.
        QCOMPARE(controller->selectionCount(), 3);

        // Confirmed: the three go, with their cached thumbnails.
        const QString thumbnail = controller->thumbnailPathFor(items.at(0));
        writeFile(thumbnail, 50);
        controller->setAsk(
            [](const QString &, const QString &, const QStringList &) { return QStringLiteral("PC에서 실제 삭제"); });
        controller->_deleteSelectedFiles();
        QCOMPARE(toasts.last(), QStringLiteral("PC에서 영상 3개를 실제로 삭제했어요."));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!QFileInfo::exists(items.at(i).file));
        QVERIFY(!QFileInfo::exists(thumbnail));
        QVERIFY(QFileInfo::exists(items.at(3).file));
        // Only the unselected new file remains listed, and the selection is emptied.
        QCOMPARE(fileNames(controller->items()), QStringList{"u3.mp4"});
        QVERIFY(controller->selection().isEmpty());
    }

    // One deletion failing must not stop the other, and the failed item must stay listed and
    // selected.
    void aTargetReplacedByAFolderFailsAlone()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("v"));
        const QString kept = writeFile(folder + QStringLiteral("/kept.mp4"), 10, 1'700'000'000'000);
        const QString plain = writeFile(folder + QStringLiteral("/plain.mp4"), 11, 1'700'000'000'001);
        auto controller = OrganizerTestSupport::makeController(dir);
        controller->setThumbnailsEnabled(false);
        ToastLog toasts;
        toasts.attach(*controller);
        await(controller->_registerFolders({folder}));
        // Selects both new files, kept and plain.
        controller->_selectAllVisibleNewFiles();
        // The file is replaced by a folder with content: root ignores permission bits, not this.
        QVERIFY(QFile::remove(kept));
        writeFile(kept + QStringLiteral("/inside.txt"), 3);
        controller->setAsk(
            [](const QString &, const QString &, const QStringList &) { return QStringLiteral("PC에서 실제 삭제"); });
        controller->_deleteSelectedFiles();
        // The toast counts the one deletion that succeeded and the one that failed.
        QCOMPARE(toasts.last(), QStringLiteral("PC 삭제 완료 1개 · 삭제 실패 1개"));
        QVERIFY(!QFileInfo::exists(plain));
        QVERIFY(QFileInfo::exists(kept + QStringLiteral("/inside.txt")));
        // The deleted file leaves the list; the one that could not be deleted stays.
        QCOMPARE(fileNames(controller->items()), QStringList{"kept.mp4"});
        QCOMPARE(controller->selection(), QSet<QString>{kept});
    }

    // Rereading the watched active folder must swap in the new list without publishing an empty or
    // partial one.
    void theWatchedActiveFolderIsReadAgainQuietly()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("watched"));
        const QString second = dir.filePath(QStringLiteral("other"));
        for (int i = 0; i < 10; ++i)
            writeFile(first + QStringLiteral("/w%1.mp4").arg(i), 10 + i, 1'700'000'000'000 + i);
        writeFile(second + QStringLiteral("/o.mp4"), 5);
        auto controller = OrganizerTestSupport::makeController(dir);
        controller->setThumbnailsEnabled(false);
        // A 20 ms debounce, so the change is picked up well within the test's timeout.
        controller->setWatchDebounce(std::chrono::milliseconds(20));
        controller->setWatchActiveFolder(true);
        await(controller->_registerFolders({first, second}));
        await(controller->_activateFolder(first));
        QCOMPARE(controller->itemCount(first), 10);

        QList<int> published;
        connect(controller.get(), &PcMediaOrganizerController::itemsPublished, this,
                [&] { published.append(controller->itemCount(first)); });
        // Adding new.mp4 and removing w0.mp4 keeps the count at 10, so every publish must see 10.
        const QString added = writeFile(first + QStringLiteral("/new.mp4"), 99, 1'800'000'000'000);
        QVERIFY(QFile::remove(first + QStringLiteral("/w0.mp4")));
        // Polls for up to 10 s until both changes are visible.
        QTRY_VERIFY_WITH_TIMEOUT(
            controller->itemAt(added).has_value() && !controller->itemAt(first + QStringLiteral("/w0.mp4")), 10000);
        QCOMPARE(controller->itemCount(first), 10);
        // The items stayed listed while the folder was read again: no empty or partial list was published.
        for (const int count : std::as_const(published))
            QCOMPARE(count, 10);
        QVERIFY(controller->isScanned(first));

        // Only the active folder is watched.
        await(controller->_activateFolder(second));
        writeFile(first + QStringLiteral("/late.mp4"), 7);
        writeFile(second + QStringLiteral("/o2.mp4"), 8);
        QTRY_VERIFY_WITH_TIMEOUT(controller->itemAt(second + QStringLiteral("/o2.mp4")).has_value(), 10000);
        QVERIFY(!controller->itemAt(first + QStringLiteral("/late.mp4")));
    }

    void previewIsAskedForListedItemsOnly()
    {
        Scene scene;
        auto &[disk, dir, controller, toasts] = scene;
        await(controller->_registerFolders({disk.b}));
        QSignalSpy preview(controller.get(), &PcMediaOrganizerController::previewRequested);
        // Only the listed c.mov triggers a preview; the path that was never listed is ignored.
        controller->_openPreview(disk.b + QStringLiteral("/c.mov"));
        controller->_openPreview(disk.b + QStringLiteral("/nothing.mov"));
        QCOMPARE(preview.size(), 1);
        QCOMPARE(preview.at(0).at(0).value<PcOrganizerItem>().size, 300);
        // The item sent with the preview carries its size and the folder label compared here.
        QCOMPARE(preview.at(0).at(0).value<PcOrganizerItem>().folderLabel, QStringLiteral("선택 폴더"));
    }
};

QTEST_GUILESS_MAIN(TestOrganizerFolders)
#include "test_organizer_folders.moc"
