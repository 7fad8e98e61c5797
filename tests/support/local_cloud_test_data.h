#pragma once

#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "core/pc_error.h"
#include "pipeline/pc_upload_api.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <initializer_list>
#include <memory>
#include <optional>

// Users, families, invites and worker accounts seeded in the local cloud by the integration suites.
namespace LocalCloudTestData {

inline QJsonObject obj(std::initializer_list<QPair<QString, QJsonValue>> pairs)
{
    QJsonObject object;
    for (const auto &pair : pairs)
        object.insert(pair.first, pair.second);
    return object;
}

// A user with a password, signed in on a client of its own (that client is returned).
inline std::unique_ptr<BackendClient> newUser(const LocalCloudFixture &cloud, const QString &tag, QString *email,
                                              QString *userId)
{
    auto client = BackendTestSupport::makeClient(cloud);
    *email = BackendTestSupport::uniqueEmail(tag);
    const auto session = BackendTestSupport::await(client->auth().signUp(*email, BackendTestSupport::kPassword));
    if (!session)
        throw PcError(QStringLiteral("sign-up gave no session"));
    *userId = session->user.id;
    return client;
}

// One row through `client`, answered as stored.
inline QJsonObject insertOne(BackendClient &client, const QString &table, const QJsonObject &row)
{
    const QJsonArray rows = BackendTestSupport::await(client.from(table).insert(row).select().execute());
    if (rows.size() != 1)
        throw PcError(QStringLiteral("insert into %1 gave %2 rows").arg(table).arg(rows.size()));
    return rows.at(0).toObject();
}

// A family the signed-in `owner` creates; answers its id.
inline QString newFamily(BackendClient &owner, const QString &name)
{
    const QJsonArray rows =
        BackendTestSupport::await(owner.from(QStringLiteral("families"))
                                      .insert(obj({{QStringLiteral("name"), name},
                                                   {QStringLiteral("owner_user_id"), owner.auth().currentUser()->id},
                                                   {QStringLiteral("group_type"), QStringLiteral("family")}}))
                                      .select(QStringLiteral("id"))
                                      .execute());
    return rows.at(0).toObject().value(QStringLiteral("id")).toString();
}

// A family of the signed-in `owner` with the owner's membership row written as well.
inline QString newFamilyWithOwnerRow(BackendClient &owner, const QString &name)
{
    const QString id = newFamily(owner, name);
    BackendTestSupport::await(owner.from(QStringLiteral("family_members"))
                                  .upsert(QJsonObject{{QStringLiteral("family_id"), id},
                                                      {QStringLiteral("user_id"), owner.auth().currentUser()->id},
                                                      {QStringLiteral("role"), QStringLiteral("owner")}},
                                          QStringLiteral("family_id,user_id"))
                                  .execute());
    return id;
}

// An active member invite to `familyId` whose code starts with `prefix`.
inline QString newInvite(BackendClient &admin, const QString &familyId, const QString &prefix)
{
    static int serial = 0;
    const QString code = QStringLiteral("%1%2X%3").arg(prefix).arg(QDateTime::currentMSecsSinceEpoch()).arg(++serial);
    BackendTestSupport::await(admin.from(QStringLiteral("family_invites"))
                                  .insert(obj({{QStringLiteral("code"), code},
                                               {QStringLiteral("family_id"), familyId},
                                               {QStringLiteral("role"), QStringLiteral("member")},
                                               {QStringLiteral("is_active"), true}}))
                                  .execute());
    return code;
}

// The member's role in the family as stored; empty when there is no membership.
inline QString roleOf(const LocalCloudFixture &cloud, const QString &familyId, const QString &userId)
{
    auto service = BackendTestSupport::makeServiceClient(cloud);
    const auto row = BackendTestSupport::await(service->from(QStringLiteral("family_members"))
                                                   .select(QStringLiteral("role"))
                                                   .eq(QStringLiteral("family_id"), familyId)
                                                   .eq(QStringLiteral("user_id"), userId)
                                                   .maybeSingle());
    return row ? row->value(QStringLiteral("role")).toString() : QString();
}

// A processing-server account made by a family admin (create-worker-account), with the test
// password; the function's answer is returned unchecked.
inline BackendFunctionResult createWorkerAccount(BackendClient &admin, const QString &email, const QString &serverKey,
                                                 const QString &serverName = QString())
{
    QJsonObject body{{QStringLiteral("email"), email},
                     {QStringLiteral("password"), BackendTestSupport::kPassword},
                     {QStringLiteral("serverKey"), serverKey}};
    if (!serverName.isNull())
        body.insert(QStringLiteral("serverName"), serverName);
    return BackendTestSupport::await(admin.invokeFunction(QStringLiteral("create-worker-account"), body));
}

// A phone's pending item as its uploader leaves it: the original stored, the row waiting for a PC.
inline QJsonObject pendingMediaRow(const QString &familyId, const QString &userId, const QString &storageKey,
                                   const QString &originalKey, bool video = true)
{
    return QJsonObject{{QStringLiteral("family_id"), familyId},
                       {QStringLiteral("user_id"), userId},
                       {QStringLiteral("storage_key"), storageKey},
                       {QStringLiteral("media_type"), video ? QStringLiteral("video") : QStringLiteral("album_photo")},
                       {QStringLiteral("is_video"), video},
                       {QStringLiteral("processing_source"), QStringLiteral("original_raw_pending")},
                       {QStringLiteral("original_raw_key"), originalKey},
                       {QStringLiteral("original_raw_uploaded"), true}};
}

// What `tavlo_localcloud seed-demo` wrote into a fixture's data folder.
struct DemoData
{
    QString familyId;
    QString serverKey;
    QMap<QString, QString> passwords; // e-mail -> password of the demo accounts
};

// Seeds the demo family (the binary from TAVLO_LOCALCLOUD_BIN) and reads its demo_accounts.json;
// nothing, with `error` set, when either fails.
inline std::optional<DemoData> seedDemo(const LocalCloudFixture &cloud, QString *error)
{
    QProcess seed;
    seed.start(QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_LOCALCLOUD_BIN")),
               {QStringLiteral("seed-demo"), QStringLiteral("--data-dir"), cloud.dataDir()});
    if (!seed.waitForFinished(300000) || seed.exitStatus() != QProcess::NormalExit || seed.exitCode() != 0) {
        *error =
            QStringLiteral("seed-demo failed: ") + QString::fromUtf8(seed.readAllStandardError()) + seed.errorString();
        return std::nullopt;
    }
    QFile accounts(cloud.dataDir() + QStringLiteral("/demo_accounts.json"));
    if (!accounts.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("demo_accounts.json: ") + accounts.errorString();
        return std::nullopt;
    }
    const QJsonObject demo = QJsonDocument::fromJson(accounts.readAll()).object();
    DemoData data;
    data.familyId = demo.value(QStringLiteral("family_id")).toString();
    data.serverKey = demo.value(QStringLiteral("server_key")).toString();
    for (const QJsonValue &value : demo.value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject account = value.toObject();
        data.passwords.insert(account.value(QStringLiteral("email")).toString(),
                              account.value(QStringLiteral("password")).toString());
    }
    return data;
}

// Every media_items row of the family, read through `client`.
inline QList<QJsonObject> mediaRowsOfFamily(BackendClient &client, const QString &familyId)
{
    QList<QJsonObject> rows;
    const QJsonArray all = BackendTestSupport::await(
        client.from(QStringLiteral("media_items")).select().eq(QStringLiteral("family_id"), familyId).execute());
    for (const QJsonValue &value : all)
        rows << value.toObject();
    return rows;
}

// The browser's part of a Google sign-in at the local cloud's stand-in account chooser: open the
// authorize URL and choose `email`; answers the callback URL the chooser redirects to.
inline QCoro::Task<QUrl> pickStandInGoogleAccount(QUrl authorizeUrl, QString backendUrl, QString email)
{
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> page(network.get(QNetworkRequest(authorizeUrl)));
    co_await qCoro(page.get()).waitForFinished();
    const QString html = QString::fromUtf8(page->readAll());
    const auto flow = QRegularExpression(QStringLiteral("name=\"flow\" value=\"([^\"]+)\"")).match(html);
    if (!flow.hasMatch())
        throw PcError(QStringLiteral("no chooser form: ") + html);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("flow"), flow.captured(1));
    form.addQueryItem(QStringLiteral("email"), email);
    form.addQueryItem(QStringLiteral("name"), QStringLiteral("구글 사용자"));
    QNetworkRequest choose(QUrl(backendUrl + QStringLiteral("/auth/v1/authorize/choose")));
    choose.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    std::unique_ptr<QNetworkReply> chosen(network.post(choose, form.toString(QUrl::FullyEncoded).toUtf8()));
    co_await qCoro(chosen.get()).waitForFinished();
    co_return QUrl(QString::fromUtf8(chosen->rawHeader("Location")));
}

// Stores `bytes` under `key` through the storage worker at `workerUrl` (from a temporary file, as
// the program uploads).
inline void putObject(const QString &workerUrl, const QString &key, const QByteArray &bytes)
{
    QTemporaryDir files;
    const QString path = files.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QFile file(path);
    if (!files.isValid() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw PcError(QStringLiteral("cannot write ") + path);
    file.close();
    PcUploadApi api(workerUrl);
    BackendTestSupport::await(api.uploadFile(path, key));
    api.dispose();
}

} // namespace LocalCloudTestData
