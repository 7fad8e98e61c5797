/*
 * Runs the realtime client against a local cloud process that the test starts, stops, freezes and
 * restarts itself, and checks that row changes reach the right channels and that channels recover.
 * RestartableCloud owns the server process, its port and its data folder. ChannelLog collects each
 * channel's status reports and change payloads through the callbacks it hands out.
 * TestBackendRealtime signs up one user and creates two families; each slot then joins channels on
 * media_items, writes rows through the table API and waits for the matching changes. Every slot
 * removes its channels at the end, because the client and server carry over to the next slot.
 */
#include "backend/backend_auth.h"
#include "backend/backend_client.h"
#include "backend/backend_realtime.h"
#include "backend/realtime_channel.h"
#include "core/pc_log.h"

#include "backend_test_support.h"
#include "test_environment.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

using namespace BackendTestSupport;

namespace {

// A local cloud that can be stopped and started again on the same port and data folder, so a
// client sees a real server going away under an open WebSocket and coming back.
class RestartableCloud
{
public:
    // Stops the server when the fixture goes away, so the process does not outlive the test run.
    ~RestartableCloud() { stop(); }

    // Starts the server and blocks until it is ready. The port is chosen once and kept, and the
    // data folder lives as long as the object, so a second start brings back the same address and
    // data. Returns false with errorText() set when the binary is unset, no port is free, the
    // process fails to start or it never reports ready. If client.json cannot be opened it returns
    // false without setting a message.
    bool start()
    {
        // The server binary path comes only from the environment; there is no default.
        const QString binary = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_LOCALCLOUD_BIN"));
        if (binary.isEmpty()) {
            m_error = QStringLiteral("TAVLO_LOCALCLOUD_BIN is not set");
            return false;
        }
        // Only the first start picks a port. Binding to port 0 lets the system choose a free one,
        // and the probe socket closes at the end of this block so the server can take it. Later
        // starts reuse m_port, so URLs clients already hold stay valid.
        if (m_port == 0) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                m_error = QStringLiteral("no free port");
                return false;
            }
            m_port = probe.serverPort();
        }
        // A fresh QProcess for each start. In these tests a restart always follows stop(), so the
        // process being replaced has already finished.
        m_process = std::make_unique<QProcess>();
        m_process->start(binary, {QStringLiteral("serve"), QStringLiteral("--data-dir"), m_dir.path(),
                                  QStringLiteral("--port"), QString::number(m_port)});
        if (!m_process->waitForStarted(10000)) {
            m_error = QStringLiteral("cannot start ") + binary;
            return false;
        }
        // Standard output is gathered in 200 ms slices until the ready line appears. The check
        // runs on the accumulated buffer because the marker may arrive split across reads.
        QByteArray output;
        QDeadlineTimer deadline(90000);
        while (!output.contains("localcloud ready ")) {
            // Gives up after 90 seconds, or as soon as the process exits, and reports whatever it
            // wrote to standard error.
            if (deadline.hasExpired() || m_process->state() == QProcess::NotRunning) {
                m_error = QStringLiteral("localcloud did not get ready: ") +
                          QString::fromUtf8(m_process->readAllStandardError());
                return false;
            }
            m_process->waitForReadyRead(200);
            output += m_process->readAllStandardOutput();
        }
        // client.json in the data folder supplies the backend_url and anon_key that backendUrl()
        // and anonKey() return; an unparsable file leaves both empty.
        QFile file(m_dir.filePath(QStringLiteral("client.json")));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        m_client = QJsonDocument::fromJson(file.readAll()).object();
        return true;
    }

    // Does nothing when no server runs. A frozen process is continued first, because a SIGSTOPped
    // process does not act on the terminate request. If it has not exited after 30 seconds it is
    // killed and given 5 more seconds.
    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        resume();
        m_process->terminate();
        if (!m_process->waitForFinished(30000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }

    // Freezes the server process: connections stay open but nothing answers.
    void pause() { ::kill(static_cast<pid_t>(m_process->processId()), SIGSTOP); }
    // Sends SIGCONT so a paused server runs again; a running process ignores it.
    void resume() { ::kill(static_cast<pid_t>(m_process->processId()), SIGCONT); }

    // Both values stay empty until start() has read client.json.
    QString backendUrl() const { return m_client.value(QStringLiteral("backend_url")).toString(); }
    QString anonKey() const { return m_client.value(QStringLiteral("anon_key")).toString(); }
    const QString &errorText() const { return m_error; }

private:
    // Created with the object and deleted with it, so data written by one run of the server is
    // still there after a restart.
    QTemporaryDir m_dir;
    // Zero means no port has been chosen yet; see start().
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
    QJsonObject m_client;
    QString m_error;
};

