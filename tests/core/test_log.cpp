#include "core/pc_log.h"

#include <QTest>

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void captureSeesLinesWhileAlive()
    {
        PcLog::line(QStringLiteral("PC BOOT before"));
        {
            PcLog::Capture capture;
            PcLog::line(QStringLiteral("PC BOOT USER ID: 42"));
            QCOMPARE(capture.lines(), QStringList{QStringLiteral("PC BOOT USER ID: 42")});
            QVERIFY(capture.contains(QStringLiteral("USER ID")));
        }
        PcLog::Capture later;
        QVERIFY(later.lines().isEmpty());
    }

    void secretsAreMasked_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("secret");
        QTest::newRow("jwt") << "VAULT token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end"
                             << "eyJhbGciOiJIUzI1NiJ9";
        QTest::newRow("refresh token json") << "{\"refresh_token\":\"abc123def\",\"x\":1}" << "abc123def";
        QTest::newRow("password query") << "url?password=hunter2&x=1" << "hunter2";
    }
    void secretsAreMasked()
    {
        QFETCH(QString, line);
        QFETCH(QString, secret);
        PcLog::Capture capture;
        PcLog::line(line);
        QVERIFY(!capture.lines().constFirst().contains(secret));
        QVERIFY(capture.lines().constFirst().contains(QStringLiteral("[secret]")));
    }

    void ordinaryTextIsKept()
    {
        QCOMPARE(PcLog::redactSecrets(QStringLiteral("SWITCH TARGET USER ID: 5f1e-aa")), QStringLiteral("SWITCH TARGET USER ID: 5f1e-aa"));
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "test_log.moc"
