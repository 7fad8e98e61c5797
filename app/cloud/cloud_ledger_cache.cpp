/*
 * Writes a list of media items as a compact JSON document and reads it back with simdjson's
 * on-demand parser. The writers emit bytes by hand in a fixed key order: serialize builds one
 * buffer, while write streams 256 KiB chunks through QSaveFile so the target is replaced only on
 * commit. parse and read build every item in one pass. scan and scanDocument check the whole
 * document, record each element's byte span and sort key (newest first), and keep the padded
 * buffer so Scan::build can parse any range of elements later, on several threads when asked.
 * Values outside the fast paths go through Qt's JSON and PcValueReader.
 */
#include "cloud/cloud_ledger_cache.h"

#include "core/pc_error.h"
#include "core/pc_time.h"
#include "core/pc_value_reader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace {

// --- writing -----------------------------------------------------------------------------------

void appendJsonString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    // The loop runs over UTF-8 bytes. Bytes of 0x80 and above fall to the default branch and are
    // copied unchanged, so multi-byte characters pass through whole.
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default:
            if (u < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xf]};
                out.append(escape, sizeof escape);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void appendDate(QByteArray &out, const std::optional<QDateTime> &date)
{
    // A date that is absent or invalid is written as JSON null.
    if (date && date->isValid())
        appendJsonString(out, PcTime::toIsoUtc(*date));
    else
        out.append("null", 4);
}

void appendKey(QByteArray &out, const char *key)
{
    out.append('"');
    out.append(key);
    out.append("\":", 2);
}

// One item object with its keys in cache order (the order CloudMediaItem::cacheKeys() lists).
void appendItem(QByteArray &out, const CloudMediaItem &item)
{
    // Only the first key written, "id", skips the leading comma; each later helper always writes
    // one.
    auto text = [&out](const char *key, const QString &value, bool first = false) {
        if (!first)
            out.append(',');
        appendKey(out, key);
        appendJsonString(out, value);
    };
    auto number = [&out](const char *key, qint64 value) {
        out.append(',');
        appendKey(out, key);
        out.append(QByteArray::number(value));
    };
    auto boolean = [&out](const char *key, bool value) {
        out.append(',');
        appendKey(out, key);
        out.append(value ? "true" : "false");
    };
    auto date = [&out](const char *key, const std::optional<QDateTime> &value) {
        out.append(',');
        appendKey(out, key);
        appendDate(out, value);
    };
    out.append('{');
    text("id", item.id, true);
    text("title", item.title);
    date("taken_at", item.taken_at);
    date("created_at", item.created_at);
    text("storage_key", item.storage_key);
    text("thumb_key", item.thumb_key);
    text("poster_key", item.poster_key);
    text("hls_master_key", item.hls_master_key);
    number("hls_bytes", item.hls_bytes);
    number("thumb_bytes", item.thumb_bytes);
    number("preview_bytes", item.preview_bytes);
    number("poster_bytes", item.poster_bytes);
    number("other_bytes", item.other_bytes);
    text("cloud_raw_key", item.cloud_raw_key);
    number("cloud_raw_bytes", item.cloud_raw_bytes);
    boolean("cloud_raw_deleted", item.cloud_raw_deleted);
    text("original_raw_key", item.original_raw_key);
    number("original_raw_bytes", item.original_raw_bytes);
    boolean("original_raw_uploaded", item.original_raw_uploaded);
    boolean("original_raw_deleted", item.original_raw_deleted);
    text("original_raw_name", item.original_raw_name);
    text("group_id", item.group_id);
    number("group_index", item.group_index);
    number("group_count", item.group_count);
    text("media_type", item.media_type);
    text("processing_source", item.processing_source);
    out.append(',');
    appendKey(out, "pc_process_recipe");
    // The recipe object is embedded as Qt's compact JSON; an empty object gives {}.
    out.append(QJsonDocument(item.pc_process_recipe).toJson(QJsonDocument::Compact));
    out.append('}');
}