// Records what one channel reports. The callbacks capture this, so the log must outlive the
// channel's subscription; each slot removes the channel before its log goes out of scope.
struct ChannelLog
{
    QList<RealtimeChannel::Status> statuses;
    QList<QJsonObject> changes;

    // Appends every change payload in arrival order.
    RealtimeChannel::ChangeCallback onChange()
    {
        return [this](const QJsonObject &payload) { changes.append(payload); };
    }
    // Keeps only the status and drops the message text.
    RealtimeChannel::StatusCallback onStatus()
    {
        return [this](RealtimeChannel::Status status, const QString &) { statuses.append(status); };
    }
    // True when any recorded change carries a row under "new" whose title matches; payloads
    // without a "new" object never match.
    bool sawTitle(const QString &title) const
    {
        return std::any_of(changes.begin(), changes.end(), [&](const QJsonObject &change) {
            return change.value(QStringLiteral("new")).toObject().value(QStringLiteral("title")).toString() == title;
        });
    }
};

} // namespace

// Slots run in declaration order against one server and one signed-in client. Members are
// destroyed in reverse order, so m_client is gone before m_cloud stops the server.
class TestBackendRealtime : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    RestartableCloud m_cloud;
    std::unique_ptr<BackendClient> m_client;
    // The family the signed-in user administers; the filtered channels listen on it.
    QString m_familyId;
    // A second family of the same user, whose rows the filtered channels must not receive.
    QString m_otherFamilyId;

    // Inserts a family owned by the current user and asks for its id back. It then upserts an
    // admin membership keyed on family_id and user_id, so the call works whether or not a
    // membership row already exists. An empty insert result gives an empty id, because at(0) past
    // the end of a QJsonArray returns an undefined value.
    QString createFamily(const QString &name)
    {
        const QJsonArray rows =
            await(m_client->from(QStringLiteral("families"))
                      .insert(QJsonObject{{QStringLiteral("name"), name},
                                          {QStringLiteral("owner_user_id"), m_client->auth().currentUser()->id}})
                      .select(QStringLiteral("id"))
                      .execute());
        const QString id = rows.at(0).toObject().value(QStringLiteral("id")).toString();
        await(m_client->from(QStringLiteral("family_members"))
                  .upsert(QJsonObject{{QStringLiteral("family_id"), id},
                                      {QStringLiteral("user_id"), m_client->auth().currentUser()->id},
                                      {QStringLiteral("role"), QStringLiteral("admin")}},
                          QStringLiteral("family_id,user_id"))
                  .execute());
        return id;
    }

    void insertMedia(const QString &familyId, const QString &title)
    {
        await(m_client->from(QStringLiteral("media_items"))
                  .insert(QJsonObject{{QStringLiteral("family_id"), familyId}, {QStringLiteral("title"), title}})
                  .execute());
    }

    // Each client gets its own in-memory secure store, so sessions are not shared and each client
    // signs in on its own. The short reconnect delays keep restarts within the test timeouts.
    std::unique_ptr<BackendClient> makeRealtimeClient()
    {
        auto client = std::make_unique<BackendClient>(m_cloud.backendUrl(), m_cloud.anonKey(),
                                                      std::make_shared<PcMemorySecureStore>());
        BackendRealtime::Timing timing;
        timing.reconnectDelaysMs = {200, 400, 800};
        client->realtime().setTiming(timing);
        return client;
    }

