#include "server/pc_auto_pending_gate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

namespace {

QJsonObject parseObject(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

class TestPcAutoPendingGate : public QObject
{
    Q_OBJECT

private slots:
    // ---- pure rules ----

    void claimedRows_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("null") << "null" << QStringList();
        QTest::newRow("empty list") << "[]" << QStringList();
        QTest::newRow("an object, not a list") << "{\"id\":\"a\"}" << QStringList();
        QTest::newRow("objects in order") << "[{\"id\":\"a\"},{\"id\":\"b\"}]" << QStringList{"a", "b"};
        QTest::newRow("non-objects ignored")
            << "[1,{\"id\":\"a\"},\"x\",null,[{\"id\":\"n\"}],true,{\"id\":\"b\"}]" << QStringList{"a", "b"};
    }
    void claimedRows()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, ids);
        const QJsonArray wrapped = QJsonDocument::fromJson("[" + answer.toUtf8() + "]").array();
        QCOMPARE(wrapped.size(), 1);
        QStringList seen;
        for (const QJsonObject &row : PcAutoPendingGate::_claimedRows(wrapped.at(0)))
            seen.append(row.value(QStringLiteral("id")).toString());
        QCOMPARE(seen, ids);
    }

    void ownerOf_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("owner");
        QTest::newRow("user_id first") << "{\"user_id\":\" u \",\"created_by\":\"c\"}"
                                       << "u";
        QTest::newRow("user_id null, created_by set") << "{\"user_id\":null,\"created_by\":\"c\"}"
                                                      << "c";
        QTest::newRow("missing keys skipped") << "{\"uploaded_by\":\"up\",\"created_by\":\"c\"}"
                                              << "up";
        QTest::newRow("owner_user_id before uploaded_by")
            << "{\"user_id\":null,\"owner_user_id\":\"o\",\"uploaded_by\":\"up\"}"
            << "o";
        // Only null passes on to the next key; a blank value is the owner and then fails.
        QTest::newRow("blank user_id is taken") << "{\"user_id\":\"  \",\"created_by\":\"c\"}"
                                                << "";
        QTest::newRow("number as text") << "{\"user_id\":42}"
                                        << "42";
        QTest::newRow("all null") << "{\"user_id\":null,\"owner_user_id\":null,\"uploaded_by\":null,\"created_by\":null}"
                                  << "";
        QTest::newRow("none") << "{}"
                              << "";
    }
    void ownerOf()
    {
        QFETCH(QString, row);
        QFETCH(QString, owner);
        QCOMPARE(PcAutoPendingGate::_ownerOf(parseObject(row.toUtf8().constData())), owner);
    }

    void localFileName_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("file");
        QTest::newRow("reserved characters") << 1 << "a:b?.mov"
                                             << "tavlo/f/original_raw/x.mov"
                                             << "001_a_b_.mov";
        QTest::newRow("all nine") << 12 << "<>:\"/\\|?*.mp4"
                                  << "k"
                                  << "012__________.mp4";
        QTest::newRow("blank name uses the key's last part")
            << 7 << "  "
            << "tavlo/f/original_raw/2024-05-01/가족 영상.mov"
            << "007_가족 영상.mov";
        QTest::newRow("key without folders") << 3 << ""
                                             << "clip.mov"
                                             << "003_clip.mov";
        QTest::newRow("four digits") << 1234 << "a.mov"
                                     << "k"
                                     << "1234_a.mov";
        QTest::newRow("dot-dot stays one name") << 2 << ".."
                                                << "k"
                                                << "002_..";
    }
    void localFileName()
    {
        QFETCH(int, number);
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QString, file);
        QCOMPARE(PcAutoPendingGate::_localFileName(number, name, key), file);
    }

    void readRow_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("texts"); // id, family, original key, storage key, name, title, owner
        QTest::addColumn<QString>("recipe");
        QTest::addColumn<QDateTime>("takenAt");
        const QDateTime taken = QDateTime(QDate(2024, 5, 1), QTime(3, 4, 5), QTimeZone::utc()).toLocalTime();
        QTest::newRow("full row")
            << "{\"id\":\" i \",\"family_id\":\"f\",\"original_raw_key\":\" o \",\"storage_key\":\"s\","
               "\"original_raw_name\":\"n.mov\",\"title\":\" 제목 \",\"user_id\":\"u\","
               "\"pc_process_recipe\":{\"preset\":\"hd\"},\"taken_at\":\"2024-05-01T03:04:05Z\",\"extra\":1}"
            << QStringList{"i", "f", "o", "s", "n.mov", "제목", "u"} << "{\"preset\":\"hd\"}" << taken;
        QTest::newRow("nulls and odd recipe")
            << "{\"id\":\"i\",\"family_id\":null,\"original_raw_key\":\"o\",\"storage_key\":null,"
               "\"original_raw_name\":null,\"title\":null,\"created_by\":\"c\","
               "\"pc_process_recipe\":\"[1]\",\"taken_at\":\"not a date\"}"
            << QStringList{"i", "", "o", "", "", "", "c"} << "{}" << QDateTime();
        QTest::newRow("empty object") << "{}" << QStringList{"", "", "", "", "", "", ""} << "{}" << QDateTime();
        QTest::newRow("offset time to local")
            << "{\"taken_at\":\"2024-05-01T12:04:05+09:00\",\"pc_process_recipe\":null}"
            << QStringList{"", "", "", "", "", "", ""} << "{}" << taken;
    }
    void readRow()
    {
        QFETCH(QString, row);
        QFETCH(QStringList, texts);
        QFETCH(QString, recipe);
        QFETCH(QDateTime, takenAt);
        const PcAutoPendingGate::ServerJobRow job = PcAutoPendingGate::_readRow(parseObject(row.toUtf8().constData()));
        QCOMPARE((QStringList{job.id, job.familyId, job.originalRawKey, job.storageKey, job.originalRawName, job.title,
                              job.ownerUserId}),
                 texts);
        QCOMPARE(job.pcProcessRecipe, parseObject(recipe.toUtf8().constData()));
        QCOMPARE(job.takenAt.isValid(), takenAt.isValid());
        if (takenAt.isValid()) {
            QCOMPARE(job.takenAt, takenAt);
            QCOMPARE(job.takenAt.timeSpec(), Qt::LocalTime);
        }
    }

    void cutError_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("cut");
        QTest::newRow("short") << "download HTTP 404 / k"
                               << "download HTTP 404 / k";
        QTest::newRow("exactly 1500") << QString(1500, QLatin1Char('a')) << QString(1500, QLatin1Char('a'));
        QTest::newRow("1501") << QString(1501, QLatin1Char('b')) << QString(1500, QLatin1Char('b'));
        QTest::newRow("Korean") << QString(2000, QChar(0xD55C)) << QString(1500, QChar(0xD55C));
        const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAC"); // two UTF-16 units
        QTest::newRow("pair across the limit")
            << QString(1499, QLatin1Char('c')) + emoji + QStringLiteral("tail") << QString(1499, QLatin1Char('c'));
        QTest::newRow("pair before the limit")
            << QString(1498, QLatin1Char('c')) + emoji + QStringLiteral("tail") << QString(1498, QLatin1Char('c')) + emoji;
    }
    void cutError()
    {
        QFETCH(QString, error);
        QFETCH(QString, cut);
        QCOMPARE(PcAutoPendingGate::_cutError(error), cut);
    }

    void downloadProgress_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<double>("progress");
        QTest::newRow("unknown size") << qint64(500) << qint64(-1) << 0.0;
        QTest::newRow("zero size") << qint64(0) << qint64(0) << 0.0;
        QTest::newRow("start") << qint64(0) << qint64(1000) << 0.0;
        QTest::newRow("quarter") << qint64(250) << qint64(1000) << 0.25;
        QTest::newRow("done") << qint64(1000) << qint64(1000) << 1.0;
        QTest::newRow("more than expected") << qint64(1500) << qint64(1000) << 1.0;
    }
    void downloadProgress()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, expected);
        QFETCH(double, progress);
        QCOMPARE(PcAutoPendingGate::_downloadProgress(received, expected), progress);
    }
};

QTEST_GUILESS_MAIN(TestPcAutoPendingGate)
#include "test_pc_auto_pending_gate.moc"
