/*
 * Exercises the table query builder, procedures, signed storage URLs, server functions and error
 * reporting against a local cloud started with test faults turned on. initTestCase signs up one
 * user, creates a family and makes sure of an admin membership; the slots then share m_client,
 * m_session and m_familyId. Slots run in declaration order and the rows they insert stay, so later
 * slots see earlier rows. The several-row case in singleAndMaybeSingleRefuseSeveralRows depends on
 * invites inserted before it, and invite codes must stay distinct across slots. Server answers
 * fail as BackendError carrying status and message; transport failures throw PcNetworkError.
 */
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "backend/backend_error.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"
#include "local_cloud_test_data.h"
#include "test_environment.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTest>

using namespace BackendTestSupport;

// Tables, procedures, signed storage URLs and server functions against the local cloud, as a
// signed-in family administrator (row-level security decides what each user sees).
class TestBackendTables : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    // Started in initTestCase; makeClient builds every client in the slots from its address and
    // key.
    LocalCloudFixture m_cloud;
    std::unique_ptr<BackendClient> m_client;
    // Session of the user signed up in initTestCase; userId() reads its user id.
    BackendSession m_session;
    QString m_familyId;

    QString userId() const { return m_session.user.id; }

    // Inserts one row and asks for the stored rows back. It throws PcError unless exactly one
    // comes back, so callers get server-filled columns such as id without checking the count.
    QJsonObject insertOne(const QString &table, const QJsonObject &row)
    {
        const QJsonArray rows = await(m_client->from(table).insert(row).select().execute());
        if (rows.size() != 1)
            throw PcError(QStringLiteral("insert into %1 gave %2 rows").arg(table).arg(rows.size()));
        return rows.at(0).toObject();
    }

