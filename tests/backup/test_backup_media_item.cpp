/*
 * Tests the pure helpers behind the backup, with no network and no fixture: the kind table and
 * option parsing, tolerant row parsing into BackupMediaItem, key choice per kind, file naming with
 * collision handling, target paths, ETag classification and family id checks. Table-driven tests
 * fill a _data function with rows, then check each row with QTEST against a named column.
 */
#include "backup/backup_controller.h"
#include "backup/backup_kind.h"
#include "backup/backup_media_item.h"
#include "backup/backup_target.h"

#include <QDir>
#include <QJsonObject>
#include <QtTest>

// Lets BackupKind and BackupMediaItem serve as column types in QTest data tables.
Q_DECLARE_METATYPE(BackupKind)
Q_DECLARE_METATYPE(BackupMediaItem)

namespace {

// Fills only the fields that key and naming rules read; every other field keeps its default.
BackupMediaItem item(const QString &id, const QString &name, const QString &originalKey, const QString &title = {},
                     const QString &cloudKey = {}, const QString &storageKey = {})
{
    BackupMediaItem result;
    result.id = id;
    result.original_raw_name = name;
    result.original_raw_key = originalKey;
    result.title = title;
    result.cloud_raw_key = cloudKey;
    result.storage_key = storageKey;
    return result;
}

} // namespace