// The head leaves the items array and the root object open; callers close both with "]}".
QByteArray documentHead(const QString &familyId, const QDateTime &savedAt)
{
    QByteArray head("{");
    appendKey(head, "family_id");
    appendJsonString(head, familyId);
    head.append(',');
    appendKey(head, "saved_at");
    appendDate(head, savedAt);
    head.append(',');
    appendKey(head, "items");
    head.append('[');
    return head;
}

// --- reading -----------------------------------------------------------------------------------

namespace od = simdjson::ondemand;

enum class Field {
    id,
    title,
    note_title,
    taken_at,
    note_date,
    created_at,
    storage_key,
    thumb_key,
    poster_key,
    hls_master_key,
    hls_bytes,
    thumb_bytes,
    preview_bytes,
    poster_bytes,
    other_bytes,
    cloud_raw_key,
    cloud_raw_bytes,
    cloud_raw_deleted,
    original_raw_key,
    original_raw_bytes,
    original_raw_uploaded,
    original_raw_deleted,
    original_raw_name,
    group_id,
    group_index,
    group_count,
    media_type,
    processing_source,
    pc_process_recipe,
};

// The field a key names, or nothing: candidates are looked up by key length (a hash of every key
// of 20,000 items costs more than the few comparisons).
std::optional<Field> fieldOf(std::string_view key)
{
    // Keys are bucketed by length. The longest name has 21 characters, so 32 buckets are enough,
    // and .at() would throw at start-up if a longer name were added.
    static const auto byLength = [] {
        const std::pair<std::string_view, Field> names[] = {
            {"id", Field::id},
            {"title", Field::title},
            {"note_title", Field::note_title},
            {"taken_at", Field::taken_at},
            {"note_date", Field::note_date},
            {"created_at", Field::created_at},
            {"storage_key", Field::storage_key},
            {"thumb_key", Field::thumb_key},
            {"poster_key", Field::poster_key},
            {"hls_master_key", Field::hls_master_key},
            {"hls_bytes", Field::hls_bytes},
            {"thumb_bytes", Field::thumb_bytes},
            {"preview_bytes", Field::preview_bytes},
            {"poster_bytes", Field::poster_bytes},
            {"other_bytes", Field::other_bytes},
            {"cloud_raw_key", Field::cloud_raw_key},
            {"cloud_raw_bytes", Field::cloud_raw_bytes},
            {"cloud_raw_deleted", Field::cloud_raw_deleted},
            {"original_raw_key", Field::original_raw_key},
            {"original_raw_bytes", Field::original_raw_bytes},
            {"original_raw_uploaded", Field::original_raw_uploaded},
            {"original_raw_deleted", Field::original_raw_deleted},
            {"original_raw_name", Field::original_raw_name},
            {"group_id", Field::group_id},
            {"group_index", Field::group_index},
            {"group_count", Field::group_count},
            {"media_type", Field::media_type},
            {"processing_source", Field::processing_source},
            {"pc_process_recipe", Field::pc_process_recipe},
        };
        std::array<std::vector<std::pair<std::string_view, Field>>, 32> table;
        for (const auto &name : names)
            table.at(name.first.size()).push_back(name);
        return table;
    }();
    // Keys of 32 characters or more are rejected before any bucket is indexed.
    if (key.size() >= byLength.size())
        return std::nullopt;
    for (const auto &candidate : byLength[key.size()]) {
        if (candidate.first == key)
            return candidate.second;
    }
    return std::nullopt;
}

// A field's key as it stands in the buffer, without copying it out; only a key with an escape
// (the writer never makes one) is unescaped.
template <typename F> std::string_view keyOf(F &field)
{
    const od::raw_json_string key = field.key();
    const char *raw = key.raw();
    const char *end = raw;
    // The scan stops at the closing quote, which the parser has already found, or at the first
    // backslash. For the key id, end stops two bytes after raw.
    while (*end != '"' && *end != '\\')
        ++end;
    if (*end == '"')
        return {raw, size_t(end - raw)};
    return field.unescaped_key();
}

