/*
 * Qt Test cases that pin down the wire formats the backend layer reads and writes. They cover JWT
 * expiry decoding, session parsing from token replies and its JSON round trip, and HTTP error-body
 * mapping. They also cover JSON reply parsing, PKCE values, retry classification, Phoenix realtime
 * message encoding and decoding, and channel join and change payloads. The rest check socket URLs,
 * reconnect delays and the process-wide client instance. Most cases are data-driven: a *_data slot
 * fills rows of inputs and expected outputs, and the matching slot fetches each row and calls a
 * static helper directly with those fixed values. Only processWideInstance builds a real
 * BackendClient, backed by an in-memory secure store.
 */
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "backend/backend_error.h"
#include "backend/backend_http.h"
#include "backend/backend_jwt.h"
#include "backend/backend_realtime.h"
#include "backend/backend_session.h"
#include "backend/phoenix_message.h"
#include "backend/realtime_channel.h"
#include "core/pc_error.h"

#include "pc_memory_secure_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace {

// Builds a three-part token from a fixed HS256 header and the given payload, each
// base64url-encoded without padding, joined by dots and followed by a constant third segment.
QString jwtWith(const QByteArray &payloadJson)
{
    const auto part = [](const QByteArray &bytes) {
        // Base64url without trailing '=' is the JWT segment encoding, so the decoder under test
        // must cope with missing padding and with '-' and '_' in place of '+' and '/'.
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part("{\"alg\":\"HS256\",\"typ\":\"JWT\"}") + QLatin1Char('.') + part(payloadJson) + QStringLiteral(".c2ln");
}

} // namespace

class TestBackendProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Rows mix well-formed tokens, whose payload lengths vary how much padding is missing, with
    // malformed ones; every malformed row and the non-numeric exp expect -1, meaning expiresAt
    // returned no value.
    void jwtExpiry_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("expected"); // -1: none
        QTest::newRow("exp claim") << jwtWith("{\"sub\":\"u\",\"exp\":1767225600}") << qint64(1767225600);
        // Payload lengths that need 0, 1 and 2 padding characters in standard base64.
        QTest::newRow("padding 1") << jwtWith("{\"exp\":1700000000,\"a\":\"b\"}") << qint64(1700000000);
        QTest::newRow("padding 2") << jwtWith("{\"exp\":1700000000,\"a\":\"bc\"}") << qint64(1700000000);
        // Encodes to "eyJleHAiOjUsIm0iOiI_Pz4-In0": both URL-safe characters appear.
        QTest::newRow("url-safe alphabet") << jwtWith("{\"exp\":5,\"m\":\"?\?>>\"}") << qint64(5);
        QTest::newRow("no exp") << jwtWith("{\"sub\":\"u\"}") << qint64(-1);
        // A string "5" does not count: exp must be a JSON number to be read as an expiry.
        QTest::newRow("exp as text") << jwtWith("{\"exp\":\"5\"}") << qint64(-1);
        // A token with only two dot-separated segments yields no expiry.
        QTest::newRow("two parts") << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjV9") << qint64(-1);
        QTest::newRow("payload not JSON") << QStringLiteral("a.bm90IGpzb24.c") << qint64(-1);
        QTest::newRow("payload not base64") << QStringLiteral("a.*&^.c") << qint64(-1);
        // An empty token yields no value rather than throwing.
        QTest::newRow("empty") << QString() << qint64(-1);
    }

    void jwtExpiry()
    {
        QFETCH(QString, token);
        QFETCH(qint64, expected);
        const auto exp = BackendJwt::expiresAt(token);
        // value_or(-1) folds the no-expiry case into the -1 sentinel used by the data rows, so one
        // comparison covers both outcomes.
        QCOMPARE(exp.value_or(-1), expected);
    }

    void sessionFromTokenResponse_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("isSession");
        QTest::addColumn<qint64>("expiresAt");
        // Must equal the clock passed to fromTokenResponse in sessionFromTokenResponse; the
        // computed-expiry row depends on it.
        const qint64 now = 1700000000;
        const QString token = jwtWith("{\"exp\":1700003600}");
        const QString earlyToken = jwtWith("{\"exp\":1700000100}");
        // expires_at agrees with the token's exp claim, so 1700003600 is expected; the Korean name
        // checks that non-ASCII user metadata survives parsing and the round trip.
        QTest::newRow("full")
            << QStringLiteral(
                   "{\"access_token\":\"%1\",\"refresh_token\":\"r1234567890ab\",\"expires_in\":3600,"
                   "\"expires_at\":1700003600,\"token_type\":\"bearer\",\"user\":{\"id\":\"u1\",\"email\":\"a@b.c\","
                   "\"user_metadata\":{\"name\":\"엄마\"}}}")
                   .arg(token)
                   .toUtf8()
            << true << qint64(1700003600);
        // An opaque access token has no exp claim, so the expiry comes only from expires_in:
        // 1700000000 + 60 = 1700000060.
        QTest::newRow("expires_at computed from expires_in")
            << QStringLiteral(
                   "{\"access_token\":\"opaque\",\"refresh_token\":\"r\",\"expires_in\":60,\"user\":{\"id\":\"u1\"}}")
                   .toUtf8()
            << true << now + 60;
        // expires_in 3600 alone would give 1700003600, but the token's own exp of 1700000100 is
        // earlier, and the earlier time is kept.
        QTest::newRow("token expiring earlier than claimed wins")
            << QStringLiteral(
                   "{\"access_token\":\"%1\",\"refresh_token\":\"r\",\"expires_in\":3600,\"user\":{\"id\":\"u1\"}}")
                   .arg(earlyToken)
                   .toUtf8()
            << true << qint64(1700000100);
        // A reply that is only the user object carries no tokens, so no session is made; the
        // expiresAt column is never checked for rows that expect no session.
        QTest::newRow("bare user (confirmation pending)")
            << QByteArray("{\"id\":\"u1\",\"email\":\"a@b.c\",\"confirmation_sent_at\":\"2026-01-01T00:00:00Z\"}")
            << false << qint64(0);
        // Without a refresh token the reply is not accepted as a session.
        QTest::newRow("no refresh token")
            << QByteArray("{\"access_token\":\"a\",\"expires_in\":60}") << false << qint64(0);
        // An expires_in of 0 makes the reply be rejected even though both tokens are present.
        QTest::newRow("zero expires_in") << QByteArray(
                                                "{\"access_token\":\"a\",\"refresh_token\":\"r\",\"expires_in\":0}")
                                         << false << qint64(0);
    }

    void sessionFromTokenResponse()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, isSession);
        QFETCH(qint64, expiresAt);
        const auto session = BackendSession::fromTokenResponse(QJsonDocument::fromJson(json).object(), 1700000000);
        QCOMPARE(session.has_value(), isSession);
        if (!session)
            return;
        QCOMPARE(session->expiresAt, expiresAt);
        QCOMPARE(session->user.id, QStringLiteral("u1"));
        // What is stored reads back as the same session.
        const auto again = BackendSession::fromTokenResponse(session->toJson(), 1);
        QVERIFY(again.has_value());
        QCOMPARE(again->accessToken, session->accessToken);
        QCOMPARE(again->refreshToken, session->refreshToken);
        QCOMPARE(again->expiresAt, session->expiresAt);
        QCOMPARE(again->user.raw, session->user.raw);
        QCOMPARE(again->user.userMetadata, session->user.userMetadata);
    }

    // The two arguments add up to the moment compared with expiresAt, inclusively: 60 + 900 = 960
    // is before 1000, so not expiring, while 60 + 940 and 0 + 1000 both reach 1000 and count as
    // expiring. A session with no access token counts as expiring even when both arguments are 0.
    void expiresWithin()
    {
        BackendSession session;
        QVERIFY(session.expiresWithin(0, 0)); // no token at all
        session.accessToken = QStringLiteral("a");
        session.expiresAt = 1000;
        QVERIFY(!session.expiresWithin(60, 900));
        QVERIFY(session.expiresWithin(60, 940));
        QVERIFY(session.expiresWithin(0, 1000));
    }

    // Rows cover several error body shapes: code with message, legacy error_code with msg, OAuth
    // error_description, database-style code with message, and non-JSON or empty bodies that fall
    // back to a message built from the status.
    void errorFromReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::newRow("auth, dated shape")
            << 400
            << QByteArray(
                   "{\"code\":\"refresh_token_already_used\",\"message\":\"Invalid Refresh Token: Already Used\"}")
            << "Invalid Refresh Token: Already Used"
            << "refresh_token_already_used";
        // The numeric code 400 is not taken as the code; the text in error_code is.
        QTest::newRow("auth, legacy shape")
            << 400
            << QByteArray("{\"code\":400,\"error_code\":\"invalid_credentials\",\"msg\":\"Invalid login credentials\"}")
            << "Invalid login credentials"
            << "invalid_credentials";
        // The OAuth error field is not used as the code, which stays empty while error_description
        // becomes the message.
        QTest::newRow("oauth shape") << 400
                                     << QByteArray("{\"error\":\"invalid_grant\",\"error_description\":\"Bad code\"}")
                                     << "Bad code"
                                     << "";
        QTest::newRow("postgrest")
            << 409
            << QByteArray("{\"code\":\"23505\",\"details\":\"Key (id)=(1) already exists.\",\"hint\":null,"
                          "\"message\":\"duplicate key value violates unique constraint \\\"t_pkey\\\"\"}")
            << "duplicate key value violates unique constraint \"t_pkey\""
            << "23505";
        // A body that is not JSON is quoted verbatim after the status in the message.
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>")
                                  << "backend answered HTTP 502: <html>Bad gateway</html>"
                                  << "";
        // With no body the message ends right after the status number.
        QTest::newRow("empty") << 500 << QByteArray() << "backend answered HTTP 500"
                               << "";
    }

    void errorFromReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        // The content type claims JSON even for the HTML row, so the mapping shown depends on
        // whether the body parses, not on the header.
        const BackendError error = BackendHttp::errorFromReply(BackendHttpReply{status, body, "application/json"});
        QCOMPARE(error.message(), message);
        QCOMPARE(error.code(), code);
        QCOMPARE(error.status(), status);
    }

    // Any single JSON value is accepted, including bare scalars and null, and surrounding
    // whitespace is ignored; truncated input, two values or markup must throw.
    void parseJson_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QJsonValue>("expected");
        QTest::newRow("object") << QByteArray("{\"a\":1}") << true << QJsonValue(QJsonObject{{QStringLiteral("a"), 1}});
        QTest::newRow("scalar number") << QByteArray("3") << true << QJsonValue(3);
        QTest::newRow("scalar text") << QByteArray(" \"pc-01\" ") << true << QJsonValue(QStringLiteral("pc-01"));
        QTest::newRow("null") << QByteArray("null") << true << QJsonValue(QJsonValue::Null);
        QTest::newRow("truncated") << QByteArray("{\"a\":") << false << QJsonValue();
        // A comma-separated pair is not one document and is refused.
        QTest::newRow("two values") << QByteArray("1,2") << false << QJsonValue();
        QTest::newRow("html") << QByteArray("<html>") << false << QJsonValue();
    }

    void parseJson()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(QJsonValue, expected);
        // Failing rows ignore the expected column and only require a PcError whose message starts
        // with the fixed prefix; QFAIL is reached only if parseJson returned normally.
        if (!valid) {
            try {
                BackendHttp::parseJson(body);
                QFAIL("malformed JSON was accepted");
            } catch (const PcError &error) {
                QVERIFY(error.message().startsWith(QStringLiteral("backend sent malformed JSON")));
            }
            return;
        }
        QCOMPARE(BackendHttp::parseJson(body), expected);
    }

    void pkce()
    {
        // Computed independently: base64url(sha256(verifier)) without padding.
        QCOMPARE(BackendAuth::pkceChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K0uiBdUIUNd-rR5wzvRKHwQcF8")),
                 QStringLiteral("_p9Q5iODxNY15ByrF1ZxBL0P0JTn0s7BU6WD_mhNcwc"));
        // Two fresh verifiers differing is only a weak check of randomness; the pattern then
        // checks the 43 to 128 length and the allowed character set.
        const QString a = BackendAuth::generatePkceVerifier();
        const QString b = BackendAuth::generatePkceVerifier();
        QVERIFY(a != b);
        static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_~.-]{43,128}$"));
        QVERIFY(allowed.match(a).hasMatch());
        // The challenge of a random verifier must also fit that pattern, since base64url without
        // padding uses only those characters.
        QVERIFY(allowed.match(BackendAuth::pkceChallenge(a)).hasMatch());
    }

    void retryableErrors_data()
    {
        QTest::addColumn<int>("kind"); // 0 network, 1 backend status, 2 other PcError
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retryable");
        QTest::newRow("network") << 0 << 0 << true;
        // Client errors such as 400 and 403 are final, while 429 and 5xx are retried; network
        // failures and plain PcErrors, such as a malformed reply, are retried too.
        QTest::newRow("reused token") << 1 << 400 << false;
        QTest::newRow("forbidden") << 1 << 403 << false;
        QTest::newRow("rate limit") << 1 << 429 << true;
        QTest::newRow("server error") << 1 << 503 << true;
        QTest::newRow("malformed reply") << 2 << 0 << true;
    }

    void retryableErrors()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(bool, retryable);
        // isRetryable receives an exception_ptr and decides from the stored exception's type and,
        // for BackendError, its status.
        std::exception_ptr error;
        if (kind == 0)
            error = std::make_exception_ptr(PcNetworkError(QStringLiteral("refused")));
        else if (kind == 1)
            error = std::make_exception_ptr(BackendError(QStringLiteral("x"), status));
        else
            error = std::make_exception_ptr(PcError(QStringLiteral("x")));
        QCOMPARE(BackendAuth::isRetryable(error), retryable);
    }

    // Parsed objects are compared rather than bytes, so the key order of the encoder's output does
    // not matter.
    void phoenixEncode()
    {
        // Fields in order: topic, event, payload, ref, join_ref.
        const PhoenixMessage join{QStringLiteral("realtime:pc-server-auto-pending"), QStringLiteral("phx_join"),
                                  QJsonObject{{QStringLiteral("k"), 1}}, QStringLiteral("3"), QStringLiteral("3")};
        QCOMPARE(QJsonDocument::fromJson(join.encode()).object(),
                 QJsonDocument::fromJson("{\"topic\":\"realtime:pc-server-auto-pending\",\"event\":\"phx_join\","
                                         "\"payload\":{\"k\":1},\"ref\":\"3\",\"join_ref\":\"3\"}")
                     .object());
        // A heartbeat goes to the phoenix topic with an empty payload and an explicit null
        // join_ref.
        QCOMPARE(QJsonDocument::fromJson(PhoenixMessage::heartbeat(QStringLiteral("7")).encode()).object(),
                 QJsonDocument::fromJson(
                     "{\"topic\":\"phoenix\",\"event\":\"heartbeat\",\"payload\":{},\"ref\":\"7\",\"join_ref\":null}")
                     .object());
    }

    // Two wire forms are accepted: a v1 object with named fields, and a v2 five-element array
    // ordered join_ref, ref, topic, event, payload. Missing or null refs become empty strings, and
    // a numeric ref becomes its decimal text.
    void phoenixDecode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("joinRef");
        QTest::newRow("v1 reply") << QByteArray("{\"topic\":\"phoenix\",\"event\":\"phx_reply\",\"payload\":{"
                                                "\"status\":\"ok\",\"response\":{}},\"ref\":\"5\"}")
                                  << true << "phoenix"
                                  << "phx_reply"
                                  << "5"
                                  << "";
        QTest::newRow("v1 broadcast with null refs")
            << QByteArray("{\"topic\":\"realtime:a\",\"event\":\"postgres_changes\",\"payload\":{\"ids\":[1]},\"ref\":"
                          "null,\"join_ref\":null}")
            << true << "realtime:a"
            << "postgres_changes"
            << ""
            << "";
        QTest::newRow("numeric ref") << QByteArray("{\"topic\":\"t\",\"event\":\"e\",\"payload\":{},\"ref\":12}")
                                     << true << "t"
                                     << "e"
                                     << "12"
                                     << "";
        // The first element is the join ref "3" and the second the ref "7", the reverse of the
        // order used for the expected columns.
        QTest::newRow("v2 array") << QByteArray("[\"3\",\"7\",\"realtime:room\",\"phx_reply\",{\"status\":\"ok\"}]")
                                  << true << "realtime:room"
                                  << "phx_reply"
                                  << "7"
                                  << "3";
        QTest::newRow("not JSON") << QByteArray("hello") << false << ""
                                  << ""
                                  << ""
                                  << "";
        // Fewer than five elements cannot be a v2 message.
        QTest::newRow("short array") << QByteArray("[1,2]") << false << ""
                                     << ""
                                     << ""
                                     << "";
        // A message without a topic is rejected even when it has an event.
        QTest::newRow("no topic") << QByteArray("{\"event\":\"x\"}") << false << ""
                                  << ""
                                  << ""
                                  << "";
    }

    void phoenixDecode()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        const auto message = PhoenixMessage::decode(text);
        QCOMPARE(message.has_value(), valid);
        if (!message)
            return;
        QTEST(message->topic, "topic");
        QTEST(message->event, "event");
        QTEST(message->ref, "ref");
        QTEST(message->joinRef, "joinRef");
        // Encoding the decoded message and decoding it again must give an equal message, so a v2
        // array input round-trips through the object form that encode writes.
        QCOMPARE(PhoenixMessage::decode(message->encode()), message);
    }

    // The bindings go unchanged under config.postgres_changes, with private and presence turned
    // off. The access token is added only when one is given: an empty QString leaves the key out
    // entirely.
    void joinPayload()
    {
        const QJsonArray bindings{QJsonObject{{QStringLiteral("event"), QStringLiteral("*")},
                                              {QStringLiteral("schema"), QStringLiteral("public")},
                                              {QStringLiteral("table"), QStringLiteral("media_items")},
                                              {QStringLiteral("filter"), QStringLiteral("family_id=eq.42")}}};
        const QJsonObject payload = RealtimeChannel::joinPayload(bindings, QStringLiteral("tok"));
        QCOMPARE(payload.value(QStringLiteral("access_token")).toString(), QStringLiteral("tok"));
        const QJsonObject config = payload.value(QStringLiteral("config")).toObject();
        QCOMPARE(config.value(QStringLiteral("postgres_changes")).toArray(), bindings);
        QCOMPARE(config.value(QStringLiteral("private")), QJsonValue(false));
        QCOMPARE(config.value(QStringLiteral("presence")).toObject().value(QStringLiteral("enabled")),
                 QJsonValue(false));
        QVERIFY(!RealtimeChannel::joinPayload(bindings, QString()).contains(QStringLiteral("access_token")));
    }

    // The server echoes each binding with an added id. A match ignores that id, treats a null
    // filter as an absent one, and compares event names case-sensitively.
    void bindingMatches_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("echoed");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same plus id")
            << QByteArray("{\"event\":\"*\",\"schema\":\"public\",\"table\":\"t\",\"filter\":\"a=eq.1\"}")
            << QByteArray("{\"event\":\"*\",\"schema\":\"public\",\"table\":\"t\",\"filter\":\"a=eq.1\",\"id\":5}")
            << true;
        QTest::newRow("null filter equals missing filter")
            << QByteArray("{\"event\":\"INSERT\",\"schema\":\"public\",\"table\":\"t\"}")
            << QByteArray("{\"event\":\"INSERT\",\"schema\":\"public\",\"table\":\"t\",\"filter\":null,\"id\":5}")
            << true;
        QTest::newRow("other filter")
            << QByteArray("{\"event\":\"*\",\"schema\":\"public\",\"table\":\"t\",\"filter\":\"a=eq.1\"}")
            << QByteArray("{\"event\":\"*\",\"schema\":\"public\",\"table\":\"t\",\"filter\":\"a=eq.2\",\"id\":5}")
            << false;
        QTest::newRow("event case differs")
            << QByteArray("{\"event\":\"insert\",\"schema\":\"public\"}")
            << QByteArray("{\"event\":\"INSERT\",\"schema\":\"public\",\"id\":1}") << false;
    }

    void bindingMatches()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, echoed);
        QFETCH(bool, matches);
        QCOMPARE(RealtimeChannel::bindingMatches(QJsonDocument::fromJson(sent).object(),
                                                 QJsonDocument::fromJson(echoed).object()),
                 matches);
    }

    // A database change record is reshaped for listeners: type becomes eventType, record becomes
    // new and old_record becomes old, while table passes through.
    void changePayload()
    {
        const QJsonObject data =
            QJsonDocument::fromJson(
                "{\"schema\":\"public\",\"table\":\"media_items\",\"commit_timestamp\":\"2026-01-01T12:34:56.789Z\","
                "\"type\":\"UPDATE\",\"columns\":[],\"record\":{\"id\":5,\"title\":\"x\"},\"old_record\":{\"id\":5},"
                "\"errors\":null}")
                .object();
        const QJsonObject payload = RealtimeChannel::changePayload(data);
        QCOMPARE(payload.value(QStringLiteral("eventType")).toString(), QStringLiteral("UPDATE"));
        QCOMPARE(payload.value(QStringLiteral("table")).toString(), QStringLiteral("media_items"));
        QCOMPARE(payload.value(QStringLiteral("new")).toObject().value(QStringLiteral("title")).toString(),
                 QStringLiteral("x"));
        QCOMPARE(payload.value(QStringLiteral("old")).toObject().value(QStringLiteral("id")).toInt(), 5);
        // An INSERT has no old record: the listener sees an empty object, not null.
        QJsonObject insert = data;
        insert.remove(QStringLiteral("old_record"));
        QVERIFY(RealtimeChannel::changePayload(insert).value(QStringLiteral("old")).isObject());
    }

    // http maps to ws and https to wss, and a trailing slash on the base is dropped before
    // /realtime/v1/websocket. The key is percent-encoded as a query value, so '+' becomes %2B
    // while '.', '-' and '_' stay literal; vsn is fixed at 1.0.0.
    void socketUrl_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("http") << "http://127.0.0.1:5432/"
                              << "eyJa.b-c.d_e"
                              << QByteArray("ws://127.0.0.1:5432/realtime/v1/websocket?apikey=eyJa.b-c.d_e&vsn=1.0.0");
        QTest::newRow("https")
            << "https://ref.example.co"
            << "sb_publishable_x+y"
            << QByteArray("wss://ref.example.co/realtime/v1/websocket?apikey=sb_publishable_x%2By&vsn=1.0.0");
    }

    void socketUrl()
    {
        QFETCH(QString, backend);
        QFETCH(QString, key);
        QFETCH(QByteArray, expected);
        QCOMPARE(BackendRealtime::socketUrl(backend, key).toEncoded(), expected);
    }

    // The static instance starts out null, points at a client after setInstance, and reads null
    // again once that client is destroyed, so the registration does not outlive the object.
    void processWideInstance()
    {
        // Relies on no earlier slot having registered a client.
        QCOMPARE(BackendClient::instance(), nullptr);
        {
            BackendClient client(QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("key"),
                                 std::make_shared<PcMemorySecureStore>());
            BackendClient::setInstance(&client);
            QCOMPARE(BackendClient::instance(), &client);
            // The constructor stores the backend URL without its trailing slash.
            QCOMPARE(client.backendUrl(), QStringLiteral("http://127.0.0.1:1"));
            // A fresh in-memory store holds no saved session, so auth starts signed out.
            QVERIFY(!client.auth().currentSession().has_value());
        }
        QCOMPARE(BackendClient::instance(), nullptr); // a deleted client is not handed out
        // A null secure store is refused with PcError at construction.
        QVERIFY_THROWS_EXCEPTION(PcError, BackendClient(QStringLiteral("http://h"), QStringLiteral("k"), nullptr));
    }

    // The attempt number indexes the delay list, and any attempt past its end keeps using the last
    // entry, so attempt 40 still gets 10000.
    void reconnectDelays()
    {
        const QList<int> delays{1000, 2000, 5000, 10000};
        QCOMPARE(BackendRealtime::reconnectDelay(delays, 0), 1000);
        QCOMPARE(BackendRealtime::reconnectDelay(delays, 2), 5000);
        QCOMPARE(BackendRealtime::reconnectDelay(delays, 3), 10000);
        QCOMPARE(BackendRealtime::reconnectDelay(delays, 40), 10000);
    }
};

// Runs the slots without a GUI application object; the moc include supplies the meta-object code
// for the Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestBackendProtocol)
#include "test_backend_protocol.moc"