class TestBackupMediaItem : public QObject
{
    Q_OBJECT

private slots:
    void kinds()
    {
        // The table lists compressed first and original second; fromOption trims and ignores case
        // (" Original "), and an unknown word gives no value.
        const QList<BackupKindInfo> &all = BackupKindInfo::all();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.at(0).kind, BackupKind::compressed);
        QCOMPARE(all.at(0).word, QStringLiteral("압축본"));
        QCOMPARE(all.at(0).folder, QStringLiteral("compressed"));
        QCOMPARE(all.at(1).word, QStringLiteral("진짜 원본"));
        QCOMPARE(all.at(1).folder, QStringLiteral("original_raw"));
        QCOMPARE(BackupKindInfo::fromOption(QStringLiteral(" Original ")), BackupKind::original);
        QCOMPARE(BackupKindInfo::fromOption(QStringLiteral("compressed")), BackupKind::compressed);
        QVERIFY(!BackupKindInfo::fromOption(QStringLiteral("raw")).has_value());
    }

    void fromRowIsTolerant()
    {
        // Trims the id, parses "1234" to a number, truncates 99.7 to 99, reads null as empty,
        // turns the number 42 into "42" and leaves missing fields empty.
        const BackupMediaItem read = BackupMediaItem::fromRow(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("  abc  ")},
            {QStringLiteral("cloud_raw_bytes"), QStringLiteral("1234")},
            {QStringLiteral("original_raw_bytes"), 99.7},
            {QStringLiteral("original_raw_name"), QJsonValue()},
            {QStringLiteral("title"), 42},
        });
        QCOMPARE(read.id, QStringLiteral("abc"));
        QCOMPARE(read.cloud_raw_bytes, 1234);
        QCOMPARE(read.original_raw_bytes, 99);
        QCOMPARE(read.original_raw_name, QString());
        QCOMPARE(read.title, QStringLiteral("42"));
        QCOMPARE(read.storage_key, QString());
    }

    void keys_data()
    {
        QTest::addColumn<QString>("cloudKey");
        QTest::addColumn<QString>("storageKey");
        QTest::addColumn<QString>("originalKey");
        QTest::addColumn<QString>("compressed");
        QTest::addColumn<QString>("original");
        // cloud_raw_key wins after trimming; a blank one falls back to the trimmed storage_key,
        // and an empty original key stays empty.
        QTest::newRow("cloud key wins") << " c/a.mp4 " << "s/b.mp4" << " o/c.mov " << "c/a.mp4" << "o/c.mov";
        QTest::newRow("blank cloud key falls back to storage key") << "   " << " s/b.mp4 " << "" << "s/b.mp4" << "";
        QTest::newRow("nothing") << "" << "" << "" << "" << "";
    }
    void keys()
    {
        QFETCH(QString, cloudKey);
        QFETCH(QString, storageKey);
        QFETCH(QString, originalKey);
        const BackupMediaItem it = item(QStringLiteral("x"), {}, originalKey, {}, cloudKey, storageKey);
        QTEST(it.resolvedCloudKey(), "compressed");
        QTEST(it.keyFor(BackupKind::compressed), "compressed");
        QTEST(it.keyFor(BackupKind::original), "original");
    }

    void fileNames_data()
    {
        QTest::addColumn<BackupMediaItem>("item");
        QTest::addColumn<BackupKind>("kind");
        QTest::addColumn<QString>("expected");
        const QString uuid = QStringLiteral("3f2a9c1e-5b7d-4c1a-9e2f-0123456789ab");
        // A UUID id keeps its first block, 3f2a9c1e, followed by an underscore and the phone's
        // name.
        QTest::newRow("uuid gives its first block")
            << item(uuid, QStringLiteral("IMG_0001.HEIC"), QStringLiteral("o/x.heic")) << BackupKind::original
            << "3f2a9c1e_IMG_0001.HEIC";
        // " a.b/c " is trimmed and its dot and slash become underscores, giving "a_b_c", which is
        // at most 8 characters and so kept whole.
        QTest::newRow("short id stays whole, odd characters replaced")
            << item(QStringLiteral(" a.b/c "), QStringLiteral("v.mov"), QStringLiteral("o/v")) << BackupKind::original
            << "a_b_c_v.mov";
        QTest::newRow("id of 8 characters stays whole")
            << item(QStringLiteral("12345678"), QStringLiteral("v.mov"), QStringLiteral("o/v")) << BackupKind::original
            << "12345678_v.mov";
        // The outer spaces are trimmed, and each colon, tab, angle bracket, bar, question mark,
        // star, quote, backslash and slash becomes one underscore.
        QTest::newRow("colon and control characters in the phone's name")
            << item(QStringLiteral("id1"), QStringLiteral(" 12:30\t<a>|b?*\"c\\d/e.jpg "), QStringLiteral("o/k"))
            << BackupKind::original << "id1_12_30__a__b___c_d_e.jpg";
        // A blank phone name falls back to the text after the last slash of the original key.
        QTest::newRow("no phone name: the key's tail")
            << item(QStringLiteral("id1"), QStringLiteral("  "), QStringLiteral("fam/raw/orig.mov"))
            << BackupKind::original << "id1_orig.mov";
        QTest::newRow("compressed takes the key's tail, not the phone's name")
            << item(QStringLiteral("id1"), QStringLiteral("phone.mov"), QStringLiteral("o/x"), {},
                    QStringLiteral("fam/c/comp.mp4"))
            << BackupKind::compressed << "id1_comp.mp4";
        // Without any key the trimmed title is used as the name.
        QTest::newRow("no key: the title")
            << item(QStringLiteral("id1"), {}, {}, QStringLiteral(" 여름 바다 ")) << BackupKind::compressed
            << "id1_여름 바다";
        QTest::newRow("nothing at all") << item(QStringLiteral("id1"), {}, {}) << BackupKind::compressed
                                        << "id1_unnamed_media";
        QTest::newRow("no id: the clean name alone")
            << item(QStringLiteral("  "), QStringLiteral("a.jpg"), QStringLiteral("o/a")) << BackupKind::original
            << "a.jpg";
        // A name of only dots gives unnamed_media, and with no id there is no prefix.
        QTest::newRow("no id and a name of dots")
            << item(QString(), QStringLiteral(".."), QStringLiteral("o/a")) << BackupKind::original << "unnamed_media";
        // The empty tail after a trailing slash gives unnamed_media; the title "t" is not used.
        QTest::newRow("a key ending in a slash")
            << item(QStringLiteral("id1"), {}, {}, QStringLiteral("t"), QStringLiteral("fam/dir/"))
            << BackupKind::compressed << "id1_unnamed_media";
    }
    void fileNames()
    {
        QFETCH(BackupMediaItem, item);
        QFETCH(BackupKind, kind);
        QTEST(item.backupFileNameFor(kind), "expected");
    }

    void collisionsTakeTheWholeId()
    {
        // Only the first two short names are equal when case is ignored, so only those two take
        // their whole ids; the third keeps its 8-character block.
        const QList<BackupMediaItem> items{
            item(QStringLiteral("3f2a9c1e-aaaa"), QStringLiteral("IMG_1.HEIC"), QStringLiteral("o/1")),
            item(QStringLiteral("3f2a9c1e-bbbb"), QStringLiteral("img_1.heic"), QStringLiteral("o/2")),
            item(QStringLiteral("3f2a9c1e-cccc"), QStringLiteral("IMG_2.HEIC"), QStringLiteral("o/3")),
        };
        const QStringList names = BackupMediaItem::runFileNames(items, BackupKind::original);
        QCOMPARE(names, (QStringList{QStringLiteral("3f2a9c1e-aaaa_IMG_1.HEIC"), QStringLiteral("3f2a9c1e-bbbb_img_1.heic"),
                                     QStringLiteral("3f2a9c1e_IMG_2.HEIC")}));
    }

    void targetPath()
    {
        const QString family = QStringLiteral("fam-1");
        // The trailing slash on the base does not double up; the layout is
        // base/TA_VLO_BACKUP/family/kind folder/file name.
        const QString path = BackupTarget::filePath(QStringLiteral("/mnt/nas/"), family, BackupKind::original,
                                                    QStringLiteral("3f2a9c1e_IMG_0001.HEIC"));
        // fromNativeSeparators lets the comparison hold on platforms with backslash separators.
        QCOMPARE(QDir::fromNativeSeparators(path),
                 QStringLiteral("/mnt/nas/TA_VLO_BACKUP/fam-1/original_raw/3f2a9c1e_IMG_0001.HEIC"));
        QCOMPARE(QDir::fromNativeSeparators(BackupTarget::kindFolder(QStringLiteral("/b"), family, BackupKind::compressed)),
                 QStringLiteral("/b/TA_VLO_BACKUP/fam-1/compressed"));
    }

    void plainMd5Etags_data()
    {
        QTest::addColumn<QString>("etag");
        QTest::addColumn<bool>("plain");
        // Plain means 32 hex digits in either case; a multipart suffix such as "-3", an empty
        // string or a shorter string does not count.
        QTest::newRow("single part") << "9e107d9d372bb6826bd81d3542a419d6" << true;
        QTest::newRow("upper case") << "9E107D9D372BB6826BD81D3542A419D6" << true;
        QTest::newRow("multipart") << "9e107d9d372bb6826bd81d3542a419d6-3" << false;
        QTest::newRow("none") << "" << false;
        QTest::newRow("too short") << "9e107d9d" << false;
    }
    void plainMd5Etags()
    {
        QFETCH(QString, etag);
        QTEST(BackupController::isPlainMd5(etag), "plain");
    }

    void familyIds_data()
    {
        QTest::addColumn<QString>("familyId");
        QTest::addColumn<bool>("safe");
        // familyIdProblem returns an empty string for a safe id; empty, "." and "..", any slash,
        // backslash or newline are rejected, while dots inside the id are allowed.
        QTest::newRow("uuid") << "3f2a9c1e-5b7d-4c1a-9e2f-0123456789ab" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "../other" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("newline") << "a\nb" << false;
        QTest::newRow("dots inside are fine") << "a..b" << true;
    }
    void familyIds()
    {
        QFETCH(QString, familyId);
        QFETCH(bool, safe);
        QCOMPARE(BackupTarget::familyIdProblem(familyId).isEmpty(), safe);
    }
};

QTEST_GUILESS_MAIN(TestBackupMediaItem)
#include "test_backup_media_item.moc"