// Any value the fast paths below do not take goes through Qt's own JSON reading and the same
// tolerant readers as a backend row, so both ways give equal items.
QJsonValue slowValue(od::value &value, od::json_type type)
{
    std::string_view raw;
    if (type == od::json_type::object) {
        od::object object = value.get_object();
        raw = object.raw_json();
    } else if (type == od::json_type::array) {
        od::array array = value.get_array();
        raw = array.raw_json();
    } else {
        raw = value.raw_json_token();
    }
    // The token is wrapped in brackets because QJsonDocument::fromJson takes only an object or an
    // array as its root; element 0 is the value itself.
    QByteArray text("[");
    text.append(raw.data(), qsizetype(raw.size()));
    text.append(']');
    return QJsonDocument::fromJson(text).array().at(0);
}

// No checking is done here: readDate calls this only after matching every position against the
// digit shape.
int twoDigits(const char *p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// The cache writes "YYYY-MM-DDTHH:MM:SS.mmmZ"; everything else takes the general parser.
std::optional<QDateTime> readDate(std::string_view text)
{
    // In the shape, each 'd' stands for any decimal digit and every other character must match
    // exactly.
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    bool fast = text.size() == shape.size();
    for (size_t i = 0; fast && i < shape.size(); ++i)
        fast = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
    if (fast) {
        const char *p = text.data();
        // The year is put together from two two-digit pairs; month and day follow.
        const QDate date(twoDigits(p) * 100 + twoDigits(p + 2), twoDigits(p + 5), twoDigits(p + 8));
        const int hour = twoDigits(p + 11);
        const int minute = twoDigits(p + 14);
        const int second = twoDigits(p + 17);
        // Milliseconds come from the three digits at offsets 20 to 22.
        const int msec = twoDigits(p + 20) * 10 + (p[22] - '0');
        // Text that fits the shape but has out-of-range fields is not refused; it falls through to
        // the general parser.
        if (date.isValid() && hour < 24 && minute < 60 && second < 60)
            return QDateTime(date, QTime(hour, minute, second, msec), Qt::UTC);
    }
    return PcValueReader::parseIsoDateTime(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

QString readText(od::value &value)
{
    const od::json_type type = value.type();
    if (type == od::json_type::string) {
        const std::string_view text = value.get_string();
        // String text is trimmed; null gives an empty string.
        return QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed();
    }
    if (type == od::json_type::null)
        return {};
    return PcValueReader::asString(slowValue(value, type));
}

qint64 readInt(od::value &value)
{
    const od::json_type type = value.type();
    // Only signed integers take the fast path; unsigned, fractional or string numbers go through
    // PcValueReader::asInt.
    if (type == od::json_type::number && value.get_number_type() == od::number_type::signed_integer)
        return value.get_int64();
    if (type == od::json_type::null)
        return 0;
    return PcValueReader::asInt(slowValue(value, type));
}

bool readBool(od::value &value)
{
    const od::json_type type = value.type();
    if (type == od::json_type::boolean)
        return value.get_bool();
    if (type == od::json_type::null)
        return false;
    return PcValueReader::asBool(slowValue(value, type));
}

std::optional<QDateTime> readDateValue(od::value &value)
{
    const od::json_type type = value.type();
    if (type == od::json_type::string)
        return readDate(value.get_string());
    if (type == od::json_type::null)
        return std::nullopt;
    return PcValueReader::asDate(slowValue(value, type));
}

QJsonObject readRecipe(od::value &value)
{
    // A recipe that is not an object, null included, reads as an empty object.
    if (value.type() != od::json_type::object)
        return {};
    od::object object = value.get_object();
    const std::string_view raw = object.raw_json();
    return QJsonDocument::fromJson(QByteArray(raw.data(), qsizetype(raw.size()))).object();
}

// One cached item object read into `item` (a default item); false when it lacks a required key.
bool readItem(od::object object, CloudMediaItem &item)
{
    // Five keys must appear (poster_key, group_id, group_index, group_count and media_type),
    // whatever their values are, even null.
    constexpr unsigned kRequired = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4);
    unsigned seen = 0;
    QString noteTitle;
    std::optional<QDateTime> noteDate;
    qint64 groupCount = 0;
    QString mediaType;
    // A key that appears twice is read twice, and the later value wins.
    for (auto field : object) {
        const std::optional<Field> found = fieldOf(keyOf(field));
        if (!found)
            continue; // the iteration skips its value
        od::value value = field.value();
        switch (*found) {
        case Field::id: item.id = readText(value); break;
        case Field::title: item.title = readText(value); break;
        case Field::note_title: noteTitle = readText(value); break;
        case Field::taken_at: item.taken_at = readDateValue(value); break;
        case Field::note_date: noteDate = readDateValue(value); break;
        case Field::created_at: item.created_at = readDateValue(value); break;
        case Field::storage_key: item.storage_key = readText(value); break;
        case Field::thumb_key: item.thumb_key = readText(value); break;
        case Field::poster_key: item.poster_key = readText(value); seen |= 1u << 0; break;
        case Field::hls_master_key: item.hls_master_key = readText(value); break;
        case Field::hls_bytes: item.hls_bytes = readInt(value); break;
        case Field::thumb_bytes: item.thumb_bytes = readInt(value); break;
        case Field::preview_bytes: item.preview_bytes = readInt(value); break;
        case Field::poster_bytes: item.poster_bytes = readInt(value); break;
        case Field::other_bytes: item.other_bytes = readInt(value); break;
        case Field::cloud_raw_key: item.cloud_raw_key = readText(value); break;
        case Field::cloud_raw_bytes: item.cloud_raw_bytes = readInt(value); break;
        case Field::cloud_raw_deleted: item.cloud_raw_deleted = readBool(value); break;
        case Field::original_raw_key: item.original_raw_key = readText(value); break;
        case Field::original_raw_bytes: item.original_raw_bytes = readInt(value); break;
        case Field::original_raw_uploaded: item.original_raw_uploaded = readBool(value); break;
        case Field::original_raw_deleted: item.original_raw_deleted = readBool(value); break;
        case Field::original_raw_name: item.original_raw_name = readText(value); break;
        case Field::group_id: item.group_id = readText(value); seen |= 1u << 1; break;
        case Field::group_index: item.group_index = readInt(value); seen |= 1u << 2; break;
        case Field::group_count: groupCount = readInt(value); seen |= 1u << 3; break;
        case Field::media_type: mediaType = readText(value); seen |= 1u << 4; break;
        case Field::processing_source: item.processing_source = readText(value); break;
        case Field::pc_process_recipe: item.pc_process_recipe = readRecipe(value); break;
        }
    }
    if ((seen & kRequired) != kRequired)
        return false;
    // The same resolution as CloudMediaItem::fromMap.
    if (!noteTitle.isEmpty())
        item.title = noteTitle;
    if (noteDate)
        item.taken_at = noteDate;
    // A group_count of zero or below, null or unreadable, becomes 1.
    item.group_count = std::max<qint64>(1, groupCount);
    // An empty media_type keeps the default item's value.
    if (!mediaType.isEmpty())
        item.media_type = std::move(mediaType);
    return true;
}

// Whether one element has the required keys, and its sort key: the dates are read, every other
// value is skipped unread (no text is built). The same key rules as readItem.
bool scanItem(od::object object, CloudMediaItem &probe, qint64 &sortKey)
{
    constexpr unsigned kRequired = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4);
    unsigned seen = 0;
    std::optional<QDateTime> takenAt;
    std::optional<QDateTime> noteDate;
    std::optional<QDateTime> createdAt;
    for (auto field : object) {
        const std::optional<Field> found = fieldOf(keyOf(field));
        if (!found)
            continue;
        switch (*found) {
        case Field::taken_at: {
            od::value value = field.value();
            takenAt = readDateValue(value);
            break;
        }
        case Field::note_date: {
            od::value value = field.value();
            noteDate = readDateValue(value);
            break;
        }
        case Field::created_at: {
            od::value value = field.value();
            createdAt = readDateValue(value);
            break;
        }
        case Field::poster_key: seen |= 1u << 0; break;
        case Field::group_id: seen |= 1u << 1; break;
        case Field::group_index: seen |= 1u << 2; break;
        case Field::group_count: seen |= 1u << 3; break;
        case Field::media_type: seen |= 1u << 4; break;
        default: break;
        }
    }
    if ((seen & kRequired) != kRequired)
        return false;
    // note_date takes priority over taken_at here too, so the sort key agrees with items built by
    // readItem.
    probe.taken_at = noteDate ? noteDate : takenAt;
    probe.created_at = createdAt;
    sortKey = probe.sortKey();
    return true;
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Walks the elements of "items" of a whole document (`data` is followed by at least
// SIMDJSON_PADDING readable bytes): `onElement(value, document)` takes each one and answers
// false to refuse the file. False for a malformed document, a missing "items", anything after the
// root object, or a refusal.
template <typename OnElement>
bool forEachItem(const char *data, size_t length, size_t capacity, OnElement &&onElement)
{
    try {
        od::parser parser;
        od::document document = parser.iterate(simdjson::padded_string_view(data, length, capacity));
        od::object root = document.get_object();
        bool found = false;
        for (auto field : root) {
            const std::string_view key = field.unescaped_key();
            // Only the first "items" key is walked; every other key, and any later duplicate, has
            // its value skipped by the iteration.
            if (key != "items" || found)
                continue;
            found = true;
            od::array array = field.value().get_array();
            for (auto element : array) {
                od::value value = element.value();
                if (!onElement(value, document))
                    return false;
            }
        }
        // Anything after the root object makes the file malformed.
        return found && document.current_location().error() == simdjson::OUT_OF_BOUNDS;
    } catch (const simdjson::simdjson_error &) {
        return false;
    }
}

// One pass over the document builds the items in file order: no tree of the whole file is kept,
// and strings are read where they stand.
std::optional<QList<CloudMediaItem>> parsePadded(const char *data, size_t length, size_t capacity)
{
    QList<CloudMediaItem> items;
    // Items are filled where they will stay: no temporary item is moved per element.
    items.reserve(qsizetype(length / 900));
    const bool ok = forEachItem(data, length, capacity, [&items](od::value &element, od::document &) {
        // A refusal makes forEachItem return false, and the partly filled list is dropped along
        // with the document.
        return readItem(element.get_object(), items.emplace_back());
    });
    if (!ok)
        return std::nullopt;
    return items;
}

bool blank(const char *data, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        if (!QChar::isSpace(uchar(data[i])))
            return false;
    }
    return true;
}

// The file followed by SIMDJSON_PADDING zero bytes; read straight into the padded buffer, so a
// large file is not copied twice. Nothing for a missing or unreadable file.
std::optional<QByteArray> readPaddedFile(const QString &path)
{
    QFile file(path);
    // A missing file, or one that cannot be opened, gives nothing instead of raising an error.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    QByteArray buffer(qsizetype(size) + qsizetype(simdjson::SIMDJSON_PADDING), Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        // Reads loop until the full size has arrived. A read error, or an end of file that comes
        // early, gives nothing.
        const qint64 n = file.read(buffer.data() + got, size - got);
        if (n <= 0)
            return std::nullopt;
        got += n;
    }
    // The buffer was allocated uninitialised, so only the padding is zeroed here.
    memset(buffer.data() + size, 0, simdjson::SIMDJSON_PADDING);
    return buffer;
}

QByteArray paddedCopy(const QByteArray &document)
{
    QByteArray padded(document.size() + qsizetype(simdjson::SIMDJSON_PADDING), '\0');
    memcpy(padded.data(), document.constData(), size_t(document.size()));
    return padded;
}

size_t unpaddedLength(const QByteArray &padded)
{
    // Expects a buffer made by readPaddedFile or paddedCopy, both of which add exactly
    // SIMDJSON_PADDING bytes.
    return size_t(padded.size()) - simdjson::SIMDJSON_PADDING;
}

// Checks the whole document as parsePadded does and notes where each element stands and its sort
// key, newest first (a stable sort: equal dates keep file order).
std::optional<QList<CloudLedgerCache::Scan::Span>> scanPadded(const QByteArray &buffer)
{
    using Span = CloudLedgerCache::Scan::Span;
    const char *data = buffer.constData();
    const size_t length = unpaddedLength(buffer);
    // A blank document gives nothing, just as parse and read do.
    if (blank(data, qsizetype(length)))
        return std::nullopt;
    QList<Span> spans;
    spans.reserve(qsizetype(length / 900));
    CloudMediaItem probe;
    const bool ok = forEachItem(data, length, size_t(buffer.size()),
                                [&spans, &probe, data](od::value &element, od::document &document) {
        const char *begin = element.raw_json_token().data();
        Span span;
        if (!scanItem(element.get_object(), probe, span.sortKey))
            return false;
        // The element ends before the "," or "]" that follows it.
        const char *end = document.current_location().value();
        while (end > begin && isJsonSpace(end[-1]))
            --end;
        span.begin = begin - data;
        span.length = end - begin;
        spans.append(span);
        return true;
    });
    if (!ok)
        return std::nullopt;
    // Sorted by descending sortKey, so the newest items come first.
    std::stable_sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.sortKey > b.sortKey; });
    return spans;
}

} // namespace

