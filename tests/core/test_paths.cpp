#include "core/pc_paths.h"

#include "test_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

class TestPaths : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;

private slots:
    void safeFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "clip.mp4" << "clip.mp4";
        QTest::newRow("slash") << "a/b.mov" << "a_b.mov";
        QTest::newRow("backslash") << "a\\b.mov" << "a_b.mov";
        QTest::newRow("windows reserved") << "a:b?.mov" << "a_b_.mov";
        QTest::newRow("dotdot") << ".." << "_";
        QTest::newRow("traversal") << "../../etc/passwd" << ".._.._etc_passwd";
        QTest::newRow("empty") << "" << "_";
        QTest::newRow("control") << QString(QStringLiteral("a")) + QChar(0x01) + QStringLiteral("b") << "a_b";
        QTest::newRow("hangul") << "우리 가족.jpg" << "우리 가족.jpg";
    }
    void safeFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString safe = PcPaths::safeFileName(name);
        QCOMPARE(safe, expected);
        QVERIFY(!PcPaths::childPath(QStringLiteral("/base"), safe).isEmpty());
    }

    void childPathRefusesEscapes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("dotdot") << "..";
        QTest::newRow("dot") << ".";
        QTest::newRow("nested") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("empty") << "";
    }
    void childPathRefusesEscapes()
    {
        QFETCH(QString, name);
        QVERIFY(PcPaths::childPath(QStringLiteral("/base"), name).isEmpty());
    }

    void runTempDirsAreFreshAndDistinct()
    {
        const QString a = PcPaths::makeRunTempDir(QStringLiteral("tavlo_test_"));
        const QString b = PcPaths::makeRunTempDir(QStringLiteral("tavlo_test_"));
        QVERIFY(a != b);
        QVERIFY(QFileInfo(a).isDir());
        QVERIFY(QDir(a).isEmpty());
        QVERIFY(a.startsWith(PcPaths::tempDir()));
        QDir(a).removeRecursively();
        QDir(b).removeRecursively();
        QVERIFY(QFileInfo(PcPaths::appSupportDir()).isDir());
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