private slots:
    void initTestCase()
    {
        LocalCloudFixture::Options options;
        // Turns on the fault handling that brokenAnswersAreClearErrors drives through
        // setFaultRules.
        options.testFaults = true;
        QVERIFY2(m_cloud.start(options), qPrintable(m_cloud.errorText()));
        m_client = makeClient(m_cloud);
        m_session = signUpNewUser(*m_client, QStringLiteral("tables"));
        // The returned id is the family every later slot writes into. It is checked at once,
        // because a failure in initTestCase stops the run before any slot uses an empty id.
        m_familyId = insertOne(QStringLiteral("families"), {{QStringLiteral("name"), QStringLiteral("우리 가족")},
                                                            {QStringLiteral("owner_user_id"), userId()},
                                                            {QStringLiteral("group_type"), QStringLiteral("family")}})
                         .value(QStringLiteral("id"))
                         .toString();
        QVERIFY(!m_familyId.isEmpty());
        // The owner may already be a member; upsert on the pair makes sure of the role.
        await(m_client->from(QStringLiteral("family_members"))
                  .upsert(QJsonObject{{QStringLiteral("family_id"), m_familyId},
                                      {QStringLiteral("user_id"), userId()},
                                      {QStringLiteral("role"), QStringLiteral("admin")}},
                          QStringLiteral("family_id,user_id"))
                  .execute());
    }

    // An array insert sends both rows in one request; the first row's explicit admin role comes
    // back as given.
    void arrayInsertNamesEveryColumn()
    {
        // The second row lacks "role": it takes the column's default instead of failing.
        const QJsonArray inserted =
            await(m_client->from(QStringLiteral("family_invites"))
                      .insert(QJsonArray{QJsonObject{{QStringLiteral("code"), QStringLiteral("ARRAY-1")},
                                                     {QStringLiteral("family_id"), m_familyId},
                                                     {QStringLiteral("role"), QStringLiteral("admin")}},
                                         QJsonObject{{QStringLiteral("code"), QStringLiteral("ARRAY-2")},
                                                     {QStringLiteral("family_id"), m_familyId}}})
                      .select(QStringLiteral("code, role"))
                      .execute());
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(inserted.at(0).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("admin"));
        QCOMPARE(inserted.at(1).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("member"));
    }

    // A worker account belongs to the family and to the family's server group; the family query
    // of the sign-in keeps only the real family.
    void innerEmbedFiltersOnTheEmbeddedColumn()
    {
        // The worker account comes from a server function that returns both the new user id and
        // the id of its server group.
        const QString workerEmail = uniqueEmail(QStringLiteral("worker"));
        const BackendFunctionResult created = LocalCloudTestData::createWorkerAccount(
            *m_client, workerEmail, QStringLiteral("pc-living-room"), QStringLiteral("거실 PC"));
        QCOMPARE(created.status, 200);
        const QString serverGroupId = created.body.toObject().value(QStringLiteral("server_family_id")).toString();
        const QString workerId = created.body.toObject().value(QStringLiteral("user_id")).toString();
        QVERIFY(!serverGroupId.isEmpty());
        // The administrator adds the worker to the real family, so the worker now belongs to two
        // groups.
        insertOne(QStringLiteral("family_members"),
                  {{QStringLiteral("family_id"), m_familyId}, {QStringLiteral("user_id"), workerId}});

        auto worker = makeClient(m_cloud);
        await(worker->auth().signInWithPassword(workerEmail, kPassword));
        // The !inner embed turns the families join into a filter. The neq on families.group_type
        // drops membership rows whose family is the server group, rather than returning them with
        // an empty embed. Newest first with limit 1 leaves at most one row for maybeSingle, even
        // with several real families.
        const auto row = await(worker->from(QStringLiteral("family_members"))
                                   .select(QStringLiteral("family_id, families!inner(group_type)"))
                                   .eq(QStringLiteral("user_id"), workerId)
                                   .neq(QStringLiteral("families.group_type"), QStringLiteral("server"))
                                   .order(QStringLiteral("created_at"), false)
                                   .limit(1)
                                   .maybeSingle());
        QVERIFY(row.has_value());
        QCOMPARE(row->value(QStringLiteral("family_id")).toString(), m_familyId);
        QCOMPARE(row->value(QStringLiteral("families")).toObject().value(QStringLiteral("group_type")).toString(),
                 QStringLiteral("family"));

        // The opposite filter finds exactly the worker's server-group membership.
        const QJsonArray serverRows = await(worker->from(QStringLiteral("family_members"))
                                                .select(QStringLiteral("family_id, families!inner(group_type)"))
                                                .eq(QStringLiteral("user_id"), workerId)
                                                .eq(QStringLiteral("families.group_type"), QStringLiteral("server"))
                                                .execute());
        QCOMPARE(serverRows.size(), 1);
        QCOMPARE(serverRows.at(0).toObject().value(QStringLiteral("family_id")).toString(), serverGroupId);

        // A text result of a procedure: the key assigned to the worker's e-mail.
        QCOMPARE(await(worker->rpc(QStringLiteral("get_assigned_pc_server_key"))),
                 QJsonValue(QStringLiteral("pc-living-room")));

        // Nobody else's rows: a stranger's same query finds nothing.
        auto stranger = makeClient(m_cloud);
        // Signed up as a new user, so the stranger belongs to no family and row-level security
        // hides the worker's membership rows.
        signUpNewUser(*stranger, QStringLiteral("stranger"));
        QVERIFY(!await(stranger->from(QStringLiteral("family_members"))
                           .select(QStringLiteral("family_id, families!inner(group_type)"))
                           .eq(QStringLiteral("user_id"), workerId)
                           .limit(1)
                           .maybeSingle())
                     .has_value());
    }

    // Values with the characters the query syntax and URLs reserve reach the server intact.
    void filterValuesSurviveEncoding_data()
    {
        // Each row uses a different code, because invite codes may not collide with each other or
        // with invites from other slots.
        QTest::addColumn<QString>("code");
        QTest::newRow("plus, ampersand, equals, hash") << "A+B&C=D#1";
        QTest::newRow("comma, parentheses, dot, colon") << "X,Y(1).2:3";
        QTest::newRow("quotes and backslash") << "Q\"R\\S";
        QTest::newRow("korean and spaces") << "초대 코드 7";
        QTest::newRow("percent") << "100%OFF";
    }

    // Each value goes through both an eq filter and an in list. The second list entry NOPE matches
    // nothing, so a single result shows the list was split correctly even when the code itself
    // holds commas, quotes or parentheses.
    void filterValuesSurviveEncoding()
    {
        QFETCH(QString, code);
        insertOne(QStringLiteral("family_invites"),
                  {{QStringLiteral("code"), code}, {QStringLiteral("family_id"), m_familyId}});
        const auto byEq = await(m_client->from(QStringLiteral("family_invites"))
                                    .select(QStringLiteral("code"))
                                    .eq(QStringLiteral("code"), code)
                                    .maybeSingle());
        QVERIFY(byEq.has_value());
        QCOMPARE(byEq->value(QStringLiteral("code")).toString(), code);

        const QJsonArray byIn = await(m_client->from(QStringLiteral("family_invites"))
                                          .select(QStringLiteral("code"))
                                          .in(QStringLiteral("code"), QStringList{code, QStringLiteral("NOPE")})
                                          .execute());
        QCOMPARE(byIn.size(), 1);
        QCOMPARE(byIn.at(0).toObject().value(QStringLiteral("code")).toString(), code);
    }

    void orderRangeAndIs()
    {
        // Creates RANGE-0 to RANGE-4. RANGE-2 gets a JSON null expiry; the others get expiries
        // that grow with i, so RANGE-4 expires last.
        for (int i = 0; i < 5; ++i)
            insertOne(QStringLiteral("family_invites"),
                      {{QStringLiteral("code"), QStringLiteral("RANGE-%1").arg(i)},
                       {QStringLiteral("family_id"), m_familyId},
                       {QStringLiteral("expires_at"),
                        i == 2 ? QJsonValue() : QJsonValue(QStringLiteral("2030-01-0%1T00:00:00Z").arg(i + 1))}});
        QStringList codes;
        // Descending expiry with nulls last gives RANGE-4, 3, 1, 0 and then RANGE-2. range(0, 4)
        // is inclusive at both ends, so it covers all five rows.
        const QJsonArray page =
            await(m_client->from(QStringLiteral("family_invites"))
                      .select(QStringLiteral("code, expires_at"))
                      .in(QStringLiteral("code"),
                          QStringList{QStringLiteral("RANGE-0"), QStringLiteral("RANGE-1"), QStringLiteral("RANGE-2"),
                                      QStringLiteral("RANGE-3"), QStringLiteral("RANGE-4")})
                      .order(QStringLiteral("expires_at"), false, BackendQuery::Nulls::Last)
                      .range(0, 4)
                      .execute());
        for (const QJsonValue &row : page)
            codes.append(row.toObject().value(QStringLiteral("code")).toString());
        QCOMPARE(codes, (QStringList{QStringLiteral("RANGE-4"), QStringLiteral("RANGE-3"), QStringLiteral("RANGE-1"),
                                     QStringLiteral("RANGE-0"), QStringLiteral("RANGE-2")}));

        // In this run the text bounds RANGE- and RANGE-9 hold just the five RANGE codes. Ordered
        // ascending, range(1, 3) skips RANGE-0 and takes three rows, RANGE-1 through RANGE-3.
        const QJsonArray middle = await(m_client->from(QStringLiteral("family_invites"))
                                            .select(QStringLiteral("code"))
                                            .gt(QStringLiteral("code"), QStringLiteral("RANGE-"))
                                            .lt(QStringLiteral("code"), QStringLiteral("RANGE-9"))
                                            .order(QStringLiteral("code"))
                                            .range(1, 3)
                                            .execute());
        QCOMPARE(middle.size(), 3);
        QCOMPARE(middle.at(0).toObject().value(QStringLiteral("code")).toString(), QStringLiteral("RANGE-1"));
        QCOMPARE(middle.at(2).toObject().value(QStringLiteral("code")).toString(), QStringLiteral("RANGE-3"));

        // single(): exactly one row, asked of the server.
        const QJsonObject noExpiry = await(m_client->from(QStringLiteral("family_invites"))
                                               .select(QStringLiteral("code"))
                                               .like(QStringLiteral("code"), QStringLiteral("RANGE-%"))
                                               .is(QStringLiteral("expires_at"), QJsonValue())
                                               .single());
        // Among the RANGE codes only RANGE-2 has a null expiry, so like plus is(null) leaves one
        // row.
        QCOMPARE(noExpiry.value(QStringLiteral("code")).toString(), QStringLiteral("RANGE-2"));
    }

    // maybeSingle refuses more than one row with PGRST116; this needs several invites in the
    // family, which earlier slots have inserted. single() on no rows fails with status 406 and the
    // same code.
    void singleAndMaybeSingleRefuseSeveralRows()
    {
        const auto several = backendFailureOf(m_client->from(QStringLiteral("family_invites"))
                                                  .select(QStringLiteral("code"))
                                                  .eq(QStringLiteral("family_id"), m_familyId)
                                                  .maybeSingle());
        QVERIFY(several.has_value());
        QCOMPARE(several->code(), QStringLiteral("PGRST116"));
        QCOMPARE(several->message(), QStringLiteral("JSON object requested, multiple (or no) rows returned"));

        const auto none = backendFailureOf(m_client->from(QStringLiteral("family_invites"))
                                               .select(QStringLiteral("code"))
                                               .eq(QStringLiteral("code"), QStringLiteral("NO-SUCH-CODE"))
                                               .single());
        QVERIFY(none.has_value());
        QCOMPARE(none->status(), 406);
        QCOMPARE(none->code(), QStringLiteral("PGRST116"));
        QVERIFY(!none->message().isEmpty());
    }

    // Writes, reads and deletes one invite, one profile and one presence row of the current user,
    // checking what each write returns.
    void updateUpsertAndDelete()
    {
        const QJsonObject invite =
            insertOne(QStringLiteral("family_invites"),
                      {{QStringLiteral("code"), QStringLiteral("WRITE-1")}, {QStringLiteral("family_id"), m_familyId}});
        const QString inviteId = invite.value(QStringLiteral("id")).toString();

        // Update without asking for rows back gives nothing back but changes the row.
        QVERIFY(await(m_client->from(QStringLiteral("family_invites"))
                          .update({{QStringLiteral("is_active"), false}, {QStringLiteral("used_by"), userId()}})
                          .eq(QStringLiteral("id"), inviteId)
                          .execute())
                    .isEmpty());
        // The second update returns the row, and the earlier changes to is_active and used_by are
        // still there.
        const QJsonArray updated = await(m_client->from(QStringLiteral("family_invites"))
                                             .update({{QStringLiteral("role"), QStringLiteral("admin")}})
                                             .eq(QStringLiteral("id"), inviteId)
                                             .eq(QStringLiteral("family_id"), m_familyId)
                                             .select(QStringLiteral("role, is_active, used_by"))
                                             .execute());
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.at(0).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("admin"));
        QCOMPARE(updated.at(0).toObject().value(QStringLiteral("is_active")).toBool(), false);
        QCOMPARE(updated.at(0).toObject().value(QStringLiteral("used_by")).toString(), userId());

        // Upsert on a named conflict column: the second write updates the same row.
        const auto upsertProfile = [&](const QString &name, bool ignoreDuplicates) {
            return await(
                m_client->from(QStringLiteral("profiles"))
                    .upsert(QJsonObject{{QStringLiteral("user_id"), userId()}, {QStringLiteral("display_name"), name}},
                            QStringLiteral("user_id"), ignoreDuplicates)
                    .select(QStringLiteral("display_name"))
                    .execute());
        };
        // The first call creates the profile and the second replaces the name on the same user_id.
        // With ignoreDuplicates the third call conflicts, returns no row and leaves the name as it
        // was; the one-row read below confirms this.
        QCOMPARE(upsertProfile(QStringLiteral("엄마"), false)
                     .at(0)
                     .toObject()
                     .value(QStringLiteral("display_name"))
                     .toString(),
                 QStringLiteral("엄마"));
        QCOMPARE(upsertProfile(QStringLiteral("아빠"), false)
                     .at(0)
                     .toObject()
                     .value(QStringLiteral("display_name"))
                     .toString(),
                 QStringLiteral("아빠"));
        QVERIFY(upsertProfile(QStringLiteral("누구"), true).isEmpty()); // a duplicate left alone
        const QJsonArray profiles = await(m_client->from(QStringLiteral("profiles"))
                                              .select(QStringLiteral("display_name"))
                                              .eq(QStringLiteral("user_id"), userId())
                                              .execute());
        QCOMPARE(profiles.size(), 1);
        QCOMPARE(profiles.at(0).toObject().value(QStringLiteral("display_name")).toString(), QStringLiteral("아빠"));

        // Upsert without conflict columns: the primary key decides.
        for (bool online : {true, false}) {
            // Written twice for the same user, online and then offline. The read below finds the
            // second value, so the primary-key conflict updated the row instead of failing.
            await(m_client->from(QStringLiteral("user_presence"))
                      .upsert(QJsonObject{{QStringLiteral("user_id"), userId()},
                                          {QStringLiteral("family_id"), m_familyId},
                                          {QStringLiteral("is_online"), online}})
                      .execute());
        }
        const auto presence = await(m_client->from(QStringLiteral("user_presence"))
                                        .select(QStringLiteral("is_online"))
                                        .eq(QStringLiteral("user_id"), userId())
                                        .maybeSingle());
        QCOMPARE(presence->value(QStringLiteral("is_online")).toBool(), false);

        // remove() with select returns the deleted row, and the read after it finds nothing.
        const QJsonArray deleted = await(m_client->from(QStringLiteral("family_invites"))
                                             .remove()
                                             .eq(QStringLiteral("id"), inviteId)
                                             .select(QStringLiteral("code"))
                                             .execute());
        QCOMPARE(deleted.size(), 1);
        QCOMPARE(deleted.at(0).toObject().value(QStringLiteral("code")).toString(), QStringLiteral("WRITE-1"));
        QVERIFY(!await(m_client->from(QStringLiteral("family_invites"))
                           .select(QStringLiteral("id"))
                           .eq(QStringLiteral("id"), inviteId)
                           .maybeSingle())
                     .has_value());
    }

    // which picks the failing request in the test below. messageStart is the prefix the server
    // message must have; an empty prefix leaves only the status checked.
    void serverErrorsCarryTheirMessage_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("duplicate key") << 0 << 409 << "duplicate key value violates unique constraint";
        QTest::newRow("row-level security") << 1 << 403 << "new row violates row-level security policy";
        QTest::newRow("unknown column") << 2 << 400 << "column";
        QTest::newRow("unknown procedure") << 3 << 404 << "Could not find the function";
        QTest::newRow("unknown table") << 4 << 404 << "";
        QTest::newRow("exception raised in a procedure") << 5 << 400 << "unknown server key: no-such-pc";
    }

    // Each branch provokes one kind of server error and keeps the BackendError it raised. If no
    // error arrives, error stays empty and the first check fails.
    void serverErrorsCarryTheirMessage()
    {
        QFETCH(int, which);
        QFETCH(int, status);
        QFETCH(QString, messageStart);
        std::optional<BackendError> error;
        if (which == 0) {
            // The first insert of DUP-1 must succeed so the second meets the unique constraint.
            insertOne(QStringLiteral("family_invites"),
                      {{QStringLiteral("code"), QStringLiteral("DUP-1")}, {QStringLiteral("family_id"), m_familyId}});
            error = backendFailureOf(m_client->from(QStringLiteral("family_invites"))
                                         .insert(QJsonObject{{QStringLiteral("code"), QStringLiteral("DUP-1")},
                                                             {QStringLiteral("family_id"), m_familyId}})
                                         .execute());
        } else if (which == 1) {
            // A fresh user outside the family tries to add an invite to it, and the row-level
            // security policy rejects the new row.
            auto stranger = makeClient(m_cloud);
            signUpNewUser(*stranger, QStringLiteral("intruder"));
            error = backendFailureOf(stranger->from(QStringLiteral("family_invites"))
                                         .insert(QJsonObject{{QStringLiteral("code"), QStringLiteral("SNEAK")},
                                                             {QStringLiteral("family_id"), m_familyId}})
                                         .execute());
        } else if (which == 2) {
            error = backendFailureOf(
                m_client->from(QStringLiteral("families")).select(QStringLiteral("no_such_column")).execute());
        } else if (which == 3) {
            error = backendFailureOf(m_client->rpc(QStringLiteral("no_such_function"), {{QStringLiteral("p"), 1}}));
        } else if (which == 4) {
            error = backendFailureOf(m_client->from(QStringLiteral("no_such_table")).select().execute());
        } else {
            // The procedure raises an exception for an unknown server key, which reaches the
            // client as a 400 with the exception text.
            error = backendFailureOf(m_client->rpc(QStringLiteral("list_pc_claimed_media_jobs"),
                                                   {{QStringLiteral("p_server_key"), QStringLiteral("no-such-pc")}}));
        }
        QVERIFY(error.has_value());
        QCOMPARE(error->status(), status);
        QVERIFY(!error->message().isEmpty());
        // For the unknown column, the message only has to contain "column" somewhere.
        QVERIFY2(error->message().startsWith(messageStart) || (which == 2 && error->message().contains(messageStart)),
                 qPrintable(error->message()));
    }

    // rpc returns the function's JSON as it is: a boolean, a null when no key is assigned to this
    // user, and an array.
    void rpcReturnsJson()
    {
        QCOMPARE(await(m_client->rpc(QStringLiteral("can_open_pc_server_tab"))), QJsonValue(true));
        // A scalar function with nothing to return answers null.
        QCOMPARE(await(m_client->rpc(QStringLiteral("get_assigned_pc_server_key"))), QJsonValue(QJsonValue::Null));
        const QJsonValue jobs =
            await(m_client->rpc(QStringLiteral("list_pc_claimed_media_jobs"),
                                {{QStringLiteral("p_server_key"), QStringLiteral("pc-living-room")}}));
        // On failure the value is shown wrapped in an array, because QJsonDocument only serializes
        // arrays and objects.
        QVERIFY2(jobs.isArray(), qPrintable(QString::fromUtf8(QJsonDocument(QJsonArray{jobs}).toJson())));
        QVERIFY(jobs.toArray().isEmpty());
    }

    void signedAvatarUrlDownloadsWithoutCredentials()
    {
        // The path holds non-ASCII text, a space and a hash; encodePath keeps the hash from being
        // read as a URL fragment.
        const QString path = userId() + QStringLiteral("/내 사진 #1.png");
        // The explicit length makes the array take all 21 bytes of the literal.
        const QByteArray bytes("\x89PNG\r\n\x1a\n-avatar-bytes", 21);
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "image/png"}};
        // Uploaded through the generic send() with the encoded path and an image/png Content-Type
        // header.
        const BackendHttpReply uploaded = await(
            m_client->send("POST", QStringLiteral("/storage/v1/object/avatars/") + BackendClient::encodePath(path),
                           QString(), headers, bytes));
        QVERIFY2(uploaded.isSuccess(), uploaded.body.constData());

        const QString url = await(m_client->createSignedUrl(QStringLiteral("avatars"), path, 604800));
        QVERIFY2(url.startsWith(m_cloud.backendUrl() + QStringLiteral("/storage/v1/object/sign/avatars/")),
                 qPrintable(url));
        QVERIFY(url.contains(QStringLiteral("token=")));

        // A bare QNetworkAccessManager sends none of the client's headers, so the token in the URL
        // must grant access on its own. StrictMode rejects a URL that is not already properly
        // encoded.
        QNetworkAccessManager plain;
        std::unique_ptr<QNetworkReply> reply(plain.get(QNetworkRequest(QUrl(url, QUrl::StrictMode))));
        await(qCoro(reply.get()).waitForFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->readAll(), bytes);

        // Signing a path with no object behind it fails with the storage message.
        const auto missing = backendFailureOf(
            m_client->createSignedUrl(QStringLiteral("avatars"), userId() + QStringLiteral("/none.png"), 60));
        QVERIFY(missing.has_value());
        QCOMPARE(missing->message(), QStringLiteral("Object not found"));
    }

    // invokeFunction returns HTTP errors as a status and body instead of throwing. A missing
    // serverKey gives 400, an unknown function gives 404, and a client that never signed in is
    // refused with 401 or 403.
    void functionsAnswerWithTheirStatus()
    {
        const BackendFunctionResult missingKey =
            await(m_client->invokeFunction(QStringLiteral("delete-worker-account"), {}));
        QCOMPARE(missingKey.status, 400);
        // The body is wrapped in an array for the same QJsonDocument reason; the check only needs
        // serverKey to appear somewhere in it.
        QVERIFY2(QJsonDocument(QJsonArray{missingKey.body}).toJson().contains("serverKey"),
                 QJsonDocument(QJsonArray{missingKey.body}).toJson().constData());

        const BackendFunctionResult unknown = await(m_client->invokeFunction(QStringLiteral("no-such-function"), {}));
        QCOMPARE(unknown.status, 404);
        QVERIFY(unknown.body.isObject());

        auto anonymous = makeClient(m_cloud);
        const BackendFunctionResult refused = await(anonymous->invokeFunction(
            QStringLiteral("create-worker-account"), {{QStringLiteral("serverKey"), QStringLiteral("k")}}));
        QVERIFY2(refused.status == 401 || refused.status == 403, qPrintable(QString::number(refused.status)));
    }

    // Fault rules on the families path answer the first request with a 200 carrying cut-off JSON
    // and the second with a 502 HTML page, and reset the connection on the third. Each query()
    // call below consumes one of them, in that order.
    void brokenAnswersAreClearErrors()
    {
        const QString path = QStringLiteral("/rest/v1/families");
        setFaultRules(m_cloud.backendUrl(), {{{QStringLiteral("path"), path},
                                              {QStringLiteral("nth"), 1},
                                              {QStringLiteral("action"), QStringLiteral("status")},
                                              {QStringLiteral("status"), 200},
                                              {QStringLiteral("body"), QStringLiteral("[{\"id\": ")}},
                                             {{QStringLiteral("path"), path},
                                              {QStringLiteral("nth"), 2},
                                              {QStringLiteral("action"), QStringLiteral("status")},
                                              {QStringLiteral("status"), 502},
                                              {QStringLiteral("body"), QStringLiteral("<html>bad gateway</html>")}},
                                             {{QStringLiteral("path"), path},
                                              {QStringLiteral("nth"), 3},
                                              {QStringLiteral("count"), 3},
                                              {QStringLiteral("action"), QStringLiteral("reset")}}});
        const auto query = [&] {
            return m_client->from(QStringLiteral("families")).select(QStringLiteral("id")).execute();
        };

        // A success status with an unparsable body still fails, with a message that names the
        // malformed JSON.
        const auto malformed = failureOf(query());
        QVERIFY(malformed.has_value());
        QVERIFY2(malformed->message().startsWith(QStringLiteral("backend sent malformed JSON")),
                 qPrintable(malformed->message()));

        const auto gateway = backendFailureOf(query());
        QVERIFY(gateway.has_value());
        QCOMPARE(gateway->status(), 502);
        QCOMPARE(gateway->message(), QStringLiteral("backend answered HTTP 502: <html>bad gateway</html>"));

        // A reset connection surfaces as PcNetworkError naming the method and path; if the call
        // returns instead, QFAIL ends the slot.
        try {
            await(query());
            QFAIL("a dropped connection went unnoticed");
        } catch (const PcNetworkError &error) {
            QVERIFY(error.message().contains(QStringLiteral("GET /rest/v1/families")));
        }
        // Clears the rules so later slots get normal answers; the final query shows the server
        // answers normally again.
        setFaultRules(m_cloud.backendUrl(), {});
        QVERIFY(!await(query()).isEmpty());
    }

    // Both the table query and the server function throw PcNetworkError here; invokeFunction
    // returns a status only when a server has answered.
    void unreachableBackendIsANetworkError()
    {
        // A port nobody listens on: the client reports a transport failure, not a server answer.
        auto nowhere = std::make_unique<BackendClient>(QStringLiteral("http://127.0.0.1:9"), m_cloud.anonKey(),
                                                       std::make_shared<PcMemorySecureStore>());
        try {
            await(nowhere->from(QStringLiteral("families")).select().execute());
            QFAIL("no error");
        } catch (const PcNetworkError &error) {
            QVERIFY(!error.message().isEmpty());
        }
        try {
            await(nowhere->invokeFunction(QStringLiteral("create-worker-account"), {}));
            QFAIL("no error");
        } catch (const PcNetworkError &) {
        }
    }
};

// Runs the slots without a GUI application object. The moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestBackendTables)
#include "test_backend_tables.moc"