QString CloudLedgerCache::fileName(const QString &familyId)
{
    // Every character outside A–Z, a–z, 0–9, '_' and '-' becomes '_', so a family id such as a/b.c
    // gives cloud_ledger_a_b_c.json.
    QString safe = familyId;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                          u == '-';
        if (!keep)
            c = QLatin1Char('_');
    }
    return QStringLiteral("cloud_ledger_") + safe + QStringLiteral(".json");
}

QString CloudLedgerCache::filePath(const QString &appSupportDir, const QString &familyId)
{
    return appSupportDir + QStringLiteral("/tavlo_pc_cache/ledger/") + fileName(familyId);
}

QByteArray CloudLedgerCache::serialize(const QString &familyId, const QDateTime &savedAt,
                                       const QList<CloudMediaItem> &items)
{
    // The whole document is built in memory, with the same bytes that write produces.
    QByteArray out = documentHead(familyId, savedAt);
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.append(',');
        appendItem(out, items.at(i));
    }
    out.append("]}");
    return out;
}

void CloudLedgerCache::write(const QString &path, const QString &familyId, const QDateTime &savedAt,
                             const QList<CloudMediaItem> &items, const WriteOptions &options)
{
    // QSaveFile writes to a temporary file; the target changes only when commit succeeds.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw PcError(QStringLiteral("ledger cache not writable: ") + file.errorString());
    // Chunks are flushed once they reach 256 KiB. The extra reserve lets the item that crosses the
    // threshold be appended, usually without a reallocation.
    constexpr qsizetype kChunk = 256 * 1024;
    QByteArray buffer = documentHead(familyId, savedAt);
    buffer.reserve(kChunk + 8192);
    // A short write cancels the save file before throwing, so the existing target stays as it was.
    auto flush = [&file, &buffer]() {
        if (file.write(buffer) != buffer.size()) {
            const QString reason = file.errorString();
            file.cancelWriting();
            throw PcError(QStringLiteral("ledger cache write failed: ") + reason);
        }
        buffer.clear();
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A negative failAfterItems turns this off. Otherwise the items before it are flushed and
        // the write is cancelled, so the target file is left unchanged.
        if (options.failAfterItems >= 0 && i == options.failAfterItems) {
            flush();
            file.cancelWriting();
            throw PcError(QStringLiteral("ledger cache write failed: injected fault"));
        }
        if (i > 0)
            buffer.append(',');
        appendItem(buffer, items.at(i));
        if (buffer.size() >= kChunk)
            flush();
    }
    buffer.append("]}");
    flush();
    // The old file is replaced only here; a failed commit throws.
    if (!file.commit())
        throw PcError(QStringLiteral("ledger cache not replaced: ") + file.errorString());
}

