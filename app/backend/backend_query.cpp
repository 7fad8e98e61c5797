/*
 * Builds PostgREST table requests and runs them through the backend client. Builder calls record
 * the operation kind, the select list, the filters and modifiers in call order, and the values to
 * write. method(), queryString(), headers() and body() then turn that state into the wire request.
 * The run methods pass a copy of the query to _send, which calls BackendClient::send on
 * /rest/v1/<table> and throws the server's error on a non-2xx reply; _run and rowsOf then parse
 * the body. A later insert, upsert, update or remove call replaces the kind and values set by an
 * earlier one.
 */
#include "backend/backend_query.h"

#include "backend/backend_client.h"
#include "backend/backend_error.h"
#include "backend/backend_http.h"
#include "core/pc_error.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLocale>
#include <QUrl>

BackendQuery::BackendQuery(BackendClient *client, QString table)
    : m_client(client)
    , m_table(std::move(table))
{}

BackendQuery &BackendQuery::select(const QString &columns)
{
    // An empty argument falls back to "*"; "id, name" is stored as "id,name". Setting m_select
    // also makes a write ask for its rows back through Prefer.
    m_select = compactColumns(columns.isEmpty() ? QStringLiteral("*") : columns);
    return *this;
}

BackendQuery &BackendQuery::insert(const QJsonValue &values)
{
    m_kind = Kind::Insert;
    m_values = values;
    return *this;
}

BackendQuery &BackendQuery::upsert(const QJsonValue &values, const QString &onConflict, bool ignoreDuplicates)
{
    m_kind = Kind::Upsert;
    m_values = values;
    // The conflict columns are compacted the same way as the select list, so "a, b" goes out as
    // "a,b".
    m_onConflict = compactColumns(onConflict);
    m_ignoreDuplicates = ignoreDuplicates;
    return *this;
}

BackendQuery &BackendQuery::update(const QJsonObject &values)
{
    m_kind = Kind::Update;
    m_values = values;
    return *this;
}

BackendQuery &BackendQuery::remove()
{
    m_kind = Kind::Delete;
    // Clearing the values makes body() empty for the DELETE.
    m_values = QJsonValue();
    return *this;
}

BackendQuery &BackendQuery::eq(const QString &column, const QVariant &value)
{
    // The value is turned into text here and encoded later in queryString(): eq("user_id", 5) adds
    // the pair ("user_id", "eq.5").
    return _filter(column, QStringLiteral("eq"), valueText(value));
}

BackendQuery &BackendQuery::neq(const QString &column, const QVariant &value)
{
    return _filter(column, QStringLiteral("neq"), valueText(value));
}

BackendQuery &BackendQuery::gt(const QString &column, const QVariant &value)
{
    return _filter(column, QStringLiteral("gt"), valueText(value));
}

BackendQuery &BackendQuery::gte(const QString &column, const QVariant &value)
{
    return _filter(column, QStringLiteral("gte"), valueText(value));
}

BackendQuery &BackendQuery::lt(const QString &column, const QVariant &value)
{
    return _filter(column, QStringLiteral("lt"), valueText(value));
}

BackendQuery &BackendQuery::lte(const QString &column, const QVariant &value)
{
    return _filter(column, QStringLiteral("lte"), valueText(value));
}

BackendQuery &BackendQuery::like(const QString &column, const QString &pattern)
{
    return _filter(column, QStringLiteral("like"), pattern);
}

BackendQuery &BackendQuery::ilike(const QString &column, const QString &pattern)
{
    return _filter(column, QStringLiteral("ilike"), pattern);
}

BackendQuery &BackendQuery::in(const QString &column, const QVariantList &values)
{
    QStringList texts;
    texts.reserve(values.size());
    for (const QVariant &value : values)
        texts.append(valueText(value));
    // Each variant is rendered as text by valueText first, then quoted where needed by inList.
    return in(column, texts);
}

BackendQuery &BackendQuery::in(const QString &column, const QStringList &values)
{
    return _filter(column, QStringLiteral("in"), inList(values));
}

BackendQuery &BackendQuery::is(const QString &column, const QJsonValue &value)
{
    // Only null, true and false are accepted; any other value throws before a parameter is added.
    return _filter(column, QStringLiteral("is"), _isValue(column, value));
}

BackendQuery &BackendQuery::notIs(const QString &column, const QJsonValue &value)
{
    return _filter(column, QStringLiteral("not.is"), _isValue(column, value));
}

QString BackendQuery::_isValue(const QString &column, const QJsonValue &value)
{
    if (value.isNull())
        return QStringLiteral("null");
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    throw PcError(QStringLiteral("is(%1) takes null, true or false").arg(column));
}

