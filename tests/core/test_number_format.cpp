#include "core/pc_number_format.h"

#include <QTest>

#include <limits>

class TestNumberFormat : public QObject
{
    Q_OBJECT

private slots:
    void toFixed_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("digits");
        QTest::addColumn<QString>("expected");
        QTest::newRow("negative zero") << -0.0 << 3 << "-0.000";
        QTest::newRow("tiny negative") << -0.0001 << 3 << "-0.000";
        QTest::newRow("zero") << 0.0 << 3 << "0.000";
        QTest::newRow("plain") << 1.5 << 3 << "1.500";
        QTest::newRow("half up") << 0.5 << 0 << "1";
        QTest::newRow("half up 2.5") << 2.5 << 0 << "3";
        QTest::newRow("negative half away") << -2.5 << 0 << "-3";
        QTest::newRow("exact binary below half") << 1.005 << 2 << "1.00"; // 1.00499999999999989...
        QTest::newRow("exact binary above half") << 1.255 << 2 << "1.25"; // 1.25499999...
        QTest::newRow("tie in binary") << 0.125 << 2 << "0.13";
        QTest::newRow("carry") << 9.9996 << 3 << "10.000";
        QTest::newRow("negative value") << -0.15 << 3 << "-0.150";
        QTest::newRow("large") << 123456789.0 << 1 << "123456789.0";
        QTest::newRow("no digits") << 42.0 << 0 << "42";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 2 << "NaN";
    }
    void toFixed()
    {
        QFETCH(double, value);
        QFETCH(int, digits);
        QFETCH(QString, expected);
        QCOMPARE(PcNumberFormat::toFixed(value, digits), expected);
    }

    void roundHalfAwayFromZero_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("2.5") << 2.5 << qint64(3);
        QTest::newRow("-2.5") << -2.5 << qint64(-3);
        QTest::newRow("0.5") << 0.5 << qint64(1);
        QTest::newRow("-0.5") << -0.5 << qint64(-1);
        QTest::newRow("2.4999") << 2.4999 << qint64(2);
        QTest::newRow("1.5") << 1.5 << qint64(2);
    }
    void roundHalfAwayFromZero()
    {
        QFETCH(double, value);
        QFETCH(qint64, expected);
        QCOMPARE(PcNumberFormat::roundHalfAwayFromZero(value), expected);
    }
};

QTEST_GUILESS_MAIN(TestNumberFormat)
#include "test_number_format.moc"