void CloudLedgerCache::write(const QString &path, const QString &familyId, const QDateTime &savedAt,
                             const QList<CloudMediaItem> &items)
{
    write(path, familyId, savedAt, items, WriteOptions());
}

std::optional<QList<CloudMediaItem>> CloudLedgerCache::parse(const QByteArray &document)
{
    // A blank document gives nothing rather than a parse error.
    if (blank(document.constData(), document.size()))
        return std::nullopt;
    const QByteArray padded = paddedCopy(document);
    return parsePadded(padded.constData(), unpaddedLength(padded), size_t(padded.size()));
}

std::optional<QList<CloudMediaItem>> CloudLedgerCache::read(const QString &path)
{
    const std::optional<QByteArray> buffer = readPaddedFile(path);
    if (!buffer || blank(buffer->constData(), qsizetype(unpaddedLength(*buffer))))
        return std::nullopt;
    return parsePadded(buffer->constData(), unpaddedLength(*buffer), size_t(buffer->size()));
}

std::optional<CloudLedgerCache::Scan> CloudLedgerCache::scanDocument(const QByteArray &document)
{
    Scan scan;
    scan.m_buffer = paddedCopy(document);
    std::optional<QList<Scan::Span>> spans = scanPadded(scan.m_buffer);
    if (!spans)
        return std::nullopt;
    scan.m_spans = std::move(*spans);
    return scan;
}

