/*
 * Runs the uploader's `library` command as a separate process against the demo family of a local
 * cloud and checks its exit codes, its text report and its JSON report. Each run gets the PC's
 * environment with XDG_DATA_HOME pointed at a temporary directory, so the sign-in and the ledger
 * cache the command saves land there and later runs find them. The slots rely on QtTest running
 * them in declaration order: nobodySignedIn comes before signIn, jsonOfTheDemoFamily saves the
 * cache that the offline and failed-reload tests read, watchSeesAnInsert adds rows, and
 * refusedCacheOffline damages the cache last. Row counts are read fresh from the service role in
 * each test, so they follow the inserts.
 */
#include "cloud/cloud_ledger_cache.h"

#include "cloud_test_support.h"
#include "library_command_setup.h"
#include "program_run.h"
#include "test_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using BackendTestSupport::await;

// `tavlo_pc_uploader library` run as a separate program against the demo family of a local cloud.
class TestLibraryCommand : public QObject
{
    Q_OBJECT

    TestEnvironment m_env;
    LocalCloudFixture m_cloud;
    QString m_program;
    LocalCloudTestData::DemoData m_demo;
    ProgramPc m_pc;
    // Sharing this directory across all runs is what carries the login and the cache from one test
    // to the next.
    QTemporaryDir m_data; // the PC's application data (where the ledger cache lives)

    // Copies the PC's environment and adds XDG_DATA_HOME, so everything the program stores under
    // its data directory goes into m_data.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = m_pc.environment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        return environment;
    }

    // Every command gets --config with the fixture's client config, so it reaches the local cloud.
    // Stdin is written and then closed even when input is empty, so a command reading stdin (login
    // with --password-stdin) sees end of input instead of waiting. A failed QVERIFY here returns
    // from this helper only, not from the calling test.
    void start(QProcess &process, const QStringList &arguments, const QByteArray &input = {})
    {
        process.setProcessEnvironment(environment());
        process.start(m_program, arguments + QStringList{QStringLiteral("--config"), m_cloud.clientConfigFile()});
        QVERIFY(process.waitForStarted(10000));
        process.write(input);
        process.closeWriteChannel();
    }

    // ProgramRun::finish waits for the process and hands back its exit code and captured out and
    // err.
    ProgramRun library(const QStringList &more = {})
    {
        QProcess process;
        start(process, QStringList{QStringLiteral("library")} + more);
        return ProgramRun::finish(process);
    }

    // The family's rows as the service role sees them.
    int familyRows()
    {
        auto service = BackendTestSupport::makeServiceClient(m_cloud);
        return int(LocalCloudTestData::mediaRowsOfFamily(*service, m_demo.familyId).size());
    }

    // Searches m_data recursively for the demo family's cache file name, so the test does not
    // depend on the subdirectory the program picks. Returns an empty string when no cache was
    // saved.
    QString cacheFile() const
    {
        QDirIterator files(m_data.path(), {CloudLedgerCache::fileName(m_demo.familyId)}, QDir::Files,
                           QDirIterator::Subdirectories);
        return files.hasNext() ? files.next() : QString();
    }

    // The JSON report is taken from the last line of trimmed stdout, since earlier lines may be
    // progress text. If that line is not a JSON object, the result is empty and the following
    // comparisons fail.
    static QJsonObject lastJson(const QString &out)
    {
        const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
        return QJsonDocument::fromJson(lines.last().toUtf8()).object();
    }

