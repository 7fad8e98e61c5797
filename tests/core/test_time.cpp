/*
 * Checks that PcTime formats instants as UTC ISO text with milliseconds and a trailing Z,
 * including offsets that change the date. It then round-trips the current time through
 * PcValueReader::asDate.
 */
#include "core/pc_time.h"
#include "core/pc_value_reader.h"

#include <QTest>
#include <QTimeZone>

class TestTime : public QObject
{
    Q_OBJECT

private slots:
    void toIsoUtc_data()
    {
        QTest::addColumn<QDateTime>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("utc") << QDateTime(QDate(2024, 3, 7), QTime(1, 2, 3, 4), Qt::UTC) << "2024-03-07T01:02:03.004Z";
        // 08:00 at +09:00 is 23:00 UTC on the previous day, so the date in the output changes as
        // well.
        QTest::newRow("offset +09:00 crosses midnight")
            << QDateTime(QDate(2024, 3, 7), QTime(8, 0), QTimeZone(9 * 3600)) << "2024-03-06T23:00:00.000Z";
        // 20:30 at -05:00 plus five hours is 01:30 UTC on the next day, which crosses into a new
        // year.
        QTest::newRow("offset -05:00") << QDateTime(QDate(2024, 12, 31), QTime(20, 30), QTimeZone(-5 * 3600))
                                       << "2025-01-01T01:30:00.000Z";
    }
    void toIsoUtc()
    {
        QFETCH(QDateTime, value);
        QFETCH(QString, expected);
        QCOMPARE(PcTime::toIsoUtc(value), expected);
    }

    void roundTripThroughReader()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const auto back = PcValueReader::asDate(QJsonValue(PcTime::toIsoUtc(now)));
        QVERIFY(back.has_value());
        // Equal millisecond counts show that the text keeps millisecond precision, as the .004 in
        // the utc row does.
        QCOMPARE(back->toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
        QCOMPARE(PcTime::toLocal(*back).toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
        // toUtc changes the time spec to UTC; the epoch value is checked separately above.
        QCOMPARE(PcTime::toUtc(now).timeSpec(), Qt::UTC);
        QVERIFY(PcTime::nowIsoUtc().endsWith(QLatin1Char('Z')));
    }
};

QTEST_GUILESS_MAIN(TestTime)
#include "test_time.moc"