std::optional<CloudLedgerCache::Scan> CloudLedgerCache::scan(const QString &path)
{
    std::optional<QByteArray> buffer = readPaddedFile(path);
    if (!buffer)
        return std::nullopt;
    Scan scan;
    scan.m_buffer = std::move(*buffer);
    std::optional<QList<Scan::Span>> spans = scanPadded(scan.m_buffer);
    if (!spans)
        return std::nullopt;
    scan.m_spans = std::move(*spans);
    return scan;
}

// out points at the slot for `from`, so element i is written to out[i - from]. Any item that fails
// to read stops this range with false.
bool CloudLedgerCache::Scan::_buildRange(qsizetype from, qsizetype to, CloudMediaItem *out) const
{
    try {
        od::parser parser;
        const char *data = m_buffer.constData();
        for (qsizetype i = from; i < to; ++i) {
            const Span &span = m_spans.at(i);
            // Each element is a document of its own; the rest of the buffer serves as its padding.
            od::document document = parser.iterate(simdjson::padded_string_view(
                data + span.begin, size_t(span.length), size_t(m_buffer.size() - span.begin)));
            if (!readItem(document.get_object(), out[i - from]))
                return false;
        }
        return true;
    } catch (const simdjson::simdjson_error &) {
        return false;
    }
}