BackendQuery &BackendQuery::order(const QString &column, bool ascending, Nulls nulls)
{
    // order("created_at", false, Nulls::Last) gives "created_at.desc.nullslast"; a later
    // order("name") extends the same parameter to "created_at.desc.nullslast,name.asc".
    QString key = column.trimmed() + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    if (nulls == Nulls::First)
        key += QStringLiteral(".nullsfirst");
    else if (nulls == Nulls::Last)
        key += QStringLiteral(".nullslast");
    for (auto &param : m_params) {
        if (param.first == QLatin1String("order")) {
            param.second += QLatin1Char(',') + key;
            return *this;
        }
    }
    m_params.append({QStringLiteral("order"), key});
    return *this;
}

BackendQuery &BackendQuery::limit(qint64 count)
{
    // A second limit overwrites the first instead of adding another parameter.
    _setParam(QStringLiteral("limit"), QString::number(count));
    return *this;
}

BackendQuery &BackendQuery::range(qint64 from, qint64 to)
{
    // range(10, 19) sets offset=10 and limit=10, and it replaces any earlier limit or offset.
    _setParam(QStringLiteral("offset"), QString::number(from));
    _setParam(QStringLiteral("limit"), QString::number(to - from + 1));
    return *this;
}

BackendQuery &BackendQuery::_filter(const QString &column, const QString &op, const QString &value)
{
    // The column is trimmed, and the operator and value are joined unencoded. Filtering the same
    // column twice adds two parameters, and both reach the server.
    m_params.append({column.trimmed(), op + QLatin1Char('.') + value});
    return *this;
}

void BackendQuery::_setParam(const QString &key, const QString &value)
{
    // The first parameter with this key is overwritten in place, so it keeps its position in the
    // query string.
    for (auto &param : m_params) {
        if (param.first == key) {
            param.second = value;
            return;
        }
    }
    m_params.append({key, value});
}

QByteArray BackendQuery::method() const
{
    // Select maps to GET, insert and upsert to POST, update to PATCH and delete to DELETE.
    switch (m_kind) {
    case Kind::Select:
        return "GET";
    case Kind::Insert:
    case Kind::Upsert:
        return "POST";
    case Kind::Update:
        return "PATCH";
    case Kind::Delete:
        return "DELETE";
    }
    // Reached only for a value outside the enum.
    return "GET";
}

QString BackendQuery::queryString() const
{
    // Parameter order is: select first, then filters and modifiers in call order, then
    // on_conflict, then columns.
    QList<QPair<QString, QString>> params;
    if (m_select)
        params.append({QStringLiteral("select"), *m_select});
    params.append(m_params);
    if (m_kind == Kind::Upsert && !m_onConflict.isEmpty())
        params.append({QStringLiteral("on_conflict"), m_onConflict});
    // An array of rows such as {"a":1} and {"a":2,"b":3} yields columns="a","b"; an array element
    // that is not an object contributes no keys.
    if ((m_kind == Kind::Insert || m_kind == Kind::Upsert) && m_values.isArray()) {
        // Rows of an array may name different keys; the union tells the server every column.
        QStringList columns;
        for (const QJsonValue &row : m_values.toArray()) {
            for (const QString &key : row.toObject().keys()) {
                if (!columns.contains(key))
                    columns.append(key);
            }
        }
        if (!columns.isEmpty()) {
            QStringList quoted;
            for (const QString &name : columns)
                quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
            params.append({QStringLiteral("columns"), quoted.join(QLatin1Char(','))});
        }
    }
    QStringList parts;
    for (const auto &param : params)
        parts.append(percentEncode(param.first) + QLatin1Char('=') + percentEncode(param.second));
    return parts.join(QLatin1Char('&'));
}

QList<QPair<QByteArray, QByteArray>> BackendQuery::headers(bool singleObject) const
{
    QList<QPair<QByteArray, QByteArray>> result;
    // Reads name their schema in Accept-Profile and writes in Content-Profile; both target
    // "public".
    if (m_kind == Kind::Select) {
        result.emplaceBack("Accept-Profile", "public");
    } else {
        result.emplaceBack("Content-Profile", "public");
        result.emplaceBack("Content-Type", "application/json");
    }
    QByteArrayList prefer;
    // An upsert with select() sends "Prefer: resolution=merge-duplicates, return=representation".
    if (m_kind == Kind::Upsert)
        prefer.append(m_ignoreDuplicates ? "resolution=ignore-duplicates" : "resolution=merge-duplicates");
    if (m_kind != Kind::Select && m_select)
        prefer.append("return=representation");
    if (!prefer.isEmpty())
        result.emplaceBack("Prefer", prefer.join(", "));
    // This media type makes the server answer with one bare object, or with an error unless
    // exactly one row matches; single() relies on that.
    if (singleObject)
        result.emplaceBack("Accept", "application/vnd.pgrst.object+json");
    return result;
}

QByteArray BackendQuery::body() const
{
    // Objects and arrays are sent as compact JSON; a select or remove sends no body.
    if (m_values.isObject())
        return QJsonDocument(m_values.toObject()).toJson(QJsonDocument::Compact);
    if (m_values.isArray())
        return QJsonDocument(m_values.toArray()).toJson(QJsonDocument::Compact);
    return {};
}

