#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class BackendClient;

// One table request in PostgREST syntax, built step by step and then run:
//
//   co_await client.from("family_members")
//       .select("family_id, families!inner(group_type)")
//       .eq("user_id", uid).neq("families.group_type", "server")
//       .order("created_at", false).limit(1).maybeSingle();
//
// Values are percent-encoded here, so callers pass them as they are.
class BackendQuery
{
public:
    enum class Nulls { Default, First, Last };
    enum class Kind { Select, Insert, Upsert, Update, Delete };

    // `client` may be null for building requests without sending them (tests of the syntax).
    BackendQuery(BackendClient *client, QString table);

    // Columns to read; after insert/upsert/update/remove it asks for the written rows back.
    BackendQuery &select(const QString &columns = QStringLiteral("*"));
    // An object or an array of objects.
    BackendQuery &insert(const QJsonValue &values);
    BackendQuery &upsert(const QJsonValue &values, const QString &onConflict = {}, bool ignoreDuplicates = false);
    BackendQuery &update(const QJsonObject &values);
    BackendQuery &remove();

    // Filters; a column of an embedded resource is written "families.group_type".
    BackendQuery &eq(const QString &column, const QVariant &value);
    BackendQuery &neq(const QString &column, const QVariant &value);
    BackendQuery &gt(const QString &column, const QVariant &value);
    BackendQuery &gte(const QString &column, const QVariant &value);
    BackendQuery &lt(const QString &column, const QVariant &value);
    BackendQuery &lte(const QString &column, const QVariant &value);
    // `pattern` uses % (or *) as the wildcard.
    BackendQuery &like(const QString &column, const QString &pattern);
    BackendQuery &ilike(const QString &column, const QString &pattern);
    BackendQuery &in(const QString &column, const QVariantList &values);
    BackendQuery &in(const QString &column, const QStringList &values);
    // `value` is null, true or false; anything else throws PcError.
    BackendQuery &is(const QString &column, const QJsonValue &value);
    // `not.is.`: every row whose column is not that value; a NULL column passes `notIs(c, true)`.
    BackendQuery &notIs(const QString &column, const QJsonValue &value);

    // Repeated calls add further sort keys.
    BackendQuery &order(const QString &column, bool ascending = true, Nulls nulls = Nulls::Default);
    BackendQuery &limit(qint64 count);
    // Rows `from` to `to`, both inclusive, counted from 0.
    BackendQuery &range(qint64 from, qint64 to);

    // Runs the request. Writes without select() give an empty array.
    QCoro::Task<QJsonArray> execute() const;
    // Runs the request and hands back the reply body unread (a failed reply still throws), so a
    // caller with large pages can read them off the UI thread with rowsOf().
    QCoro::Task<QByteArray> executeBody() const;
    // The rows of a reply body as execute() gives them: an array as it is, one object as a
    // one-row array, an empty body as no rows. Malformed JSON throws PcError. Any thread.
    static QJsonArray rowsOf(const QByteArray &body);
    // At most one row: none gives nothing, several give an error.
    QCoro::Task<std::optional<QJsonObject>> maybeSingle() const;
    // Exactly one row, else the server's error.
    QCoro::Task<QJsonObject> single() const;

    // The request as it goes on the wire.
    Kind kind() const { return m_kind; }
    const QString &table() const { return m_table; }
    QByteArray method() const;
    QString queryString() const; // percent-encoded, without "?"
    QList<QPair<QByteArray, QByteArray>> headers(bool singleObject = false) const;
    QByteArray body() const;

    // Pieces of the syntax, public for the tests.
    static QString percentEncode(const QString &text);
    static QString valueText(const QVariant &value);
    // `in.(...)` list; elements with reserved characters are double-quoted with \ escapes.
    static QString inList(const QStringList &values);
    // Whitespace outside double quotes removed, as the server expects in `select`.
    static QString compactColumns(const QString &columns);

private:
    BackendQuery &_filter(const QString &column, const QString &op, const QString &value);
    static QString _isValue(const QString &column, const QJsonValue &value);
    void _setParam(const QString &key, const QString &value);
    // The reply body of a successful request; a failed reply throws the server's error.
    static QCoro::Task<QByteArray> _send(BackendQuery query, bool singleObject);
    static QCoro::Task<QJsonValue> _run(BackendQuery query, bool singleObject);

    BackendClient *m_client;
    QString m_table;
    Kind m_kind = Kind::Select;
    std::optional<QString> m_select;
    QList<QPair<QString, QString>> m_params; // filters and modifiers in call order
    QJsonValue m_values;
    QString m_onConflict;
    bool m_ignoreDuplicates = false;
};