private slots:
    void initTestCase()
    {
        const QString setupError = startLibraryCommandSetup(m_env, m_cloud, m_program, m_demo, m_pc);
        QVERIFY2(setupError.isEmpty(), qPrintable(setupError));
    }

    // Each row is a command line the parser must reject with exit code 2. "offline and watch"
    // checks that those two options cannot be combined.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown filter") << QStringList{QStringLiteral("--filter"), QStringLiteral("raw")};
        QTest::newRow("positional") << QStringList{QStringLiteral("extra")};
        QTest::newRow("offline and watch") << QStringList{QStringLiteral("--offline"), QStringLiteral("--watch")};
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        const ProgramRun run = library(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(QStringLiteral("usage: tavlo_pc_uploader library")), qPrintable(run.err));
    }

    // Runs before signIn, so no account exists in m_data yet. Exit code 1 marks this runtime
    // failure, as distinct from the usage errors' 2.
    void nobodySignedIn()
    {
        const ProgramRun run = library();
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("no account is signed in")), qPrintable(run.err));
    }

    // The password goes in through stdin with a trailing newline, and the login output must name
    // the demo family's id. Every later test relies on this sign-in staying in m_data.
    void signIn()
    {
        QProcess process;
        const QString email = QStringLiteral("member@demo.tavlo.test");
        start(process, {QStringLiteral("login"), QStringLiteral("--email"), email, QStringLiteral("--password-stdin")},
              m_demo.passwords.value(email).toUtf8() + "\n");
        const ProgramRun login = ProgramRun::finish(process);
        QVERIFY2(login.exitCode == 0 && login.out.contains(m_demo.familyId), qPrintable(login.out + login.err));
    }

    // No reload has saved a cache yet, so offline mode has nothing to read. It prints "cache:
    // none" on stdout before failing.
    void offlineWithoutCacheFails()
    {
        const ProgramRun run = library({QStringLiteral("--offline")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.contains(QStringLiteral("cache: none")));
        QVERIFY2(run.err.contains(QStringLiteral("no usable ledger cache")), qPrintable(run.err));
    }

    // This is the first online run, so there is no cache: source is backend and cache is null.
    // Items and the "all" count equal the service-role row count, and counts has exactly five
    // keys. Entries may number fewer than the items. Each entry's identity starts with single- or
    // album-.
    void jsonOfTheDemoFamily()
    {
        const int rows = familyRows();
        QVERIFY(rows > 0);
        const ProgramRun run = library({QStringLiteral("--json")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QJsonObject facts = lastJson(run.out);
        QCOMPARE(facts.value(QStringLiteral("source")).toString(), QStringLiteral("backend"));
        QVERIFY(facts.value(QStringLiteral("cache")).isNull());
        QCOMPARE(facts.value(QStringLiteral("items")).toInt(), rows);
        const QJsonObject counts = facts.value(QStringLiteral("counts")).toObject();
        QCOMPARE(counts.keys().size(), 5);
        QCOMPARE(counts.value(QStringLiteral("all")).toInt(), rows);
        const QJsonObject figures = facts.value(QStringLiteral("figures")).toObject();
        QCOMPARE(figures.value(QStringLiteral("items")).toObject().value(QStringLiteral("shown")).toString(),
                 QStringLiteral("%1개").arg(rows));
        const QJsonArray entries = facts.value(QStringLiteral("entries")).toArray();
        QVERIFY(!entries.isEmpty() && entries.size() <= rows);
        for (const QJsonValue &value : entries) {
            const QJsonObject entry = value.toObject();
            for (const char *key : {"identity", "kind", "date", "display_name", "badge"})
                QVERIFY2(entry.contains(QLatin1String(key)), key);
            QVERIFY(entry.value(QStringLiteral("identity")).toString().startsWith(QStringLiteral("single-")) ||
                    entry.value(QStringLiteral("identity")).toString().startsWith(QStringLiteral("album-")));
        }
        // The reload saved the cache.
        QVERIFY(!cacheFile().isEmpty());
    }

    void textAndOfflineFromTheCache()
    {
        const int rows = familyRows();
        const ProgramRun run = library();
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The cache line comes first and now shows the item count saved by the previous test's
        // reload.
        QVERIFY2(run.out.startsWith(QStringLiteral("cache: %1 items\n").arg(rows)), qPrintable(run.out));
        QVERIFY(run.out.contains(QStringLiteral("\nitems: %1\n").arg(rows)));
        QVERIFY(run.out.contains(QStringLiteral("\ncounts: all=%1 cloudRaw=").arg(rows)));
        QVERIFY(run.out.contains(QStringLiteral("\nfigures: items=%1 (%1개) cloudRaw=").arg(rows)));
        const QStringList lines = run.out.trimmed().split(QLatin1Char('\n'));
        // Finds the "entries: N" header; mid(9) skips the nine characters of "entries: " to read
        // N. N must equal the number of lines after the header: for example, a header at index 10
        // of 15 lines gives 15 - 10 - 1 = 4. Each entry line has five tab-separated fields.
        const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral("^entries: \\d+$")));
        QVERIFY(at > 0);
        QCOMPARE(lines.size() - at - 1, lines.at(at).mid(9).toInt());
        for (qsizetype i = at + 1; i < lines.size(); ++i)
            QCOMPARE(lines.at(i).count(QLatin1Char('\t')), 4);

        // Offline reads only the cache: source becomes cache, and the cache field holds the number
        // of items it saved.
        const ProgramRun offline = library({QStringLiteral("--offline"), QStringLiteral("--json")});
        QVERIFY2(offline.exitCode == 0, qPrintable(offline.err));
        const QJsonObject facts = lastJson(offline.out);
        QCOMPARE(facts.value(QStringLiteral("source")).toString(), QStringLiteral("cache"));
        QCOMPARE(facts.value(QStringLiteral("cache")).toInt(), rows);

        // Filtered: only the pending items' entries; counts stay over the whole list.
        const ProgramRun pending = library({QStringLiteral("--offline"), QStringLiteral("--json"),
                                            QStringLiteral("--filter"), QStringLiteral("pcPending")});
        const QJsonObject pendingFacts = lastJson(pending.out);
        // The pcPending filter leaves items at the full row count. Entries are capped by that
        // filter's count.
        QCOMPARE(pendingFacts.value(QStringLiteral("items")).toInt(), rows);
        QVERIFY(pendingFacts.value(QStringLiteral("entries")).toArray().size() <=
                pendingFacts.value(QStringLiteral("counts")).toObject().value(QStringLiteral("pcPending")).toInt());
    }

    void failedReloadStillPrintsTheCache()
    {
        const int rows = familyRows();
        // Answers 500 to every media_items GET, from the first one on and up to 100 of them, so
        // the reload fails. The rule is cleared right after the run and before any check, so a
        // failing QCOMPARE cannot leave the fault in place for later tests.
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(),
                                          {QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/media_items")},
                                                       {QStringLiteral("method"), QStringLiteral("GET")},
                                                       {QStringLiteral("nth"), 1},
                                                       {QStringLiteral("count"), 100},
                                                       {QStringLiteral("action"), QStringLiteral("status")},
                                                       {QStringLiteral("status"), 500}}});
        const ProgramRun run = library();
        BackendTestSupport::setFaultRules(m_cloud.backendUrl(), {});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("reload failed")), qPrintable(run.err));
        QVERIFY(run.out.contains(QStringLiteral("cache: %1 items").arg(rows)));
        QVERIFY(run.out.contains(QStringLiteral("\nitems: %1\n").arg(rows)));
    }

    void watchSeesAnInsert()
    {
        const int rows = familyRows();
        QProcess process;
        start(process, {QStringLiteral("library"), QStringLiteral("--watch")});
        QString seen;
        // Output is gathered into seen until "watching:" appears or 60 s pass. The long wait
        // allows for the program's startup and first load.
        QVERIFY2(ProgramRun::waitForOutput(process, QStringLiteral("watching:"), seen, 60000), qPrintable(seen));
        // The channel joins right after the line; a row inserted before it joined would be missed,
        // so keep inserting (one row at a time) until a reload reports a grown list.
        auto service = BackendTestSupport::makeServiceClient(m_cloud);
        const QList<QJsonObject> existing = LocalCloudTestData::mediaRowsOfFamily(*service, m_demo.familyId);
        const QString userId = existing.first().value(QStringLiteral("user_id")).toString();
        int inserted = 0;
        // Stops as soon as a reload line has appeared, or after 20 attempts. The attempt number
        // gives each row its own storage key. The reported count must exceed the starting rows but
        // not rows plus inserted, because a reload may come before later inserts land.
        for (int attempt = 0; attempt < 20 && !seen.contains(QStringLiteral("reload: items=")); ++attempt) {
            LocalCloudTestData::insertOne(*service, QStringLiteral("media_items"),
                                          QJsonObject{{QStringLiteral("family_id"), m_demo.familyId},
                                                      {QStringLiteral("user_id"), userId},
                                                      {QStringLiteral("storage_key"), QStringLiteral("tavlo/watch/%1.mp4").arg(attempt)},
                                                      {QStringLiteral("media_type"), QStringLiteral("video")}});
            ++inserted;
            ProgramRun::waitForOutput(process, QStringLiteral("reload: items="), seen, 3000);
        }
        const QRegularExpressionMatch reload = QRegularExpression(QStringLiteral("reload: items=(\\d+)")).match(seen);
        QVERIFY2(reload.hasMatch(), qPrintable(seen));
        const int reported = reload.captured(1).toInt();
        QVERIFY2(reported > rows && reported <= rows + inserted, qPrintable(seen));
        ::kill(pid_t(process.processId()), SIGTERM);
        const ProgramRun end = ProgramRun::finish(process, 30000);
        QCOMPARE(end.exitCode, 0);
    }

    void refusedCacheOffline()
    {
        const QString path = cacheFile();
        QVERIFY(!path.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Overwrites the saved cache with one item whose keys are empty strings. The offline run
        // must refuse it just as it does when there is no cache at all. Because this runs last, no
        // other test reads the damaged file.
        file.write(R"({"items":[{"poster_key":"","group_id":"","group_index":0,"group_count":1}]})");
        file.close();
        const ProgramRun run = library({QStringLiteral("--offline")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.contains(QStringLiteral("cache: none")));
        QVERIFY2(run.err.contains(QStringLiteral("no usable ledger cache")), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestLibraryCommand)
#include "test_library_command.moc"