QString BackendQuery::percentEncode(const QString &text)
{
    // Everything but the unreserved characters (and "*", which is harmless): "+" would read as
    // a space, "&", "=" and "#" would cut the value, and "," "(" ")" are syntax in some operators.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("*")));
}

QString BackendQuery::valueText(const QVariant &value)
{
    // true becomes "true", 0.1 becomes "0.1" (the shortest exact form), a QDateTime becomes ISO
    // text with milliseconds, and an int 5 goes through toString() to become "5".
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODateWithMs);
    default:
        return value.toString();
    }
}

QString BackendQuery::inList(const QStringList &values)
{
    QStringList elements;
    elements.reserve(values.size());
    for (const QString &value : values) {
        // The list ["a", "x,y", ""] becomes (a,"x,y",""); a value with leading or trailing spaces
        // is quoted too, so its spaces survive.
        static const QString reserved = QStringLiteral(",.:()\"\\");
        const bool needsQuotes = value.isEmpty() || value != value.trimmed() ||
                                 std::any_of(value.begin(), value.end(), [](QChar c) { return reserved.contains(c); });
        if (!needsQuotes) {
            elements.append(value);
            continue;
        }
        QString escaped = value;
        // Backslashes are doubled before quotes are escaped; the reverse order would double the
        // backslashes added for the quotes.
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        elements.append(QLatin1Char('"') + escaped + QLatin1Char('"'));
    }
    return QLatin1Char('(') + elements.join(QLatin1Char(',')) + QLatin1Char(')');
}

QString BackendQuery::compactColumns(const QString &columns)
{
    QString out;
    out.reserve(columns.size());
    // Each double quote toggles the state, so id, "my col" becomes id,"my col" with the space
    // inside the quotes kept.
    bool quoted = false;
    for (const QChar c : columns) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (!quoted && c.isSpace())
            continue;
        out.append(c);
    }
    return out;
}

QCoro::Task<QJsonArray> BackendQuery::execute() const
{
    const QByteArray body = co_await _send(*this, false);
    co_return rowsOf(body);
}

QCoro::Task<QByteArray> BackendQuery::executeBody() const
{
    co_return co_await _send(*this, false);
}

QJsonArray BackendQuery::rowsOf(const QByteArray &body)
{
    // A write without select() usually answers with an empty body, which gives no rows; a JSON
    // scalar also gives no rows.
    if (body.trimmed().isEmpty())
        return {};
    const QJsonValue result = BackendHttp::parseJson(body);
    if (result.isArray())
        return result.toArray();
    if (result.isObject())
        return QJsonArray{result};
    return {};
}

QCoro::Task<std::optional<QJsonObject>> BackendQuery::maybeSingle() const
{
    // No single-object header is sent here: rows are counted on the client, so zero rows gives
    // nothing instead of a server error.
    const QJsonValue result = co_await _run(*this, false);
    const QJsonArray rows =
        result.isArray() ? result.toArray() : (result.isObject() ? QJsonArray{result} : QJsonArray{});
    if (rows.isEmpty())
        co_return std::nullopt;
    // More than one row rebuilds the server's own PGRST116 error with status 406, so callers can
    // match it the same way as an error from single().
    if (rows.size() > 1) {
        throw BackendError(QStringLiteral("JSON object requested, multiple (or no) rows returned"), 406,
                           QStringLiteral("PGRST116"),
                           QStringLiteral("Results contain %1 rows, application/vnd.pgrst.object+json requires 1 row")
                               .arg(rows.size()));
    }
    if (!rows.at(0).isObject())
        throw PcError(QStringLiteral("backend row of %1 is not a JSON object").arg(m_table));
    co_return rows.at(0).toObject();
}

QCoro::Task<QJsonObject> BackendQuery::single() const
{
    // The server enforces exactly one row; an empty body comes back from _run as null and is also
    // refused below.
    const QJsonValue result = co_await _run(*this, true);
    if (!result.isObject())
        throw PcError(QStringLiteral("backend row of %1 is not a JSON object").arg(m_table));
    co_return result.toObject();
}

// The query is taken by value so the coroutine keeps its own copy while it waits, even if the
// caller's builder is a temporary.
QCoro::Task<QByteArray> BackendQuery::_send(BackendQuery query, bool singleObject)
{
    if (!query.m_client)
        throw PcError(QStringLiteral("query on %1 has no backend client").arg(query.m_table));
    const BackendHttpReply reply =
        co_await query.m_client->send(query.method(), QStringLiteral("/rest/v1/") + percentEncode(query.m_table),
                                      query.queryString(), query.headers(singleObject), query.body());
    if (!reply.isSuccess())
        throw BackendHttp::errorFromReply(reply);
    co_return reply.body;
}

QCoro::Task<QJsonValue> BackendQuery::_run(BackendQuery query, bool singleObject)
{
    const QByteArray body = co_await _send(std::move(query), singleObject);
    // An empty body gives a null value, which maybeSingle reads as no row.
    if (body.trimmed().isEmpty())
        co_return QJsonValue();
    co_return BackendHttp::parseJson(body);
}
