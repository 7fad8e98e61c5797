/*
 * Runs the local cloud binary as a child process with its data in the fixture's temporary folder.
 * It waits for the ready line on standard output, then reads the client.json the server wrote
 * there to learn its URLs and keys. start must succeed before the accessors answer anything, and
 * failures come back as false with m_error set.
 */
#include "local_cloud_fixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>

LocalCloudFixture::LocalCloudFixture() = default;

LocalCloudFixture::~LocalCloudFixture()
{
    // Ends the server along with the fixture; stop returns at once when start never ran.
    stop();
}

QString LocalCloudFixture::clientConfigFile() const
{
    return m_dataDir.filePath(QStringLiteral("client.json"));
}

bool LocalCloudFixture::start(const Options &options)
{
    const QString binary = QProcessEnvironment::systemEnvironment().value(QStringLiteral("TAVLO_LOCALCLOUD_BIN"));
    if (binary.isEmpty()) {
        m_error = QStringLiteral("TAVLO_LOCALCLOUD_BIN is not set");
        return false;
    }
    // Port 0 leaves the choice of port to the server, so the real address is only known from
    // client.json afterwards.
    QStringList args{QStringLiteral("serve"), QStringLiteral("--data-dir"), m_dataDir.path(), QStringLiteral("--port"),
                     QStringLiteral("0"),
                     // a test that crashes must not leave a server and its cluster behind
                     QStringLiteral("--exit-with-parent")};
    if (options.testFaults)
        args << QStringLiteral("--test-faults");
    if (options.confirmSignups)
        args << QStringLiteral("--confirm-signups");
    args << options.extraArguments;

    m_process = std::make_unique<QProcess>();
    // Kept apart so only standard output is searched for the ready line, while standard error
    // stays whole for the failure message.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(binary, args);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(binary, m_process->errorString());
        return false;
    }
    // Tests may block here: this runs before any event-driven code of the test.
    QByteArray output;
    // 90 seconds in all; each turn waits at most 200 ms, so the deadline and an early exit are
    // noticed quickly.
    QDeadlineTimer deadline(90000);
    // Output accumulates across reads, so a ready line split over two reads is still found.
    while (!output.contains("localcloud ready ")) {
        if (deadline.hasExpired() || m_process->state() != QProcess::Running) {
            m_error = QStringLiteral("localcloud did not get ready: %1").arg(QString::fromUtf8(m_process->readAllStandardError()));
            return false;
        }
        m_process->waitForReadyRead(200);
        output += m_process->readAllStandardOutput();
    }
    // Read only after the ready line.
    QFile file(clientConfigFile());
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no client.json in ") + m_dataDir.path();
        return false;
    }
    m_client = QJsonDocument::fromJson(file.readAll()).object();
    // Success also needs backend_url; a file that is not JSON gives an empty object, and so false
    // without a new m_error.
    return !backendUrl().isEmpty();
}

void LocalCloudFixture::stop()
{
    // Calling it twice, explicitly and then from the destructor, does nothing the second time.
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // Polite stop with 30 seconds' grace, then a kill with 5 seconds to reap.
    m_process->terminate();
    if (!m_process->waitForFinished(30000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}
