/*
 * Qt Test cases for a query builder that turns chained filter, order, range and write calls into a
 * percent-encoded query string, an HTTP method, a JSON body and headers. They also cover static
 * helpers for in-list quoting, reading reply bodies into rows, joining endpoint URLs and encoding
 * storage paths. Each builder row holds a Build callable that configures a BackendQuery created
 * with a null client and table "t", and only the resulting request shape is inspected. The URL
 * tests check that encoding done once by the builder survives unchanged when base, path and query
 * are joined.
 */
#include "backend/backend_client.h"
#include "backend/backend_query.h"
#include "core/pc_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using Build = std::function<void(BackendQuery &)>;
// Registers the callable type so QTest can store it in a data column and QFETCH it back.
Q_DECLARE_METATYPE(Build)

class TestBackendQuery : public QObject
{
    Q_OBJECT

private slots:
    // Parameters appear in call order joined by '&', and each value is prefixed with its operator,
    // such as eq. or neq.
    void queryString_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QString>("expected");

        QTest::newRow("select all") << Build([](BackendQuery &q) { q.select(); }) << "select=*";
        // Spaces after commas in the select list are dropped, its ',', '!' and parentheses are
        // percent-encoded, and a descending order is written as column.desc.
        QTest::newRow("embed with inner join, filter on embedded column, order, limit")
            << Build([](BackendQuery &q) {
                   q.select(QStringLiteral("family_id, families!inner(group_type)"))
                       .eq(QStringLiteral("user_id"), QStringLiteral("9b2f"))
                       .neq(QStringLiteral("families.group_type"), QStringLiteral("server"))
                       .order(QStringLiteral("created_at"), false)
                       .limit(1);
               })
            << "select=family_id%2Cfamilies%21inner%28group_type%29&user_id=eq.9b2f"
               "&families.group_type=neq.server&order=created_at.desc&limit=1";
        // Spaces outside quotes are stripped, but the space inside "my col" is kept and encoded as
        // %20.
        QTest::newRow("whitespace inside double quotes survives")
            << Build([](BackendQuery &q) { q.select(QStringLiteral(" id , \"my col\" ")); })
            << "select=id%2C%22my%20col%22";
        // Every reserved character in a value is encoded, '%' included, so the server sees the
        // literal text.
        QTest::newRow("reserved characters in a scalar value are percent-encoded")
            << Build([](BackendQuery &q) { q.eq(QStringLiteral("title"), QStringLiteral("a+b & c=d,e#f%")); })
            << "title=eq.a%2Bb%20%26%20c%3Dd%2Ce%23f%25";
        // Each Korean syllable becomes three UTF-8 bytes, each percent-encoded, and '@' becomes
        // %40.
        QTest::newRow("non-ASCII value is UTF-8 percent-encoded")
            << Build([](BackendQuery &q) { q.eq(QStringLiteral("email"), QStringLiteral("엄마@x.kr")); })
            << "email=eq.%EC%97%84%EB%A7%88%40x.kr";
        // Numbers are written in plain decimal: qint64(1) << 40 is 1099511627776, 2.5 keeps its
        // fraction, and true is written as the word true.
        QTest::newRow("numbers and booleans") << Build([](BackendQuery &q) {
            q.gt(QStringLiteral("n"), 3)
                .lt(QStringLiteral("d"), 2.5)
                .eq(QStringLiteral("b"), true)
                .gte(QStringLiteral("m"), qint64(1) << 40)
                .lte(QStringLiteral("z"), 0);
        }) << "n=gt.3&d=lt.2.5&b=eq.true&m=gte.1099511627776&z=lte.0";
        // The like wildcard '%' is itself encoded to %25, while '*' passes through unchanged.
        QTest::newRow("like and ilike patterns") << Build([](BackendQuery &q) {
            q.like(QStringLiteral("code"), QStringLiteral("RANGE-%"))
                .ilike(QStringLiteral("n"), QStringLiteral("*a b*"));
        }) << "code=like.RANGE-%25&n=ilike.*a%20b*";
        QTest::newRow("is null / is true") << Build([](BackendQuery &q) {
            // A default QJsonValue stands for null in is.
            q.is(QStringLiteral("deleted_at"), QJsonValue()).is(QStringLiteral("ok"), true);
        }) << "deleted_at=is.null&ok=is.true";
        // IS NOT TRUE also matches NULL, so these rows are kept where an equality test against
        // false would drop them.
        QTest::newRow("not is true keeps NULL rows") << Build([](BackendQuery &q) {
            q.notIs(QStringLiteral("original_raw_deleted"), true).notIs(QStringLiteral("gone"), QJsonValue());
        }) << "original_raw_deleted=not.is.true&gone=not.is.null";
        // The list is wrapped in parentheses, and the '(', ',' and ')' are then percent-encoded
        // like any other value text.
        QTest::newRow("in list, plain values") << Build([](BackendQuery &q) {
            q.in(QStringLiteral("id"), QStringList{QStringLiteral("a1"), QStringLiteral("b2")});
        }) << "id=in.%28a1%2Cb2%29";
        QTest::newRow("in list, numbers") << Build([](BackendQuery &q) {
            q.in(QStringLiteral("id"), QVariantList{1, 2, 3});
        }) << "id=in.%281%2C2%2C3%29";
        // Two order calls merge into one order parameter separated by an encoded comma. range(500,
        // 999) is inclusive, giving offset 500 and limit 999 - 500 + 1 = 500.
        QTest::newRow("two orders, nulls placement, range") << Build([](BackendQuery &q) {
            q.select(QStringLiteral("id"))
                .order(QStringLiteral("a"), false, BackendQuery::Nulls::Last)
                .order(QStringLiteral("b"), true, BackendQuery::Nulls::First)
                .range(500, 999);
        }) << "select=id&order=a.desc.nullslast%2Cb.asc.nullsfirst&offset=500&limit=500";
        QTest::newRow("a later limit replaces the earlier one")
            << Build([](BackendQuery &q) { q.limit(5).limit(1); }) << "limit=1";
        // A single object needs no columns parameter, so the select() after insert adds only
        // select=*.
        QTest::newRow("insert one object sends no columns") << Build([](BackendQuery &q) {
            q.insert(QJsonObject{{QStringLiteral("a"), 1}}).select();
        }) << "select=*";
        // For several rows the columns parameter lists the union of their keys, each
        // double-quoted: here a and b.
        QTest::newRow("insert rows names the union of their keys") << Build([](BackendQuery &q) {
            q.insert(QJsonArray{QJsonObject{{QStringLiteral("a"), 1}},
                                QJsonObject{{QStringLiteral("b"), 2}, {QStringLiteral("a"), 3}}});
        }) << "columns=%22a%22%2C%22b%22";
        // on_conflict drops the space after the comma; the upserted object goes in the body, not
        // the query.
        QTest::newRow("upsert with on-conflict columns") << Build([](BackendQuery &q) {
            q.upsert(QJsonObject{{QStringLiteral("family_id"), 1}}, QStringLiteral("family_id, user_id"));
        }) << "on_conflict=family_id%2Cuser_id";
        // The update values go in the body, so only the filters reach the query string.
        QTest::newRow("update with filters") << Build([](BackendQuery &q) {
            q.update(QJsonObject{{QStringLiteral("x"), 1}})
                .eq(QStringLiteral("id"), 7)
                .eq(QStringLiteral("family_id"), QStringLiteral("f"));
        }) << "id=eq.7&family_id=eq.f";
    }

    void queryString()
    {
        QFETCH(Build, build);
        QFETCH(QString, expected);
        // The builder is used without a client; only its query text is read.
        BackendQuery query(nullptr, QStringLiteral("t"));
        build(query);
        QCOMPARE(query.queryString(), expected);
    }

    // Values containing ',', '(', ')', '.' or ':' are double-quoted, and inside quotes a quote is
    // written as \" and a backslash as \\. Empty values and values with surrounding spaces are
    // quoted so they stay values, while non-ASCII text alone needs no quotes.
    void inListQuoting_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << "(a,b)";
        QTest::newRow("comma and parentheses are quoted")
            << QStringList{QStringLiteral("a,b"), QStringLiteral("(c)")} << "(\"a,b\",\"(c)\")";
        QTest::newRow("dot and colon are reserved too")
            << QStringList{QStringLiteral("x.jpg"), QStringLiteral("10:30")} << "(\"x.jpg\",\"10:30\")";
        QTest::newRow("quote and backslash are escaped inside quotes")
            << QStringList{QStringLiteral("say \"hi\""), QStringLiteral("c:\\dir")}
            << "(\"say \\\"hi\\\"\",\"c:\\\\dir\")";
        QTest::newRow("empty value and surrounding spaces stay values")
            << QStringList{QString(), QStringLiteral(" x ")} << "(\"\",\" x \")";
        // An empty list still yields the parentheses.
        QTest::newRow("no values") << QStringList{} << "()";
        QTest::newRow("non-ASCII needs no quotes") << QStringList{QStringLiteral("가족")} << "(가족)";
    }

    void inListQuoting()
    {
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        QCOMPARE(BackendQuery::inList(values), expected);
    }

    // Selects use GET with no body, insert and upsert use POST, update uses PATCH, and remove uses
    // DELETE. A select() after a write asks for return=representation, and an upsert adds
    // resolution=merge-duplicates or, with its third argument true, ignore-duplicates.
    void requestShape_data()
    {
        QTest::addColumn<Build>("build");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("prefer");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("select") << Build([](BackendQuery &q) { q.select(); }) << QByteArray("GET") << QByteArray()
                                << QByteArray();
        // Without select() the insert sends no Prefer header at all.
        QTest::newRow("insert without representation") << Build([](BackendQuery &q) {
            q.insert(QJsonObject{{QStringLiteral("a"), 1}});
        }) << QByteArray("POST") << QByteArray() << QByteArray("{\"a\":1}");
        // An array of rows is sent as a JSON array, and a single object as an object.
        QTest::newRow("insert returning rows") << Build([](BackendQuery &q) {
            q.insert(QJsonArray{QJsonObject{{QStringLiteral("a"), 1}}}).select(QStringLiteral("id"));
        }) << QByteArray("POST") << QByteArray("return=representation")
                                               << QByteArray("[{\"a\":1}]");
        QTest::newRow("upsert merging") << Build([](BackendQuery &q) {
            q.upsert(QJsonObject{{QStringLiteral("a"), 1}}, QStringLiteral("a")).select();
        }) << QByteArray("POST") << QByteArray("resolution=merge-duplicates, return=representation")
                                        << QByteArray("{\"a\":1}");
        QTest::newRow("upsert ignoring duplicates") << Build([](BackendQuery &q) {
            q.upsert(QJsonObject{{QStringLiteral("a"), 1}}, QString(), true);
        }) << QByteArray("POST") << QByteArray("resolution=ignore-duplicates")
                                                    << QByteArray("{\"a\":1}");
        QTest::newRow("update") << Build([](BackendQuery &q) {
            // A null value stays as an explicit null in the body.
            q.update(QJsonObject{{QStringLiteral("a"), QJsonValue()}}).eq(QStringLiteral("id"), 1);
        }) << QByteArray("PATCH")
                                << QByteArray() << QByteArray("{\"a\":null}");
        QTest::newRow("delete returning rows")
            << Build([](BackendQuery &q) { q.remove().eq(QStringLiteral("id"), 1).select(); }) << QByteArray("DELETE")
            << QByteArray("return=representation") << QByteArray();
    }

    void requestShape()
    {
        QFETCH(Build, build);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, prefer);
        QFETCH(QByteArray, body);
        BackendQuery query(nullptr, QStringLiteral("t"));
        build(query);
        QCOMPARE(query.method(), method);
        QCOMPARE(query.body(), body);

        // An absent header reads as an empty QByteArray from the map, which matches the rows that
        // expect no Prefer.
        QMap<QByteArray, QByteArray> headers;
        for (const auto &header : query.headers())
            headers.insert(header.first, header.second);
        QCOMPARE(headers.value("Prefer"), prefer);
        // Reads name the schema with Accept-Profile; writes use Content-Profile plus a JSON
        // content type.
        if (method == "GET") {
            QCOMPARE(headers.value("Accept-Profile"), QByteArray("public"));
            QVERIFY(!headers.contains("Content-Type"));
        } else {
            QCOMPARE(headers.value("Content-Profile"), QByteArray("public"));
            QCOMPARE(headers.value("Content-Type"), QByteArray("application/json"));
        }
        // No plain headers() call sets Accept, whatever the method.
        QVERIFY(!headers.contains("Accept"));
    }

    // headers(true) asks for a single-row reply and adds the object Accept type that plain
    // headers() leaves out.
    void singleAsksForAnObject()
    {
        BackendQuery query(nullptr, QStringLiteral("t"));
        query.select();
        bool found = false;
        for (const auto &header : query.headers(true))
            found = found || (header.first == "Accept" && header.second == "application/vnd.pgrst.object+json");
        QVERIFY(found);
    }

    void isRejectsOtherValues()
    {
        BackendQuery query(nullptr, QStringLiteral("t"));
        // is takes only null or a boolean; a text value throws PcError while the query is being
        // built.
        QVERIFY_THROWS_EXCEPTION(PcError, query.is(QStringLiteral("c"), QStringLiteral("x")));
    }

    // A reply body read into rows (off the UI thread by large readers) as execute() reads it.
    void rowsOfBody_data()
    {
        // A single array is returned as is and a lone object becomes a one-row array. Empty, blank
        // or scalar bodies give no rows, and only unparsable text throws.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected"); // compact JSON of the rows; empty: PcError
        QTest::newRow("array") << QByteArray(R"( [{"id":"a"},{"id":"b"}] )") << QByteArray(R"([{"id":"a"},{"id":"b"}])");
        QTest::newRow("one object") << QByteArray(R"({"id":"a"})") << QByteArray(R"([{"id":"a"}])");
        QTest::newRow("empty body") << QByteArray("") << QByteArray("[]");
        QTest::newRow("blank body") << QByteArray(" \n") << QByteArray("[]");
        QTest::newRow("scalar") << QByteArray("3") << QByteArray("[]");
        QTest::newRow("malformed") << QByteArray(R"([{"id":)") << QByteArray();
        // Two concatenated arrays are not one document, so this throws.
        QTest::newRow("two values") << QByteArray("[] []") << QByteArray();
    }

    void rowsOfBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(PcError, BackendQuery::rowsOf(body));
            return;
        }
        // Comparing compact JSON text checks the rows' order and content in one step.
        QCOMPARE(QJsonDocument(BackendQuery::rowsOf(body)).toJson(QJsonDocument::Compact), expected);
    }

    // The query stays percent-encoded exactly as built when it becomes a URL.
    void endpointUrlKeepsEncoding_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("expected");
        // The sub-delimiters %2B, %2C, %28, %29, %26 and %3D must stay encoded, because decoded
        // they would read as separators; the base's trailing slash is not doubled with the path's
        // leading one.
        QTest::newRow("sub-delimiters stay encoded")
            << "http://127.0.0.1:5000/"
            << "/rest/v1/t"
            << "a=eq.x%2By%2Cz%28%29%26%3D" << QByteArray("http://127.0.0.1:5000/rest/v1/t?a=eq.x%2By%2Cz%28%29%26%3D");
        // An empty query adds no '?'.
        QTest::newRow("no query") << "https://ref.example.co"
                                  << "/rest/v1/rpc/f"
                                  << "" << QByteArray("https://ref.example.co/rest/v1/rpc/f");
        // An already-encoded path is kept exactly as given.
        QTest::newRow("encoded path") << "http://h"
                                      << "/storage/v1/object/sign/avatars/a%20b/%EA%B0%80.jpg"
                                      << "token=x.y.z"
                                      << QByteArray(
                                             "http://h/storage/v1/object/sign/avatars/a%20b/%EA%B0%80.jpg?token=x.y.z");
    }

    void endpointUrlKeepsEncoding()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QByteArray, expected);
        QCOMPARE(BackendClient::endpointUrl(base, path, query).toEncoded(), expected);
    }

    // Slashes separating segments stay literal, while space, '#', '?', '%' and non-ASCII
    // characters are percent-encoded, so no character can end the path early as a query or
    // fragment.
    void encodePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "avatars/u1/a.jpg"
                               << "avatars/u1/a.jpg";
        QTest::newRow("space, hash, question mark, percent") << "avatars/a b#c?d%e.jpg"
                                                             << "avatars/a%20b%23c%3Fd%25e.jpg";
        QTest::newRow("korean") << "avatars/사진.png"
                                << "avatars/%EC%82%AC%EC%A7%84.png";
    }

    void encodePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(BackendClient::encodePath(path), expected);
    }
};

// Runs the slots without a GUI application object; the moc include supplies the meta-object code
// for this file's Q_OBJECT class.
QTEST_GUILESS_MAIN(TestBackendQuery)
#include "test_backend_query.moc"
