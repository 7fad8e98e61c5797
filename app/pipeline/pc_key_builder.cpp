/*
 * Builds the storage keys for one video's upload, and a photo thumbnail's key, as plain strings of
 * the form "tavlo/<family>/<kind>/<date>/<base name><suffix>". A fresh upload takes the date
 * folder from the capture time in a given zone, and the base name from a cleaned file stem plus a
 * millisecond clock value. A resumed upload instead parses the date and base name back out of an
 * existing "raw" storage key and keeps the given original key. Both routes end in keysFor, so the
 * same date and base name always give the same derived keys.
 */
#include "pipeline/pc_key_builder.h"

#include "core/pc_error.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Split a file name into stem and extension (with its dot); a leading dot starts no extension.
void splitName(const QString &name, QString *stem, QString *extension)
{
    // lastIndexOf picks the final dot, so "clip.tar.gz" splits into "clip.tar" and ".gz".
    // ".hidden" has its dot at 0 and stays whole, and "name." gives the extension ".".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        *stem = name.left(dot);
        *extension = name.mid(dot);
    } else {
        *stem = name;
        extension->clear();
    }
}

QString lastComponent(const QString &path)
{
    // "a/b/c.mp4" gives "c.mp4". A path with no slash comes back unchanged, and one ending in "/"
    // gives an empty string.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

const PcKeyBuilder &PcKeyBuilder::instance()
{
    // A function-local static, built on the first call; C++ makes that first construction run once
    // even with concurrent callers.
    static const PcKeyBuilder builder;
    return builder;
}

PcUploadKeys PcKeyBuilder::buildVideoKeys(const QString &familyId, const QString &originalFile,
                                          const QDateTime &takenAt) const
{
    // The clock and zone are read only here, so the overload below depends only on its arguments.
    return buildVideoKeys(familyId, originalFile, takenAt, QDateTime::currentMSecsSinceEpoch(),
                          QTimeZone::systemTimeZone());
}

PcUploadKeys PcKeyBuilder::buildVideoKeys(const QString &familyId, const QString &originalFile,
                                          const QDateTime &takenAt, qint64 nowMsSinceEpoch, const QTimeZone &zone) const
{
    const QString family = familyId.trimmed();
    const QString date = dateFolder(takenAt, zone);

    QString stem;
    QString extension;
    // QFileInfo drops any folder part, so only the file's own name feeds the stem and extension.
    splitName(QFileInfo(originalFile).fileName(), &stem, &extension);
    // Trace: "My Trip (1).MOV" with now 1234567890123 has stem "My Trip (1)", which _safeName
    // turns into "My_Trip_1", so the base name is "My_Trip_1_1234567890123".
    const QString baseName = _safeName(stem) + QLatin1Char('_') + QString::number(nowMsSinceEpoch);

    static const QRegularExpression extensionPattern(QStringLiteral("^\\.[a-z0-9]+$"));
    // Lowercasing comes before the check, so ".MOV" becomes ".mov" and is kept. An empty
    // extension, a bare ".", or one with other characters such as "-" falls back to ".mp4".
    extension = extension.trimmed().toLower();
    if (!extensionPattern.match(extension).hasMatch())
        extension = QStringLiteral(".mp4");

    // Only the original keeps the source extension; every key made by keysFor has a fixed suffix.
    const QString originalRawKey =
        QStringLiteral("tavlo/%1/original_raw/%2/%3%4").arg(family, date, baseName, extension);
    return keysFor(family, date, baseName, originalRawKey);
}

PcUploadKeys PcKeyBuilder::buildVideoKeysFromPending(const QString &familyId, const QString &existingOriginalRawKey,
                                                     const QString &pendingStorageKey) const
{
    const QString family = familyId.trimmed();
    const QString originalRawKey = existingOriginalRawKey.trimmed();
    const QString storageKey = pendingStorageKey.trimmed();
    // The original key is used as given; only emptiness is checked.
    if (originalRawKey.isEmpty())
        throw PcError(QStringLiteral("existing originalRawKey empty"));

    // The family is taken as trimmed, so an empty id gives the prefix "tavlo//raw/", and only keys
    // with that empty segment pass.
    const QString prefix = QStringLiteral("tavlo/") + family + QStringLiteral("/raw/");
    if (!storageKey.startsWith(prefix))
        throw PcError(QStringLiteral("pending storageKey 형식 오류: ") + storageKey);

    const QString rest = storageKey.mid(prefix.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    // Only the first slash splits. slash <= 0 rejects a rest with no slash or one starting with
    // it, and slash >= size - 1 rejects one ending in it. For "D/x.mp4" the date is "D" and the
    // file part is "x.mp4".
    if (slash <= 0 || slash >= rest.size() - 1)
        throw PcError(QStringLiteral("pending storageKey 날짜/파일명 분석 실패: ") + storageKey);

    const QString date = rest.left(slash).trimmed();
    QString stem;
    QString extension;
    splitName(lastComponent(rest.mid(slash + 1).trimmed()), &stem, &extension);
    // The pending key's extension is discarded, because keysFor appends its own suffixes.
    const QString baseName = stem.trimmed();
    if (date.isEmpty() || baseName.isEmpty())
        throw PcError(QStringLiteral("pending storageKey baseName 분석 실패: ") + storageKey);

    return keysFor(family, date, baseName, originalRawKey);
}

QString PcKeyBuilder::_safeName(const QString &name)
{
    // With Unicode properties, \s also matches non-ASCII spaces, not only ASCII whitespace.
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression disallowed(QStringLiteral("[^a-zA-Z0-9가-힣._-]"));
    static const QRegularExpression underscores(QStringLiteral("_+"));

    QString cleaned = name.trimmed();
    if (cleaned.isEmpty())
        return QStringLiteral("video");
    // Whitespace runs are replaced first, so "a   b" gives one "_". Each other disallowed
    // character then becomes its own "_", and the next line collapses the runs.
    cleaned.replace(whitespace, QStringLiteral("_"));
    cleaned.replace(disallowed, QStringLiteral("_"));
    cleaned.replace(underscores, QStringLiteral("_"));
    while (cleaned.startsWith(QLatin1Char('_')))
        cleaned.remove(0, 1);
    while (cleaned.endsWith(QLatin1Char('_')))
        cleaned.chop(1);
    if (cleaned.isEmpty())
        return QStringLiteral("video");
    // The limit counts UTF-16 code units. The cut comes after the underscore trimming, so an
    // 80-unit result can still end in "_".
    if (cleaned.size() > 80)
        cleaned.truncate(80);
    return cleaned;
}

QString PcKeyBuilder::dateFolder(const QDateTime &takenAt, const QTimeZone &zone)
{
    // The instant is converted first, so the day is the one seen in zone. For example, 23:30 UTC
    // in a +09:00 zone is 08:30 on the next day.
    const QDate date = takenAt.toTimeZone(zone).date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString PcKeyBuilder::photoThumbKey(const QString &originalKey)
{
    // "a/x.jpg" gives "a/x_thumb.jpg". In "a/b.c/photo" the only dot lies in a folder name, so the
    // whole key is kept: "a/b.c/photo_thumb.jpg".
    const qsizetype slash = originalKey.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = originalKey.lastIndexOf(QLatin1Char('.'));
    // Only a dot inside the last component, and not its first character, starts an extension.
    const QString stem = dot > slash + 1 ? originalKey.left(dot) : originalKey;
    return stem + QStringLiteral("_thumb.jpg");
}

PcUploadKeys PcKeyBuilder::keysFor(const QString &familyId, const QString &date, const QString &baseName,
                                   const QString &originalRawKey)
{
    // For kind "thumb" and suffix ".jpg" this gives "tavlo/F/thumb/D/B.jpg".
    const auto key = [&](const char *kind, const char *suffix) {
        return QStringLiteral("tavlo/%1/%2/%3/%4%5")
            .arg(familyId, QLatin1String(kind), date, baseName, QLatin1String(suffix));
    };
    const QString hlsPrefix = key("hls", "");
    // The arguments are positional, in this order: original, raw, thumb, poster, preview, HLS
    // prefix and master playlist. The master is the prefix "tavlo/F/hls/D/B" plus "/master.m3u8".
    return PcUploadKeys(originalRawKey, key("raw", ".mp4"), key("thumb", ".jpg"), key("poster", ".jpg"),
                        key("preview", ".mp4"), hlsPrefix, hlsPrefix + QStringLiteral("/master.m3u8"));
}
