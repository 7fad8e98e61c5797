#include "cloud/heap_trimmer.h"

#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <unistd.h>
#endif

// When freed memory is handed back: one trim per batch of freed bytes, never two at once, and what
// is freed during a trim counted towards the next.
class TestHeapTrimmer : public QObject
{
    Q_OBJECT

private slots:
    void pacing_data()
    {
        // Steps: a number frees that many bytes, "idle" reports the owner idle, "done" the running
        // trim finished. After each step, whether a trim starts then ("s") or not ("-").
        QTest::addColumn<qint64>("perTrim");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("starts");
        QTest::addColumn<qint64>("pendingAfter");
        QTest::newRow("below the batch") << qint64(10) << QStringList{"3", "3", "3"} << "---" << qint64(9);
        QTest::newRow("exactly one batch") << qint64(10) << QStringList{"4", "6"} << "-s" << qint64(0);
        QTest::newRow("one large free") << qint64(10) << QStringList{"25"} << "s" << qint64(0);
        QTest::newRow("no second trim while one runs")
            << qint64(10) << QStringList{"10", "10", "10"} << "s--" << qint64(20);
        QTest::newRow("freed during a trim starts the next when it ends")
            << qint64(10) << QStringList{"10", "12", "done"} << "s-s" << qint64(0);
        QTest::newRow("too little during a trim waits for more")
            << qint64(10) << QStringList{"10", "4", "done", "6"} << "s--s" << qint64(0);
        QTest::newRow("nothing and negatives count for nothing")
            << qint64(10) << QStringList{"-50", "9", "-1", "0"} << "----" << qint64(9);
        QTest::newRow("a batch of zero is one byte") << qint64(0) << QStringList{"1"} << "s" << qint64(0);
        QTest::newRow("idle hands back a part batch") << qint64(10) << QStringList{"3", "idle"} << "-s" << qint64(0);
        QTest::newRow("idle with nothing freed") << qint64(10) << QStringList{"idle", "-4", "idle"} << "---" << qint64(0);
        QTest::newRow("idle while a trim runs waits")
            << qint64(10) << QStringList{"10", "3", "idle", "done", "idle"} << "s---s" << qint64(0);
    }

    void pacing()
    {
        QFETCH(qint64, perTrim);
        QFETCH(QStringList, steps);
        QFETCH(QString, starts);
        QFETCH(qint64, pendingAfter);
        HeapTrimmer trimmer(perTrim);
        QString started;
        for (const QString &step : steps) {
            const bool start = step == QLatin1String("done")   ? trimmer.trimFinished()
                               : step == QLatin1String("idle") ? trimmer.noteIdle()
                                                               : trimmer.noteFreed(step.toLongLong());
            started += start ? QLatin1Char('s') : QLatin1Char('-');
            // A started trim runs until it is reported finished.
            if (start)
                QVERIFY(trimmer.isTrimming());
        }
        QCOMPARE(started, starts);
        QCOMPARE(trimmer.pendingBytes(), pendingAfter);
    }

    // Blocks made on a worker thread and freed on this one leave holes in the worker's arena that
    // the allocator keeps; a trim hands them back while the blocks still in use stay intact.
    void trimReturnsFreedHoles()
    {
#if !defined(__GLIBC__)
        QSKIP("Trimming hands memory back with glibc only");
#else
        constexpr std::size_t kBlock = 800 * 1024;
        constexpr int kBlocks = 32;
        // Freeing one large mapped block lifts the allocator's mapping threshold above the block size,
        // as the first evicted thumbnails do, so the worker's blocks come from its arena.
        // (Through a volatile pointer, or the compiler drops the pair.)
        void *volatile lift = std::malloc(kBlock + 64 * 1024);
        std::free(lift);
        std::vector<char *> blocks(kBlocks);
        std::thread worker([&blocks] {
            for (int i = 0; i < kBlocks; ++i) {
                blocks[i] = static_cast<char *>(std::malloc(kBlock));
                std::memset(blocks[i], i + 1, kBlock);
            }
        });
        worker.join();
        for (int i = 0; i < kBlocks; i += 2)
            std::free(blocks[i]);
        const qint64 before = residentBytes();
        HeapTrimmer::trimNow();
        const qint64 after = residentBytes();
        // Sixteen freed blocks of 800 KiB: most of their 12.5 MiB goes back.
        QVERIFY2(before - after >= 8 * 1024 * 1024,
                 qPrintable(QStringLiteral("resident %1 -> %2").arg(before).arg(after)));
        for (int i = 1; i < kBlocks; i += 2) {
            QCOMPARE(blocks[i][0], char(i + 1));
            QCOMPARE(blocks[i][kBlock - 1], char(i + 1));
            std::free(blocks[i]);
        }
#endif
    }

private:
#if defined(__GLIBC__)
    static qint64 residentBytes()
    {
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> fields = statm.readAll().split(' ');
        return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
    }
#endif
};

QTEST_GUILESS_MAIN(TestHeapTrimmer)
#include "test_heap_trimmer.moc"