private slots:
    // The user created here stays signed in on m_client for every slot. Later slots sign other
    // clients in with the same e-mail and kPassword.
    void initTestCase()
    {
        QVERIFY2(m_cloud.start(), qPrintable(m_cloud.errorText()));
        m_client = makeRealtimeClient();
        QVERIFY(await(m_client->auth().signUp(uniqueEmail(QStringLiteral("realtime")), kPassword)).has_value());
        m_familyId = createFamily(QStringLiteral("live family"));
        m_otherFamilyId = createFamily(QStringLiteral("other family"));
    }

    // Two channels share one socket: one takes every event for one family, the other takes inserts
    // from any family.
    void changesReachTheirChannels()
    {
        ChannelLog filtered;
        ChannelLog all;
        RealtimeChannel *familyChannel = m_client->channel(QStringLiteral("pc-cloud-media-") + m_familyId);
        familyChannel
            ->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("media_items"),
                                QStringLiteral("family_id=eq.") + m_familyId, filtered.onChange())
            .subscribe(filtered.onStatus());
        RealtimeChannel *pendingChannel = m_client->channel(QStringLiteral("pc-server-auto-pending"));
        pendingChannel
            ->onPostgresChanges(QStringLiteral("INSERT"), QStringLiteral("public"), QStringLiteral("media_items"),
                                QString(), all.onChange())
            .subscribe(all.onStatus());
        // Exactly one Subscribed report per channel; a second report would mean the channel
        // rejoined.
        QTRY_COMPARE_WITH_TIMEOUT(filtered.statuses,
                                  QList<RealtimeChannel::Status>{RealtimeChannel::Status::Subscribed}, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(all.statuses, QList<RealtimeChannel::Status>{RealtimeChannel::Status::Subscribed},
                                  15000);

        // The other family's row goes first, so the ordering check below can rely on it having
        // arrived.
        insertMedia(m_otherFamilyId, QStringLiteral("elsewhere"));
        insertMedia(m_familyId, QStringLiteral("first video"));
        QTRY_VERIFY_WITH_TIMEOUT(filtered.sawTitle(QStringLiteral("first video")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(all.sawTitle(QStringLiteral("first video")), 15000);
        // Changes arrive in order on the one socket: the other family's row would have come first.
        QVERIFY(all.sawTitle(QStringLiteral("elsewhere")));
        QVERIFY(!filtered.sawTitle(QStringLiteral("elsewhere")));
        const QJsonObject change = filtered.changes.last();
        QCOMPARE(change.value(QStringLiteral("eventType")).toString(), QStringLiteral("INSERT"));
        QCOMPARE(change.value(QStringLiteral("table")).toString(), QStringLiteral("media_items"));
        QCOMPARE(change.value(QStringLiteral("new")).toObject().value(QStringLiteral("family_id")).toString(),
                 m_familyId);

        // An update reaches the "*" listener but not the INSERT-only one.
        const QString id = change.value(QStringLiteral("new")).toObject().value(QStringLiteral("id")).toString();
        // The update sets the title to renamed. The marker insert after it works as a fence: once
        // marker has arrived, the earlier update would have arrived too.
        await(m_client->from(QStringLiteral("media_items"))
                  .update({{QStringLiteral("title"), QStringLiteral("renamed")}})
                  .eq(QStringLiteral("id"), id)
                  .execute());
        insertMedia(m_familyId, QStringLiteral("marker"));
        QTRY_VERIFY_WITH_TIMEOUT(all.sawTitle(QStringLiteral("marker")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(filtered.sawTitle(QStringLiteral("marker")), 15000);
        QVERIFY(filtered.sawTitle(QStringLiteral("renamed")));
        QVERIFY(!all.sawTitle(QStringLiteral("renamed")));

        // A refreshed token goes to the joined channels; they keep delivering.
        await(m_client->auth().refreshSession());
        // The status list still holds a single Subscribed, which shows the new token reached the
        // channel without a rejoin.
        insertMedia(m_familyId, QStringLiteral("after refresh"));
        QTRY_VERIFY_WITH_TIMEOUT(filtered.sawTitle(QStringLiteral("after refresh")), 15000);
        QCOMPARE(filtered.statuses, QList<RealtimeChannel::Status>{RealtimeChannel::Status::Subscribed});

        // Removing the last channel closes the socket, and the final check waits for that.
        m_client->removeChannel(familyChannel);
        m_client->removeChannel(pendingChannel);
        QVERIFY(m_client->realtime().channels().isEmpty());
        QTRY_VERIFY(!m_client->realtime().isConnected());
    }

    // Stops the server under an open socket, then starts it again on the same port and data
    // folder.
    void rejoinsAfterTheServerGoesAway()
    {
        PcLog::Capture capture;
        ChannelLog log;
        RealtimeChannel *channel = m_client->channel(QStringLiteral("pc-cloud-media-") + m_familyId);
        channel
            ->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("media_items"),
                                QStringLiteral("family_id=eq.") + m_familyId, log.onChange())
            .subscribe(log.onStatus());
        QTRY_COMPARE_WITH_TIMEOUT(log.statuses, QList<RealtimeChannel::Status>{RealtimeChannel::Status::Subscribed},
                                  15000);

        // The spy is created before the stop so the disconnect emission is not missed; the wait
        // checks that the last emitted value is false.
        QSignalSpy connection(&m_client->realtime(), &BackendRealtime::connectedChanged);
        m_cloud.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!connection.isEmpty() && !connection.last().at(0).toBool(), 15000);
        // Right after the disconnect, the joined channel is in the Errored state.
        QCOMPARE(channel->state(), RealtimeChannel::State::Errored);
        // Let a few connection attempts fail against the closed port before the server returns.
        QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QStringLiteral("reconnect in 800 ms")), 15000);
        // The fixture keeps its port and data, so the client's URL and session stay valid.
        QVERIFY(m_cloud.start());

        // A second Subscribed report marks the rejoin after the restart.
        QTRY_COMPARE_WITH_TIMEOUT(
            log.statuses,
            (QList<RealtimeChannel::Status>{RealtimeChannel::Status::Subscribed, RealtimeChannel::Status::Subscribed}),
            30000);
        QVERIFY(m_client->realtime().isConnected());
        insertMedia(m_familyId, QStringLiteral("after restart"));
        QTRY_VERIFY_WITH_TIMEOUT(log.sawTitle(QStringLiteral("after restart")), 15000);

        // None of the log lines captured across the outage may contain the current access token.
        const QString joined = capture.lines().join(QLatin1Char('\n'));
        QVERIFY(!joined.contains(m_client->auth().currentSession()->accessToken));
        m_client->removeChannel(channel);
    }

    // A SIGSTOPped server keeps the TCP connection open but answers nothing, so only a missed
    // heartbeat reply can reveal it. The 300 ms heartbeat is set on a separate client, so m_client
    // keeps its own timing.
    void silentServerIsDetectedByHeartbeat()
    {
        PcLog::Capture capture;
        auto client = makeRealtimeClient();
        BackendRealtime::Timing timing = client->realtime().timing();
        timing.heartbeatMs = 300;
        client->realtime().setTiming(timing);
        await(client->auth().signInWithPassword(m_client->auth().currentUser()->email, kPassword));
        ChannelLog log;
        RealtimeChannel *channel = client->channel(QStringLiteral("pc-cloud-media-") + m_familyId);
        channel
            ->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("media_items"),
                                QStringLiteral("family_id=eq.") + m_familyId, log.onChange())
            .subscribe(log.onStatus());
        QTRY_COMPARE_WITH_TIMEOUT(log.statuses, QList<RealtimeChannel::Status>{RealtimeChannel::Status::Subscribed},
                                  15000);

        m_cloud.pause();
        // Uses qWaitFor instead of QTRY_VERIFY so the server is resumed before the verdict. A
        // failing QVERIFY returns at once and would leave the shared server frozen for later
        // slots.
        const bool detected = QTest::qWaitFor(
            [&] { return capture.contains(QStringLiteral("BACKEND REALTIME HEARTBEAT TIMEOUT")); }, 15000);
        m_cloud.resume();
        QVERIFY(detected);

        // After the resume the client reconnects, and the channel reports Subscribed a second
        // time.
        QTRY_COMPARE_WITH_TIMEOUT(
            log.statuses,
            (QList<RealtimeChannel::Status>{RealtimeChannel::Status::Subscribed, RealtimeChannel::Status::Subscribed}),
            30000);
        insertMedia(m_familyId, QStringLiteral("after silence"));
        QTRY_VERIFY_WITH_TIMEOUT(log.sawTitle(QStringLiteral("after silence")), 15000);
        client->removeChannel(channel);
    }

    // The channel runs as whoever the current token says: signed out it sees no family rows,
    // signed in again it does, without rejoining.
    void tokenChangesReachJoinedChannels()
    {
        // A separate client signed in as the same user, so signing out does not touch m_client's
        // session.
        auto listener = makeRealtimeClient();
        const QString email = m_client->auth().currentUser()->email;
        await(listener->auth().signInWithPassword(email, kPassword));
        ChannelLog log;
        RealtimeChannel *channel = listener->channel(QStringLiteral("pc-cloud-media-") + m_familyId);
        channel
            ->onPostgresChanges(QStringLiteral("INSERT"), QStringLiteral("public"), QStringLiteral("media_items"),
                                QStringLiteral("family_id=eq.") + m_familyId, log.onChange())
            .subscribe(log.onStatus());
        QTRY_COMPARE_WITH_TIMEOUT(log.statuses, QList<RealtimeChannel::Status>{RealtimeChannel::Status::Subscribed},
                                  15000);

        await(listener->auth().signOut());
        // Once signed out, the realtime layer falls back to the anon key, which does not see the
        // family's rows.
        QCOMPARE(listener->realtime().accessToken(), m_cloud.anonKey());
        insertMedia(m_familyId, QStringLiteral("while signed out"));
        await(listener->auth().signInWithPassword(email, kPassword));
        // Both inserts come from m_client, which stays signed in throughout.
        insertMedia(m_familyId, QStringLiteral("signed in again"));
        QTRY_VERIFY_WITH_TIMEOUT(log.sawTitle(QStringLiteral("signed in again")), 15000);
        // Changes come in order on the socket, so the earlier one would have arrived first.
        QVERIFY(!log.sawTitle(QStringLiteral("while signed out")));
        // Still one Subscribed report: the token switches happened on the joined channel without a
        // rejoin.
        QCOMPARE(log.statuses, QList<RealtimeChannel::Status>{RealtimeChannel::Status::Subscribed});
        listener->removeChannel(channel);
    }

    // Joins with a bogus token and expects the refusal as ChannelError with a message. It then
    // restores the token and waits for the retried join to succeed. The status callback captures
    // reason and log by reference, so the channel is removed before they go out of scope.
    void refusedJoinIsReportedAndRetried()
    {
        ChannelLog log;
        QString reason;
        // Saved so the working token can be restored after the refused join.
        const QString goodToken = m_client->realtime().accessToken();
        m_client->realtime().setAuth(QStringLiteral("not-a-token"));
        RealtimeChannel *channel = m_client->channel(QStringLiteral("pc-cloud-media-") + m_familyId);
        channel
            ->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("media_items"),
                                QStringLiteral("family_id=eq.") + m_familyId, log.onChange())
            .subscribe([&](RealtimeChannel::Status status, const QString &message) {
                log.statuses.append(status);
                if (status == RealtimeChannel::Status::ChannelError)
                    reason = message;
            });
        QTRY_VERIFY_WITH_TIMEOUT(!log.statuses.isEmpty(), 15000);
        // The first report must be the refusal, not a success.
        QCOMPARE(log.statuses.first(), RealtimeChannel::Status::ChannelError);
        QVERIFY(!reason.isEmpty());

        // The next join attempt carries the good token again and succeeds.
        m_client->realtime().setAuth(goodToken);
        QTRY_VERIFY_WITH_TIMEOUT(log.statuses.contains(RealtimeChannel::Status::Subscribed), 15000);
        QCOMPARE(channel->state(), RealtimeChannel::State::Joined);
        m_client->removeChannel(channel);
    }
};

// Runs the slots without a GUI application object. The moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestBackendRealtime)
#include "test_backend_realtime.moc"
