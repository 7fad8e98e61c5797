/*
 * Runs the manual transfer of pending phone originals to the PC against a real local cloud. Each
 * case calls setUp, which inserts pending rows and one finished video, stores the originals, syncs
 * a CloudTabController and builds a CloudPendingTransfer on it with its toast signal spied. The
 * case then selects rows through the controller, awaits _downloadSelectedPcPendingAndProcess and
 * checks the returned report, the toasts, the batch folders under m_temp and the
 * PcPendingProcessBus singleton. Every case goes through that one bus instance, so cleanup drains
 * it and clears the fault rules after each case.
 */
#include "cloud/cloud_pending_transfer.h"
#include "cloud/cloud_tab_controller.h"

#include "workspace/pc_pending_process_bus.h"

#include "cloud_maintenance_test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using BackendTestSupport::await;
using namespace CloudMaintenanceTestSupport;

// Processing pending phone uploads by hand: which items go, their local names, the hand-over to the
// pending bus and what a failed download leaves behind, against a real local cloud.
class TestCloudPendingTransfer : public QObject
{
    Q_OBJECT

    LocalCloudFixture m_cloud;
    // Support directory handed to every controller in setUp; one directory serves all cases.
    QTemporaryDir m_support;
    // Temp directory given to each transfer; batch folders named tavlo_pc_pending_* appear here,
    // and batchFolders lists them.
    QTemporaryDir m_temp;

    // Members are destroyed in reverse order: the spy goes before the transfer, the transfer
    // before the library it holds by reference, and the library before the family whose client it
    // was built on. Reordering these fields would break that chain.
    struct Setup
    {
        // Owns the family, so its client outlives the library and the transfer built from it.
        std::unique_ptr<CloudTestFamily> family;
        std::unique_ptr<CloudTabController> library;
        std::unique_ptr<CloudPendingTransfer> transfer;
        std::unique_ptr<QSignalSpy> toasts;
        QStringList ids; // the pending rows in insert order
        // Original keys, where entry i belongs to ids.at(i); storeObjects uploads exactly these
        // keys.
        QStringList originals;
    };

    // `pending` phone uploads (originals stored, `size` bytes each) and one finished video.
    Setup setUp(int pending, int size = 4)
    {
        // The struct is returned by move, which is why every heavy member sits behind a
        // unique_ptr.
        Setup setup;
        setup.family = std::make_unique<CloudTestFamily>(m_cloud);
        CloudTestFamily &family = *setup.family;
        // Family id substituted for {f} in every key through withFamily.
        const QString f = family.familyId();
        // Keys are built before the rows so the insert lambda can read setup.originals.at(i).
        for (int i = 0; i < pending; ++i)
            setup.originals << withFamily(QStringLiteral("tavlo/{f}/original_raw/2024-05-01/IMG_%1.MOV").arg(i), f);
        for (int i = 0; i < pending; ++i) {
            // One insert per row: distinct created_at, so the list order is the reverse insert order.
            setup.ids << family.insertRows(1, [&](int) {
                // The recipe carries the row's index i, so handOverFillsTheBusItems can tell which
                // row's recipe reached the bus; only row 0 gets a name with reserved characters,
                // the rest an empty one.
                return QJsonObject{
                    {QStringLiteral("title"), QStringLiteral("폰 영상 %1").arg(i)},
                    {QStringLiteral("storage_key"), withFamily(QStringLiteral("tavlo/{f}/raw/2024-05-01/IMG_%1.mp4").arg(i), f)},
                    {QStringLiteral("original_raw_key"), setup.originals.at(i)},
                    {QStringLiteral("original_raw_uploaded"), true},
                    {QStringLiteral("original_raw_name"), i == 0 ? QStringLiteral("a:b?.mov") : QString()},
                    {QStringLiteral("processing_source"), QStringLiteral("original_raw_pending")},
                    {QStringLiteral("taken_at"), QStringLiteral("2024-05-01T10:0%1:00Z").arg(i)},
                    {QStringLiteral("pc_process_recipe"), QJsonObject{{QStringLiteral("uploadPreset"), QStringLiteral("720p")},
                                                                        {QStringLiteral("index"), i}}}};
            }).first();
        }
        // The finished row is not pending, so it never counts towards targets and cannot be
        // selected.
        family.insertRows(1, [&](int) {
            return QJsonObject{{QStringLiteral("title"), QStringLiteral("완성 영상")},
                               {QStringLiteral("cloud_raw_key"), withFamily(QStringLiteral("tavlo/{f}/raw/done.mp4"), f)},
                               {QStringLiteral("hls_master_key"), withFamily(QStringLiteral("tavlo/{f}/hls/done/master.m3u8"), f)}};
        });
        // Each original holds `size` bytes, which is how handOverFillsTheBusItems expects a 6-byte
        // local file from setUp(2, 6).
        storeObjects(m_cloud.workerUrl(), setup.originals, size);
        CloudTabController::Options options;
        options.appSupportDir = m_support.path();
        setup.library = std::make_unique<CloudTabController>(family.client(), f, m_cloud.workerUrl(), options);
        // Syncs before the transfer exists, so library.items() already holds every inserted row.
        await(setup.library->_fullSync(false));
        CloudPendingTransfer::Options transferOptions;
        transferOptions.tempDir = m_temp.path();
        setup.transfer =
            std::make_unique<CloudPendingTransfer>(*setup.library, family.client(), transferOptions);
        // Argument 0 of each toast is the text and argument 1 a number that the cases compare
        // against 6000 and 2000.
        setup.toasts = std::make_unique<QSignalSpy>(setup.transfer.get(), &CloudPendingTransfer::toast);
        return setup;
    }