std::optional<QList<CloudMediaItem>> CloudLedgerCache::Scan::build(qsizetype from, qsizetype to, int threads) const
{
    // Out-of-range bounds are clamped; from -5 to size() + 10 builds the whole list.
    from = std::clamp<qsizetype>(from, 0, size());
    to = std::clamp<qsizetype>(to, from, size());
    const qsizetype count = to - from;
    QList<CloudMediaItem> items(count);
    CloudMediaItem *out = items.data();
    // Small ranges are not worth a thread.
    constexpr qsizetype kPerThread = 1000;
    // One part per 1000 items, at least one and at most `threads`. 4500 items on 8 threads make 4
    // parts, and 900 items make 1. A `threads` of zero or below counts as 1.
    const qsizetype parts = std::clamp<qsizetype>(count / kPerThread, 1, std::max(1, threads));
    // Parts 1.. go to the pool, part 0 is built here; a part nobody started yet is run by the
    // waiting thread, so a busy pool cannot stall the build.
    QList<QFuture<bool>> others;
    for (qsizetype part = 1; part < parts; ++part) {
        // The boundaries are integer shares of the count. For 4500 items in 4 parts, part 1 covers
        // 1125..2250 and part 3 covers 3375..4500.
        const qsizetype begin = from + count * part / parts;
        const qsizetype end = from + count * (part + 1) / parts;
        // The list was sized up front and each part writes only its own slots, so the threads
        // never touch the same item and no reallocation happens while they run.
        others.append(QtConcurrent::run([this, begin, end, out, from]() { return _buildRange(begin, end, out + (begin - from)); }));
    }
    // Part 0 ends at count / parts, which is exactly where part 1 begins.
    bool ok = _buildRange(from, from + count / parts, out);
    for (QFuture<bool> &other : others)
        ok = other.result() && ok;
    if (!ok)
        return std::nullopt;
    return items;
}
