/*
 * Table-driven tests of PcValueReader's lenient conversions: strings, 64-bit integers, booleans,
 * dates and maps. The inputs are parsed from JSON fragments, so the reader sees the same value
 * types that backend rows produce. Each _data slot lists the input and the expected result, and
 * the matching slot runs the conversion once per row.
 */
#include "core/pc_value_reader.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Values as they arrive in backend rows: parsed from JSON so the types are the real ones.
static QJsonValue field(const char *json)
{
    // The fragment is wrapped as {"v":...} because a JSON document must have an object or an array
    // at its top level, so scalars such as 42 or null cannot be parsed alone. A fragment that
    // fails to parse gives an empty object, and v then reads as undefined.
    const QJsonObject row = QJsonDocument::fromJson(QByteArray("{\"v\":") + json + "}").object();
    return row.value(QStringLiteral("v"));
}

class TestValueReader : public QObject
{
    Q_OBJECT

private slots:
    void asString_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        // Text is trimmed on both sides, so "  abc " becomes "abc".
        QTest::newRow("text trimmed") << "\"  abc \"" << "abc";
        QTest::newRow("null") << "null" << "";
        // Numbers are turned into text: 42 stays "42" and 2.5 keeps its fraction as "2.5".
        QTest::newRow("integer") << "42" << "42";
        QTest::newRow("fraction") << "2.5" << "2.5";
        QTest::newRow("bool") << "true" << "true";
        QTest::newRow("hangul") << "\" 가족 \"" << "가족";
    }
    void asString()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(PcValueReader::asString(field(json.toUtf8().constData())), expected);
    }

    void asStringOfAbsentKey()
    {
        const QJsonObject row;
        // A missing key gives an undefined QJsonValue. Both it and an invalid QVariant read as an
        // empty string.
        QCOMPARE(PcValueReader::asString(row.value(QStringLiteral("missing"))), QString());
        QCOMPARE(PcValueReader::asString(QVariant()), QString());
    }

    void asInt_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << "7" << qint64(7);
        // 5000000000 does not fit in 32 bits, so this row checks that the result is a full qint64.
        QTest::newRow("big integer") << "5000000000" << qint64(5000000000LL);
        // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2; they are not floored to
        // -3.
        QTest::newRow("fraction truncated") << "2.9" << qint64(2);
        QTest::newRow("negative fraction truncated") << "-2.9" << qint64(-2);
        QTest::newRow("text") << "\"3\"" << qint64(3);
        QTest::newRow("text with spaces") << "\" 12 \"" << qint64(12);
        QTest::newRow("signed text") << "\"-4\"" << qint64(-4);
        // Text must be a whole number, with optional spaces and a sign. "3.5" gives 0 rather than
        // 3.
        QTest::newRow("fraction text fails") << "\"3.5\"" << qint64(0);
        QTest::newRow("word") << "\"abc\"" << qint64(0);
        QTest::newRow("null") << "null" << qint64(0);
        // Booleans are not converted to numbers, so true gives 0.
        QTest::newRow("bool") << "true" << qint64(0);
        QTest::newRow("empty text") << "\"\"" << qint64(0);
    }
    void asInt()
    {
        QFETCH(QString, json);
        QFETCH(qint64, expected);
        QCOMPARE(PcValueReader::asInt(field(json.toUtf8().constData())), expected);
    }

    void asBool_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("false") << "false" << false;
        // Only true or the text "true", in any letter case, counts as true. "yes", 1 and "1" all
        // give false.
        QTest::newRow("TRUE text") << "\"TRUE\"" << true;
        QTest::newRow("true text") << "\"true\"" << true;
        QTest::newRow("yes") << "\"yes\"" << false;
        QTest::newRow("one") << "1" << false;
        QTest::newRow("one text") << "\"1\"" << false;
        QTest::newRow("null") << "null" << false;
    }
    void asBool()
    {
        QFETCH(QString, json);
        QFETCH(bool, expected);
        QCOMPARE(PcValueReader::asBool(field(json.toUtf8().constData())), expected);
    }

    void asDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QDateTime>("utc");
        // base is the expected UTC instant. Valid rows are compared after toUTC, so inputs written
        // with different offsets must land on this same instant.
        const QDateTime base(QDate(2024, 3, 7), QTime(10, 20, 30), Qt::UTC);
        QTest::newRow("Z") << "2024-03-07T10:20:30Z" << true << base;
        QTest::newRow("millis Z") << "2024-03-07T10:20:30.123Z" << true << base.addMSecs(123);
        // 19:20:30.123456+09:00 is 10:20:30.123456 UTC. The digits beyond milliseconds are
        // dropped, which leaves base plus 123 ms.
        QTest::newRow("micros offset") << "2024-03-07T19:20:30.123456+09:00" << true << base.addMSecs(123);
        // A space instead of T and an offset given in hours only (+00) are both accepted.
        QTest::newRow("postgres space") << "2024-03-07 10:20:30+00" << true << base;
        QTest::newRow("negative offset") << "2024-03-07T05:20:30-05:00" << true << base;
        // An offset without a colon is read too: 11:20:30 at +0100 is 10:20:30 UTC.
        QTest::newRow("compact offset") << "2024-03-07T11:20:30+0100" << true << base;
        QTest::newRow("garbage") << "yesterday" << false << QDateTime();
        // The text is well formed, but month 13 makes it invalid, so no value comes back.
        QTest::newRow("month 13") << "2024-13-01T00:00:00Z" << false << QDateTime();
        QTest::newRow("empty") << "" << false << QDateTime();
    }
    void asDate()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QDateTime, utc);
        const auto parsed = PcValueReader::asDate(QJsonValue(text));
        QCOMPARE(parsed.has_value(), valid);
        // utc is a null QDateTime on invalid rows, so it is compared only when parsing is expected
        // to succeed.
        if (valid)
            QCOMPARE(parsed->toUTC(), utc);
    }

    void asDateWithoutOffsetIsLocal()
    {
        const auto parsed = PcValueReader::asDate(QJsonValue(QStringLiteral("2024-03-07T10:20:30")));
        QVERIFY(parsed.has_value());
        // Text with no offset is kept in local time with its wall-clock time of 10:20:30; it is
        // not shifted.
        QCOMPARE(parsed->timeSpec(), Qt::LocalTime);
        QCOMPARE(parsed->time(), QTime(10, 20, 30));
        // Text holding only a date also parses, and only its date part is checked.
        const auto dateOnly = PcValueReader::asDate(QJsonValue(QStringLiteral("2024-03-07")));
        QVERIFY(dateOnly.has_value());
        QCOMPARE(dateOnly->date(), QDate(2024, 3, 7));
        QVERIFY(!PcValueReader::asDate(QJsonValue()).has_value());
        QVERIFY(!PcValueReader::asDate(field("null")).has_value());
    }

    void asJsonMap()
    {
        const QJsonObject recipe = PcValueReader::asJsonMap(field("{\"quality\":\"1080p\",\"trim\":{\"start\":1}}"));
        QCOMPARE(recipe.value(QStringLiteral("quality")).toString(), QStringLiteral("1080p"));
        // A JSON string holding object text is not decoded, so "{}" as a string gives an empty
        // map, just as an array or null does.
        QVERIFY(PcValueReader::asJsonMap(field("\"{}\"")).isEmpty());
        QVERIFY(PcValueReader::asJsonMap(field("[1,2]")).isEmpty());
        QVERIFY(PcValueReader::asJsonMap(field("null")).isEmpty());
        QVariantMap map{{QStringLiteral("a"), 1}};
        // The QVariant overload returns a map it is given unchanged; a QVariant string gives an
        // empty result.
        QCOMPARE(PcValueReader::asJsonMap(QVariant(map)), map);
        QVERIFY(PcValueReader::asJsonMap(QVariant(QStringLiteral("x"))).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestValueReader)
#include "test_value_reader.moc"