    // Linear search over the synced items that returns nullptr for an unknown id; callers
    // dereference the result directly, so they pass only ids from the current Setup.
    const CloudMediaItem *itemOf(const CloudTabController &library, const QString &id)
    {
        for (const CloudMediaItem &item : library.items()) {
            if (item.id == id)
                return &item;
        }
        // Reached when the id is not among the synced items.
        return nullptr;
    }

    QStringList batchFolders() const
    {
        // Matches directories only, so a stray file with the same prefix does not change the
        // count.
        return QDir(m_temp.path()).entryList({QStringLiteral("tavlo_pc_pending_*")}, QDir::Dirs);
    }

private slots:
    void initTestCase()
    {
        LocalCloudFixture::Options options;
        // Turns on the fault rules that failedDownloadHandsNothingOver installs with
        // setFaultRules.
        options.testFaults = true;
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
        // Both directories must exist before any setUp passes their paths on.
        QVERIFY(m_support.isValid() && m_temp.isValid());
    }

    void cleanup()
    {
        // An empty rule list, so a leftover answerOnce rule cannot reach the next case.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        // Drains queued items, hides the overlay and clears the processing flag on the shared bus,
        // so each case starts from an idle bus.
        PcPendingProcessBus::instance().takeAll();
        PcPendingProcessBus::instance().setProcessing(false);
        PcPendingProcessBus::instance().hideTaskOverlay();
    }

