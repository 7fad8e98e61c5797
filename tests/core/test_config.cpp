#include "core/pc_config.h"
#include "core/pc_error.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write(content);
        return path;
    }

private slots:
    void firstSourceWins()
    {
        PcConfigSources sources;
        sources.options = {{QStringLiteral("backend-url"), QStringLiteral("http://cli/")}};
        sources.environment = {{QStringLiteral("TAVLO_BACKEND_URL"), QStringLiteral("http://env")},
                               {QStringLiteral("TAVLO_BACKEND_ANON_KEY"), QStringLiteral("env-key")}};
        sources.configFile = writeFile(QStringLiteral("all.json"),
                                       "{\"backend_url\":\"http://file\",\"anon_key\":\"file-key\",\"worker_url\":\"http://worker/\"}");
        const PcConfig config = PcConfigLoader::load(sources);
        QCOMPARE(config.backendUrl, QStringLiteral("http://cli"));
        QCOMPARE(config.backendAnonKey, QStringLiteral("env-key"));
        QCOMPARE(config.workerUrl, QStringLiteral("http://worker"));
        QVERIFY(config.source.contains(QStringLiteral("--backend-url")));
        QVERIFY(config.source.contains(QStringLiteral("TAVLO_BACKEND_ANON_KEY")));
    }

    void defaultFileIsOptionalButExplicitFileIsNot()
    {
        PcConfigSources sources;
        sources.defaultConfigFile = m_dir.filePath(QStringLiteral("absent.json"));
        sources.options = {{QStringLiteral("backend-url"), QStringLiteral("http://a")},
                           {QStringLiteral("anon-key"), QStringLiteral("k")},
                           {QStringLiteral("worker-url"), QStringLiteral("http://w")}};
        QCOMPARE(PcConfigLoader::load(sources).backendUrl, QStringLiteral("http://a"));

        sources.configFile = m_dir.filePath(QStringLiteral("missing.json"));
        QVERIFY_THROWS_EXCEPTION(PcError, PcConfigLoader::load(sources));
    }

    void errors_data()
    {
        QTest::addColumn<QByteArray>("fileContent");
        QTest::addColumn<QString>("messagePart");
        QTest::newRow("missing worker url") << QByteArray("{\"backend_url\":\"http://b\",\"anon_key\":\"k\"}")
                                            << "missing setting \"worker_url\": pass --worker-url, set TAVLO_WORKER_URL";
        QTest::newRow("blank value counts as missing") << QByteArray("{\"backend_url\":\"  \",\"anon_key\":\"k\",\"worker_url\":\"w\"}")
                                                       << "missing setting \"backend_url\"";
        QTest::newRow("malformed json") << QByteArray("{not json") << "is not a JSON object";
        QTest::newRow("array") << QByteArray("[1]") << "is not a JSON object";
    }
    void errors()
    {
        QFETCH(QByteArray, fileContent);
        QFETCH(QString, messagePart);
        PcConfigSources sources;
        sources.configFile = writeFile(QStringLiteral("bad.json"), fileContent);
        try {
            PcConfigLoader::load(sources);
            QFAIL("expected an error");
        } catch (const PcError &error) {
            QVERIFY2(error.message().contains(messagePart), qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
