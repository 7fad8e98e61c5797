#include "core/pc_error.h"
#include "core/pc_private_dir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Every permission bit of owner, group and others (ReadUser etc. mirror the owner bits on Unix).
constexpr QFileDevice::Permissions kModeBits =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
    QFileDevice::ExeOther;

QFileDevice::Permissions modeOf(const QString &path)
{
    return QFileInfo(path).permissions() & kModeBits;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestPrivateDir : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;

private slots:
    void initTestCase() { QVERIFY(m_temp.isValid()); }

    void createdFolderIsPrivateAndFresh()
    {
        const QString parent = m_temp.filePath(QStringLiteral("fresh/nested"));
        const QString a = PcPrivateDir::create(parent, QStringLiteral("tavlo_pc_server_"), QStringLiteral("1000"));
        QCOMPARE(a, QDir(parent).filePath(QStringLiteral("tavlo_pc_server_1000")));
        QVERIFY(QFileInfo(a).isDir());
        QCOMPARE(modeOf(a), kOwnerOnlyDir);
        // The same stamp again never hands out the folder that exists.
        const QString b = PcPrivateDir::create(parent, QStringLiteral("tavlo_pc_server_"), QStringLiteral("1000"));
        QVERIFY(b != a);
        QVERIFY2(QFileInfo(b).fileName().startsWith(QStringLiteral("tavlo_pc_server_1000_")), qPrintable(b));
        QCOMPARE(modeOf(b), kOwnerOnlyDir);
        QCOMPARE(PcPrivateDir::stampOf(QFileInfo(b).fileName(), QStringLiteral("tavlo_pc_server_")), 1000);
    }

    // Something planted under the expected name (an open folder, a link to elsewhere, a file) is
    // refused: another name is picked and the planted entry receives nothing.
    void plantedEntryRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("open folder") << QStringLiteral("folder");
        QTest::newRow("symbolic link to a folder") << QStringLiteral("link");
        QTest::newRow("file") << QStringLiteral("file");
    }
    void plantedEntryRefused()
    {
        QFETCH(QString, kind);
        const QString parent = m_temp.filePath(QStringLiteral("planted-") + kind);
        QVERIFY(QDir().mkpath(parent));
        const QString planted = QDir(parent).filePath(QStringLiteral("tavlo_pc_server_42"));
        const QString elsewhere = m_temp.filePath(QStringLiteral("elsewhere-") + kind);
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(planted));
            QVERIFY(QFile::setPermissions(planted, kModeBits));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::link(elsewhere, planted));
        } else {
            QVERIFY(writeFile(planted, "x"));
        }

        const QString made = PcPrivateDir::create(parent, QStringLiteral("tavlo_pc_server_"), QStringLiteral("42"));
        QVERIFY(made != planted);
        QVERIFY(QFileInfo(made).isDir());
        QVERIFY(!QFileInfo(made).isSymLink());
        QCOMPARE(modeOf(made), kOwnerOnlyDir);
        QVERIFY(writeFile(QDir(made).filePath(QStringLiteral("001_IMG_0042.MOV")), "original"));
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir(planted).isEmpty());
        if (kind == QLatin1String("link"))
            QVERIFY(QDir(elsewhere).isEmpty());
    }

    void creationFailureIsReported()
    {
        // The parent is a file, so no folder can be made below it.
        const QString blocker = m_temp.filePath(QStringLiteral("blocker"));
        QVERIFY(writeFile(blocker, "x"));
        QVERIFY_THROWS_EXCEPTION(PcError, PcPrivateDir::create(blocker, QStringLiteral("tavlo_pc_encoded_"),
                                                               QStringLiteral("1")));
    }

    void restrictedFileIsOwnerOnly()
    {
        const QString file = m_temp.filePath(QStringLiteral("downloaded.mov"));
        QVERIFY(writeFile(file, "bytes"));
        QVERIFY(QFile::setPermissions(file, kModeBits));
        PcPrivateDir::restrictFile(file);
        QCOMPARE(modeOf(file), kOwnerOnlyFile);
        QVERIFY_THROWS_EXCEPTION(PcError, PcPrivateDir::restrictFile(m_temp.filePath(QStringLiteral("missing"))));
    }

    void stampOf_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("stamp");
        QTest::newRow("plain") << "tavlo_pc_server_1714816800000" << qint64(1714816800000);
        QTest::newRow("with a random tail") << "tavlo_pc_server_1714816800000_k3x9" << qint64(1714816800000);
        QTest::newRow("no digits") << "tavlo_pc_server_abc" << qint64(-1);
        QTest::newRow("nothing after the prefix") << "tavlo_pc_server_" << qint64(-1);
        QTest::newRow("other prefix") << "tavlo_pc_encoded_1714816800000" << qint64(-1);
        QTest::newRow("too many digits") << "tavlo_pc_server_12345678901234567890" << qint64(-1);
    }
    void stampOf()
    {
        QFETCH(QString, name);
        QFETCH(qint64, stamp);
        QCOMPARE(PcPrivateDir::stampOf(name, QStringLiteral("tavlo_pc_server_")), stamp);
    }

    // Folders older than the limit go with everything in them; recent ones, other names and links stay.
    void oldFoldersRemoved()
    {
        const QString parent = m_temp.filePath(QStringLiteral("sweep"));
        QVERIFY(QDir().mkpath(parent));
        const qint64 hour = 3600 * 1000;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QString prefix = QStringLiteral("tavlo_pc_server_");
        const auto folder = [&](const QString &name) {
            const QString path = QDir(parent).filePath(name);
            if (!QDir().mkpath(path) || !writeFile(QDir(path).filePath(QStringLiteral("002_clip.mov")), "kept?"))
                qFatal("cannot prepare %s", qPrintable(path));
            return path;
        };
        const QString old = folder(prefix + QString::number(now - 25 * hour));
        const QString oldWithTail = folder(prefix + QString::number(now - 48 * hour) + QStringLiteral("_a1"));
        const QString recent = folder(prefix + QString::number(now - 23 * hour));
        const QString unstamped = folder(prefix + QStringLiteral("manual"));
        const QString otherPrefix = folder(QStringLiteral("tavlo_pc_encoded_") + QString::number(now - 25 * hour));
        const QString target = folder(QStringLiteral("kept-target"));
        const QString link = QDir(parent).filePath(prefix + QString::number(now - 30 * hour));
        QVERIFY(QFile::link(target, link));

        QCOMPARE(PcPrivateDir::removeOlderThan(parent, prefix, now, 24 * hour), 2);
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(!QFileInfo::exists(oldWithTail));
        for (const QString &kept : {recent, unstamped, otherPrefix, target})
            QVERIFY2(QFileInfo::exists(QDir(kept).filePath(QStringLiteral("002_clip.mov"))), qPrintable(kept));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(PcPrivateDir::removeOlderThan(m_temp.filePath(QStringLiteral("absent")), prefix, now, hour), 0);
    }
};

QTEST_GUILESS_MAIN(TestPrivateDir)
#include "test_private_dir.moc"