    void localNames_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("reserved characters") << 1 << QStringLiteral("a:b?.mov") << QString() << QStringLiteral("001_a_b_.mov");
        QTest::newRow("twelfth") << 12 << QStringLiteral("IMG_0042.MOV") << QString() << QStringLiteral("012_IMG_0042.MOV");
        QTest::newRow("thousandth") << 1000 << QStringLiteral("x.mp4") << QString() << QStringLiteral("1000_x.mp4");
        // Seven reserved characters become seven underscores, and with the separator that makes
        // eight.
        QTest::newRow("every reserved one") << 2 << QStringLiteral("<>:\"|?*.jpg") << QString() << QStringLiteral("002________.jpg");
        QTest::newRow("file-name part of a path") << 3 << QStringLiteral("DCIM/100APPLE/IMG_1.MOV") << QString()
                                                  << QStringLiteral("003_IMG_1.MOV");
        QTest::newRow("windows path") << 3 << QStringLiteral("C:\\phone\\IMG_2.MOV") << QString()
                                      << QStringLiteral("003_IMG_2.MOV");
        QTest::newRow("blank name: the key's last part")
            << 7 << QStringLiteral("  ") << QStringLiteral("tavlo/f/original_raw/2024-05-01/IMG_0042.MOV")
            << QStringLiteral("007_IMG_0042.MOV");
        QTest::newRow("climbing name stays a file name") << 4 << QStringLiteral("../..") << QString()
                                                         << QStringLiteral("004_..");
    }

    void localNames()
    {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        CloudMediaItem item;
        item.original_raw_name = name;
        item.original_raw_key = key;
        // localFileName is static, so a bare CloudMediaItem with just the name and key is enough.
        QCOMPARE(CloudPendingTransfer::localFileName(index, item), expected);
    }

    // With nothing selected, the button counts every pending item and targets() returns all three;
    // a selection switches the label to the selected count.
    void selectionAndButton()
    {
        Setup setup = setUp(3);
        CloudTabController &library = *setup.library;
        CloudPendingTransfer &transfer = *setup.transfer;
        // The button stays hidden until the pcPending filter is tapped.
        QVERIFY(!transfer.processButtonShown());
        library._handleFilterTap(CloudFilter::pcPending);
        QVERIFY(transfer.processButtonShown());
        QCOMPARE(transfer.processButtonLabel(), QStringLiteral("대기 원본 3개 전체 처리 시작"));
        QVERIFY(transfer.processButtonEnabled());
        QCOMPARE(transfer.targets().size(), 3);

        // A finished item cannot be selected; pending ones toggle.
        for (const CloudMediaItem &item : library.items()) {
            // Toggling the finished row must leave the selection empty.
            if (!item.isPcPending())
                library._togglePcPendingSelection(item);
        }
        QVERIFY(library.pendingSelection().isEmpty());
        library._togglePcPendingSelection(*itemOf(library, setup.ids.at(0)));
        library._togglePcPendingSelection(*itemOf(library, setup.ids.at(2)));
        // Id 1 is toggled twice, so it drops out again, leaving ids 0 and 2.
        library._togglePcPendingSelection(*itemOf(library, setup.ids.at(1)));
        library._togglePcPendingSelection(*itemOf(library, setup.ids.at(1)));
        QCOMPARE(library.pendingSelection(), (QSet<QString>{setup.ids.at(0), setup.ids.at(2)}));
        QCOMPARE(transfer.processButtonLabel(), QStringLiteral("선택한 2개만 PC에서 처리"));
        QStringList chosen;
        for (const CloudMediaItem &item : transfer.targets())
            chosen << item.id;
        QCOMPARE(chosen, (QStringList{setup.ids.at(2), setup.ids.at(0)})); // list order, newest first

        // The selection outlives filter changes.
        library._handleFilterTap(CloudFilter::all);
        // Going to all and back to pcPending keeps both selected ids.
        library._handleFilterTap(CloudFilter::pcPending);
        QCOMPARE(library.pendingSelection().size(), 2);

        // While a transfer runs, the label changes, the button is disabled and busy, and a second
        // call returns with ran false without starting.
        library.setPendingTransferRunning(true);
        QCOMPARE(transfer.processButtonLabel(), QStringLiteral("PC 처리 대기열로 옮기는 중"));
        QVERIFY(!transfer.processButtonEnabled());
        QVERIFY(transfer.processButtonBusy());
        const auto refused = await(transfer._downloadSelectedPcPendingAndProcess());
        QVERIFY(!refused.ran);
        library.setPendingTransferRunning(false);
    }

    // A selected row that another client finished before the run is counted in skippedStale and
    // left out of report.items.
    void staleSelectionIsLeftOut()
    {
        Setup setup = setUp(2);
        CloudTabController &library = *setup.library;
        library._togglePcPendingSelection(*itemOf(library, setup.ids.at(0)));
        library._togglePcPendingSelection(*itemOf(library, setup.ids.at(1)));
        // Another PC finished the first item meanwhile.
        await(setup.family->client()
                  .from(QStringLiteral("media_items"))
                  .update(QJsonObject{{QStringLiteral("processing_source"), QStringLiteral("pc")},
                                      {QStringLiteral("cloud_raw_key"), QStringLiteral("tavlo/x/raw/done0.mp4")}})
                  .eq(QStringLiteral("id"), setup.ids.at(0))
                  .execute());
        // The resync is what lets the controller see that the first row is no longer pending.
        await(library._fullSync(false));
        const auto report = await(setup.transfer->_downloadSelectedPcPendingAndProcess());
        QVERIFY2(report.ok, qPrintable(report.error));
        QCOMPARE(report.skippedStale, 1);
        QCOMPARE(report.items.size(), 1);
        QCOMPARE(report.items.first().id, setup.ids.at(1));
    }

    // One selected row holding 6 bytes: the local file, the bus item's fields, the cleared
    // selection and the overlay messages all come from that row.
    void handOverFillsTheBusItems()
    {
        Setup setup = setUp(2, 6);
        CloudTabController &library = *setup.library;
        library._togglePcPendingSelection(*itemOf(library, setup.ids.at(0)));
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        // The bus may emit changes after the report returns, so the case waits on the spy rather
        // than reading the queue at once.
        QSignalSpy busChanged(&bus, &PcPendingProcessBus::changes);
        QList<PcTaskOverlayState> states;
        QObject listening; // ends the connection with this test
        connect(&bus, &PcPendingProcessBus::taskOverlayChanges, &listening,
                [&](const PcTaskOverlayState &state) { states << state; });

        const auto report = await(setup.transfer->_downloadSelectedPcPendingAndProcess());
        QVERIFY2(report.ok, qPrintable(report.error));
        QVERIFY(library.pendingSelection().isEmpty());
        QVERIFY(!library.pendingTransferRunning());
        QCOMPARE(setup.toasts->last().at(0).toString(),
                 QStringLiteral("원본 1개 다운로드 완료 · 업로드 탭에서 PC 압축과 피드 생성을 시작했어요."));
        QVERIFY(busChanged.wait(5000));
        const QList<PcPendingProcessItem> items = bus.takeAll();
        QCOMPARE(items.size(), 1);
        const PcPendingProcessItem &item = items.first();
        const CloudMediaItem *source = itemOf(library, setup.ids.at(0));
        QCOMPARE(item.id, setup.ids.at(0));
        QCOMPARE(item.originalRawKey, setup.originals.at(0));
        QCOMPARE(item.storageKey, source->storage_key);
        QCOMPARE(item.familyId, setup.family->familyId());
        QCOMPARE(item.serverKey, QString());
        QCOMPARE(item.ownerUserId, setup.family->userId());
        QCOMPARE(item.pcProcessRecipe.value(QStringLiteral("index")).toInt(), 0);
        QCOMPARE(item.takenAt, *source->taken_at);
        // The first target gets index 1 and row 0's name "a:b?.mov", so the file name is
        // 001_a_b_.mov, as in localNames.
        QCOMPARE(QFileInfo(item.file).fileName(), QStringLiteral("001_a_b_.mov"));
        QCOMPARE(QFileInfo(item.file).size(), 6);
        // The batch folder sits in the transfer's tempDir under the tavlo_pc_pending_ prefix.
        QVERIFY(QFileInfo(item.file).absolutePath().startsWith(m_temp.path() + QStringLiteral("/tavlo_pc_pending_")));
        // The task state stays up for the workspace to take over.
        QVERIFY(bus.current().visible);
        QCOMPARE(bus.current().title, QStringLiteral("PC 자동 처리 준비 중"));
        QVERIFY(!states.isEmpty());
        QCOMPARE(states.first().message, QStringLiteral("폰에서 올라온 원본을 PC로 내려받고 있어요."));
        bool sawDownload = false;
        for (const PcTaskOverlayState &state : states)
            sawDownload |= state.message == QStringLiteral("원본 다운로드 중 · 1 / 1\na:b?.mov") && state.stage == QStringLiteral("현재 파일 다운로드");
        QVERIFY(sawDownload);
        // A successful run leaves its batch folder for the workspace, so the case deletes it
        // itself.
        QDir(QFileInfo(item.file).absolutePath()).removeRecursively();
    }

    // Five targets with a fault rule on the media path: the run stops after three GETs and leaves
    // no queued item, no visible overlay, no batch folder and no running flag behind.
    void failedDownloadHandsNothingOver()
    {
        Setup setup = setUp(5, 3);
        PcPendingProcessBus &bus = PcPendingProcessBus::instance();
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(),
                                          {answerOnce(QStringLiteral("/worker/media"), 3, 404, R"({"ok":false,"error":"not found"})")});
        // Snapshot of the existing folders, since earlier cases may have left others in the same
        // temp dir.
        const QStringList before = batchFolders();
        const auto report = await(setup.transfer->_downloadSelectedPcPendingAndProcess());
        QVERIFY(!report.ok);
        QCOMPARE(requestsTo(m_cloud.backendUrl(), QStringLiteral("/worker/media"), QStringLiteral("GET")), 3);
        QVERIFY(setup.toasts->last().at(0).toString().startsWith(QStringLiteral("PC 처리용 원본 다운로드 실패: ")));
        // A failure toast carries 6000 in its second argument, while the empty case in
        // nothingPending carries 2000.
        QCOMPARE(setup.toasts->last().at(1).toInt(), 6000);
        QVERIFY(!bus.hasQueuedItems());
        QVERIFY(!bus.current().visible);
        // The report still names the batch folder it used, and that folder is gone.
        QVERIFY(!QFileInfo::exists(report.batchFolder));
        QCOMPARE(batchFolders(), before);
        QVERIFY(!setup.library->pendingTransferRunning());
    }

    void signedOutFailsAtTheFirstItem()
    {
        Setup setup = setUp(1);
        // A second client from makeClient stands in for the family's, so the transfer has no
        // signed-in user.
        auto signedOut = BackendTestSupport::makeClient(m_cloud);
        CloudPendingTransfer::Options options;
        options.tempDir = m_temp.path();
        // Built by hand rather than through setUp because it needs the other client.
        CloudPendingTransfer transfer(*setup.library, *signedOut, options);
        const auto report = await(transfer._downloadSelectedPcPendingAndProcess());
        QVERIFY(!report.ok);
        // The run fails at the first item with the login-required message, and nothing is queued.
        QCOMPARE(report.error, QStringLiteral("로그인이 필요합니다."));
        QVERIFY(!PcPendingProcessBus::instance().hasQueuedItems());
    }

    void missingKeyNamesTheItem()
    {
        // Zero pending rows, so only the row inserted below can be a target.
        Setup setup = setUp(0);
        setup.family->insertRows(1, [&](int) {
            return QJsonObject{{QStringLiteral("title"), QStringLiteral("키 없음")},
                               {QStringLiteral("storage_key"), QJsonValue::Null},
                               {QStringLiteral("processing_source"), QStringLiteral("original_raw_pending")}};
        });
        await(setup.library->_fullSync(false));
        const auto report = await(setup.transfer->_downloadSelectedPcPendingAndProcess());
        // With a null storage_key and no original key, the error names the row by its title.
        QCOMPARE(report.error, QStringLiteral("대기 원본 키 없음: 키 없음"));
    }

    // With no pending rows, the call returns with ran false and shows a short toast instead of a
    // report error.
    void nothingPending()
    {
        Setup setup = setUp(0);
        const auto report = await(setup.transfer->_downloadSelectedPcPendingAndProcess());
        QVERIFY(!report.ran);
        QCOMPARE(setup.toasts->last().at(0).toString(), QStringLiteral("PC에서 처리할 대기 원본이 없어요."));
        QCOMPARE(setup.toasts->last().at(1).toInt(), 2000);
    }
};

// GUI-less main: these cases create no widgets.
QTEST_GUILESS_MAIN(TestCloudPendingTransfer)
#include "test_cloud_pending_transfer.moc"
