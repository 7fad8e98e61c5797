/*
 * Tests PcUploadApi against a local cloud fixture whose backend can inject faults on chosen worker
 * paths and keeps a log of the requests it receives. Each test gets a fresh client and an empty
 * rule set in init(), then runs an upload, size, download or delete call through await or
 * failureOf. It then checks the result or the exact error message, and the sequence of worker
 * requests read back from the fault log. Successful uploads are also downloaded again and compared
 * by size and SHA-256. The content-type and network-error rules are checked from data tables
 * without any requests.
 */
#include "pipeline/pc_upload_api.h"

#include "backend_test_support.h"
#include "local_cloud_fixture.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using BackendTestSupport::await;
using BackendTestSupport::failureOf;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// 25 MiB (25 * 1024 * 1024). The tables treat it as the largest file sent by a single PUT and as
// the part size: kPart + 1 bytes gives two parts, and 60 MiB gives three (25 + 25 + 10).
constexpr qint64 kPart = 26214400;

// Builds one fault rule for the backend, matched by path and method. count is passed through
// unchanged; the tests use large counts such as 50 where every attempt, including Qt's own
// resends, should be hit.
QJsonObject rule(const QString &path, const QString &method, const QString &action, int count = 1)
{
    QJsonObject object{{QStringLiteral("path"), path},
                       {QStringLiteral("method"), method},
                       {QStringLiteral("action"), action},
                       {QStringLiteral("count"), count}};
    return object;
}

// A rule whose action is "status": matching requests are answered with this HTTP status and body
// instead of being served.
QJsonObject statusRule(const QString &path, const QString &method, int status, const QString &body, int count = 1)
{
    QJsonObject object = rule(path, method, QStringLiteral("status"), count);
    object.insert(QStringLiteral("status"), status);
    object.insert(QStringLiteral("body"), body);
    return object;
}

// Collects every (done, total) pair a progress callback receives so verifyProgress can inspect the
// whole series afterwards.
struct ProgressLog
{
    QList<QPair<qint64, qint64>> calls;
    PcUploadApi::Progress callback()
    {
        // Captures this, so the ProgressLog must outlive the operation; each test keeps it on the
        // stack and awaits the operation before it goes out of scope.
        return [this](qint64 done, qint64 total) { calls.append({done, total}); };
    }
};

} // namespace

class TestPcUploadApi : public QObject
{
    Q_OBJECT

private:
    // The fixture is started once in initTestCase and shared by all tests; only the client and the
    // fault rules are renewed per test.
    LocalCloudFixture m_cloud;
    QTemporaryDir m_files;
    std::unique_ptr<PcUploadApi> m_api;
    // Bumped by makeFile, uniqueKey and verifyStoredCopy, so every file name and key made in one
    // run is distinct.
    int m_serial = 0;

    QString worker() const { return m_cloud.workerUrl(); }

    // Mostly sparse, with distinct bytes at the ends and around every part boundary.
    QString makeFile(qint64 size)
    {
        // The serial makes each file name new, so files made by earlier tests are never
        // overwritten.
        const QString path = m_files.filePath(QStringLiteral("file-%1.bin").arg(++m_serial));
        QFile file(path);
        // resize() extends the empty file with zero bytes, so even the 5 GiB case costs little
        // disk space where the filesystem supports sparse files; qFatal aborts the whole run,
        // since no test can go on without its file.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            qFatal("cannot create a test file");
        // Writes a short marker at an offset so misplaced, lost or reordered bytes change the
        // file's hash; offsets outside the file are ignored, for example boundary - 3 when the
        // file is tiny.
        const auto mark = [&](qint64 at) {
            if (at < 0 || at >= size)
                return;
            file.seek(at);
            // Marker is the last digit of the offset followed by the file serial, e.g. offset
            // 26214400 in file 3 gives "03"; the serial makes files of equal size differ.
            const QByteArray stamp = QByteArray::number(at).right(1) + QByteArray::number(m_serial);
            // Cut to the bytes left before the end, so the mark at size - 1 writes one byte and
            // never grows the file.
            file.write(stamp.left(static_cast<int>(std::min<qint64>(stamp.size(), size - at))));
        };
        mark(0);
        mark(size - 1);
        // One pass per part boundary: for 60 MiB the boundaries are 25 MiB and 50 MiB. The mark at
        // boundary - 3 lands in the tail of the earlier part, and the mark at boundary lands at
        // the start of the next one.
        for (qint64 boundary = kPart; boundary < size; boundary += kPart) {
            mark(boundary - 3);
            mark(boundary);
        }
        return path;
    }

    QString uniqueKey(const QString &suffix)
    {
        // Millisecond time plus serial keeps keys apart from objects left in storage by earlier
        // runs; the suffix carries the extension used for the content type.
        return QStringLiteral("tavlo/test-family/upload/%1-%2%3")
            .arg(QDateTime::currentMSecsSinceEpoch())
            .arg(++m_serial)
            .arg(suffix);
    }

    // Hex SHA-256 of the whole file, read through the QIODevice; an empty array when the file
    // cannot be opened.
    static QByteArray sha256(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        return hash.result().toHex();
    }

    // Replaces the backend's rule set; per workerLog's comment this also restarts the request log,
    // which is why tests call it just before the step they inspect.
    void setFaults(const QList<QJsonObject> &rules) { BackendTestSupport::setFaultRules(m_cloud.backendUrl(), rules); }

    // "METHOD /path" of every worker request since the rules were last set.
    QStringList workerLog()
    {
        QStringList lines;
        // The log holds backend requests of every kind; only those under /worker/ are kept.
        const QJsonArray entries = BackendTestSupport::faultLog(m_cloud.backendUrl());
        for (const QJsonValue &entry : entries) {
            // "/worker/object".mid(7) is "/object": the slash is kept, giving lines like "PUT
            // /object".
            const QString path = entry.toObject().value(QStringLiteral("path")).toString();
            if (path.startsWith(QStringLiteral("/worker/")))
                lines << entry.toObject().value(QStringLiteral("method")).toString() + QLatin1Char(' ') + path.mid(7);
        }
        return lines;
    }

    // Reads the object back through the same client into a fresh file, compares it with the local
    // source, then deletes the copy.
    void verifyStoredCopy(const QString &localPath, const QString &key)
    {
        const QString copy = m_files.filePath(QStringLiteral("copy-%1.bin").arg(++m_serial));
        await(m_api->downloadFile(copy, key));
        QCOMPARE(QFileInfo(copy).size(), QFileInfo(localPath).size());
        QCOMPARE(sha256(copy), sha256(localPath));
        QFile::remove(copy);
    }

    // Checks that every call reports the full length as total, that done never falls and never
    // exceeds it, and that the last call reports completion.
    static void verifyProgress(const ProgressLog &progress, qint64 length)
    {
        QVERIFY(!progress.calls.isEmpty());
        // Starts below zero so a first report of 0 bytes is accepted.
        qint64 previous = -1;
        for (const auto &[done, total] : progress.calls) {
            QCOMPARE(total, length);
            QVERIFY2(done >= previous,
                     qPrintable(QStringLiteral("progress went back from %1 to %2").arg(previous).arg(done)));
            QVERIFY(done <= length);
            previous = done;
        }
        QCOMPARE(progress.calls.last().first, length);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        // testFaults turns on the rule and log endpoints that setFaults and workerLog depend on;
        // the fixture's error text is shown if it fails to start.
        QVERIFY2(m_cloud.start({.testFaults = true}), qPrintable(m_cloud.errorText()));
        // workerLog strips exactly "/worker" from logged paths, so the client's base URL must end
        // with it.
        QVERIFY(worker().endsWith(QStringLiteral("/worker")));
    }

    void init()
    {
        // A new client per test, so state left by dispose() or a failed call cannot reach the next
        // test; clearing the rules also empties the log.
        m_api = std::make_unique<PcUploadApi>(worker());
        setFaults({});
    }

    void cleanup()
    {
        // The client is destroyed before the rules are cleared, so nothing it still has running
        // meets a fresh rule set.
        m_api.reset();
        setFaults({});
    }

    // ---- pure rules ----

    void contentType_data()
    {
        // The type comes from the key's final extension, compared without case: "B.MP4" and
        // "t.JPEG" match, while "a.mp4.part" and a key with no dot fall back to
        // application/octet-stream.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("type");
        QTest::newRow("mp4") << "a/b.mp4"
                             << "video/mp4";
        QTest::newRow("upper-case MP4") << "a/B.MP4"
                                        << "video/mp4";
        QTest::newRow("mov") << "x.Mov"
                             << "video/quicktime";
        QTest::newRow("m4v") << "x.m4v"
                             << "video/x-m4v";
        QTest::newRow("m3u8") << "hls/index.m3u8"
                              << "application/vnd.apple.mpegurl";
        QTest::newRow("ts") << "hls/seg0.ts"
                            << "video/mp2t";
        QTest::newRow("m4s") << "hls/seg0.m4s"
                             << "video/iso.segment";
        QTest::newRow("jpg") << "t.jpg"
                             << "image/jpeg";
        QTest::newRow("jpeg") << "t.JPEG"
                              << "image/jpeg";
        QTest::newRow("png") << "t.png"
                             << "image/png";
        QTest::newRow("webp") << "t.webp"
                              << "image/webp";
        QTest::newRow("heic") << "t.HEIC"
                              << "image/heic";
        QTest::newRow("unknown") << "notes.txt"
                                 << "application/octet-stream";
        QTest::newRow("no extension") << "tavlo/f/blob"
                                      << "application/octet-stream";
        QTest::newRow("extension only in the middle") << "a.mp4.part"
                                                      << "application/octet-stream";
    }
    void contentType()
    {
        QFETCH(QString, key);
        QFETCH(QString, type);
        // Static helper, so no client or request is involved.
        QCOMPARE(PcUploadApi::_guessContentType(key), type);
    }

    void networkish_data()
    {
        // cause holds a QNetworkReply::NetworkError as int; transport selects between a
        // TransportError and a plain PcError.
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("transport");
        QTest::addColumn<bool>("networkish");
        const auto add = [](const char *name, QNetworkReply::NetworkError cause, const char *text, bool transport,
                            bool expected) {
            QTest::newRow(name) << static_cast<int>(cause) << QString::fromUtf8(text) << transport << expected;
        };
        // Connection, lookup, timeout and TLS errors count as network trouble, while a cancel or a
        // redirect loop does not.
        add("refused", QNetworkReply::ConnectionRefusedError, "Connection refused", true, true);
        add("closed", QNetworkReply::RemoteHostClosedError, "Connection closed", true, true);
        add("host not found", QNetworkReply::HostNotFoundError, "Host not found", true, true);
        add("timeout", QNetworkReply::TimeoutError, "Socket operation timed out", true, true);
        add("tls", QNetworkReply::SslHandshakeFailedError, "SSL handshake failed", true, true);
        add("cancelled", QNetworkReply::OperationCanceledError, "Operation canceled", true, false);
        add("redirect loop", QNetworkReply::TooManyRedirectsError, "Too many redirects", true, false);
        // For ProtocolFailure the text decides: "reset", "broken pipe" and "timed out" count, in
        // any case, as "TIMED OUT" shows; other text such as "malformed chunk" does not.
        add("text: reset", QNetworkReply::ProtocolFailure, "Connection reset by peer", true, true);
        add("text: broken pipe", QNetworkReply::ProtocolFailure, "write: Broken pipe", true, true);
        add("text: timed out", QNetworkReply::ProtocolFailure, "The read TIMED OUT", true, true);
        add("text: other", QNetworkReply::ProtocolFailure, "malformed chunk", true, false);
        // A plain PcError is judged by its text alone, so "connection reset" counts while an HTTP
        // refusal message does not.
        add("plain error with network words", QNetworkReply::NoError, "connection reset", false, true);
        add("plain error", QNetworkReply::NoError, "R2 PUT HTTP 403 / denied", false, false);
    }
    void networkish()
    {
        QFETCH(int, cause);
        QFETCH(QString, text);
        QFETCH(bool, transport);
        QFETCH(bool, networkish);
        if (transport) {
            // Built with a message, the Qt error code and the reply's error text, in that order.
            const PcUploadApi::TransportError error(QStringLiteral("network error"),
                                                    static_cast<QNetworkReply::NetworkError>(cause), text);
            QCOMPARE(PcUploadApi::_isNetworkish(error), networkish);
        } else {
            QCOMPARE(PcUploadApi::_isNetworkish(PcError(text)), networkish);
        }
    }

    // ---- uploads ----

    void uploadChoosesSingleOrMultipart_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QStringList>("expectedLog");
        // Expected worker requests for a single PUT: presign, upload to the presigned URL, then
        // confirm.
        const QStringList single{"POST /presign-put", "PUT /object", "POST /complete"};
        const QStringList twoParts{"POST /multipart/create", "PUT /multipart/upload-part", "PUT /multipart/upload-part",
                                   "POST /multipart/complete", "POST /complete"};
        QTest::newRow("one byte") << qint64(1) << single;
        // Boundary pair: exactly kPart still goes as one PUT, and a single byte more switches to
        // two parts.
        QTest::newRow("exactly 25 MiB") << kPart << single;
        QTest::newRow("25 MiB and one byte") << kPart + 1 << twoParts;
    }
    void uploadChoosesSingleOrMultipart()
    {
        QFETCH(qint64, size);
        QFETCH(QStringList, expectedLog);
        const QString path = makeFile(size);
        // Upper-case ".MP4" also covers the content-type lookup on a real upload.
        const QString key = uniqueKey(QStringLiteral(".MP4"));
        ProgressLog progress;
        // Padding around the key checks that uploadFile trims it: objectSize and the download
        // below use the bare key and must find the stored object.
        await(m_api->uploadFile(path, QStringLiteral("  ") + key + QStringLiteral(" "), progress.callback()));
        QCOMPARE(workerLog(), expectedLog);
        verifyProgress(progress, size);
        QCOMPARE(await(m_api->objectSize(key)), size);
        verifyStoredCopy(path, key);
    }

    void multipartSendsPartsInPairsAndCompletesInOrder()
    {
        // 60 MiB splits into parts of 25, 25 and 10 MiB, hence three upload-part requests before
        // one multipart/complete.
        const qint64 size = 60 * kMiB;
        const QString path = makeFile(size);
        const QString key = uniqueKey(QStringLiteral(".mp4"));
        ProgressLog progress;
        await(m_api->uploadFile(path, key, progress.callback()));
        // The worker refuses a completion whose parts are not listed in ascending order.
        QCOMPARE(workerLog(),
                 (QStringList{"POST /multipart/create", "PUT /multipart/upload-part", "PUT /multipart/upload-part",
                              "PUT /multipart/upload-part", "POST /multipart/complete", "POST /complete"}));
        verifyProgress(progress, size);
        verifyStoredCopy(path, key);
    }

    void multipartStartsTheSecondPartBeforeTheFirstSettles()
    {
        // The first part is refused at once; the second still goes (it started with the first), the third never does.
        setFaults({statusRule(QStringLiteral("/worker/multipart/upload-part"), QStringLiteral("PUT"), 500,
                              QStringLiteral("injected"))});
        // 60 MiB means three parts. Parts go two at a time, so the second is already in flight
        // when the first is refused, and the third is never started. The message joins the path,
        // status and reply body.
        const auto error = failureOf(m_api->uploadFile(makeFile(60 * kMiB), uniqueKey(QStringLiteral(".mp4"))));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("multipart/upload-part HTTP 500 / injected"));
        QCOMPARE(workerLog(),
                 (QStringList{"POST /multipart/create", "PUT /multipart/upload-part", "PUT /multipart/upload-part"}));
    }

    void multipartFailures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("transport");
        // Each row runs on kPart + 5 bytes, so exactly two parts are in flight together.
        const QString create = QStringLiteral("/worker/multipart/create");
        const QString part = QStringLiteral("/worker/multipart/upload-part");
        const QString complete = QStringLiteral("/worker/multipart/complete");
        // %1: whichever of the two parts in flight reaches the worker first is the faulted one.
        QTest::newRow("etag missing") << statusRule(part, "PUT", 200, R"({"ok":true})")
                                      << QStringLiteral("upload-part etag 없음 (part=%1)") << false;
        QTest::newRow("etag blank") << statusRule(part, "PUT", 200, R"({"ok":true,"etag":"  "})")
                                    << QStringLiteral("upload-part etag 없음 (part=%1)") << false;
        // A 200 reply with "ok": false is still a failure, reported with status and raw body.
        QTest::newRow("part not ok") << statusRule(part, "PUT", 200, R"({"ok":false,"etag":"x"})")
                                     << QStringLiteral(R"(multipart/upload-part HTTP 200 / {"ok":false,"etag":"x"})")
                                     << false;
        // With an empty body the status text "Bad Gateway" appears where the body would be.
        QTest::newRow("part empty reply") << statusRule(part, "PUT", 502, QString())
                                          << QStringLiteral("multipart/upload-part HTTP 502 / Bad Gateway") << false;
        // Every connection dropped: both attempts of the first part fail (Qt may add resends of its own).
        QTest::newRow("part connection reset")
            << rule(part, "PUT", "reset", 50) << QStringLiteral("UploadPart 네트워크 오류 (part=1)") << true;
        // A blank uploadId is refused and the whole reply body is quoted in the message.
        QTest::newRow("no uploadId") << statusRule(create, "POST", 200, R"({"ok":true,"uploadId":"  "})")
                                     << QStringLiteral(
                                            R"(multipart/create 응답에 uploadId 없음: {"ok":true,"uploadId":"  "})")
                                     << false;
        QTest::newRow("create refused") << statusRule(create, "POST", 500, QStringLiteral("down"))
                                        << QStringLiteral("multipart/create HTTP 500 / down") << false;
        QTest::newRow("complete not ok") << statusRule(complete, "POST", 200, R"({"ok":false})")
                                         << QStringLiteral(R"(multipart/complete HTTP 200 / {"ok":false})") << false;
    }
    void multipartFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, message);
        QFETCH(bool, transport);
        setFaults({fault});
        const QString key = uniqueKey(QStringLiteral(".mp4"));
        // PcNetworkError is caught first so networkError records which kind was thrown; both kinds
        // are stored into the same optional<PcError>.
        std::optional<PcError> error;
        bool networkError = false;
        try {
            await(m_api->uploadFile(makeFile(kPart + 5), key));
        } catch (const PcNetworkError &e) {
            error = e;
            networkError = true;
        } catch (const PcError &e) {
            error = e;
        }
        QVERIFY(error);
        // Rows with %1 accept part 1 or part 2, because either of the two parts in flight may
        // reach the worker first.
        if (message.contains(QStringLiteral("%1"))) {
            const QString first = QString(message).replace(QStringLiteral("%1"), QStringLiteral("1"));
            const QString second = QString(message).replace(QStringLiteral("%1"), QStringLiteral("2"));
            QVERIFY2(error->message() == first || error->message() == second, qPrintable(error->message()));
        } else {
            QCOMPARE(error->message(), message);
        }
        QCOMPARE(networkError, transport);
        // No failure may reach the final /complete, and no object may be left under the key, which
        // objectSize reports as 0.
        QVERIFY(!workerLog().contains(QStringLiteral("POST /complete")));
        QCOMPARE(await(m_api->objectSize(key)), qint64(0));
    }

    void presignedPutResetTwiceGoesThroughProxy()
    {
        // Every PUT to the presigned URL has its connection reset; count 50 covers both attempts
        // and any resends Qt adds.
        setFaults({rule(QStringLiteral("/worker/object"), QStringLiteral("PUT"), QStringLiteral("reset"), 50)});
        // 3 MiB + 7 bytes stays below kPart, so the single-PUT path is the one under test.
        const qint64 size = 3 * kMiB + 7;
        const QString path = makeFile(size);
        const QString key = uniqueKey(QStringLiteral(".jpg"));
        ProgressLog progress;
        await(m_api->uploadFile(path, key, progress.callback()));
        const QStringList log = workerLog();
        qInfo() << "worker requests:" << log;
        QCOMPARE(log.first(), QStringLiteral("POST /presign-put"));
        // Two attempts of ours; Qt may add resends of its own to each.
        QVERIFY2(log.count(QStringLiteral("PUT /object")) >= 2, qPrintable(log.join(", ")));
        // After the last direct PUT, the client switches to the worker's proxy PUT and then
        // confirms, with nothing in between.
        QCOMPARE(log.mid(log.lastIndexOf(QStringLiteral("PUT /object")) + 1),
                 (QStringList{"PUT /proxy-put", "POST /complete"}));
        QCOMPARE(progress.calls.last(), qMakePair(size, size));
        // Rules are cleared before the stored copy is read back.
        setFaults({});
        verifyStoredCopy(path, key);
    }

    void singleUploadFailures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expectedLog");
        const QString object = QStringLiteral("/worker/object");
        // A refused direct PUT is an HTTP answer, so it is not resent or proxied: a single PUT
        // /object appears even though the rule would match five times.
        QTest::newRow("presigned PUT 403")
            << statusRule(object, "PUT", 403, QStringLiteral("denied"), 5) << QStringLiteral("R2 PUT HTTP 403 / denied")
            << QStringList{"POST /presign-put", "PUT /object"};
        QTest::newRow("presigned PUT 500")
            << statusRule(object, "PUT", 500, QStringLiteral("oops"), 5) << QStringLiteral("R2 PUT HTTP 500 / oops")
            << QStringList{"POST /presign-put", "PUT /object"};
        // An empty expected log makes the test run the looser checks, since Qt's resends of the
        // reset PUTs make the exact log unknown; the proxy's 403 rule is added in the test body.
        QTest::newRow("proxy refuses") << rule(object, "PUT", "reset", 50) << QStringLiteral("proxy-put HTTP 403 / no")
                                       << QStringList{};
        QTest::newRow("presign without putUrl")
            << statusRule(QStringLiteral("/worker/presign-put"), "POST", 200, R"({"ok":true})")
            << QStringLiteral(R"(presign-put 응답에 putUrl 없음: {"ok":true})") << QStringList{"POST /presign-put"};
        // An empty 503 reply shows the status text; a non-JSON 200 body is quoted as it came.
        QTest::newRow("presign empty reply")
            << statusRule(QStringLiteral("/worker/presign-put"), "POST", 503, QString())
            << QStringLiteral("presign-put HTTP 503 / Service Unavailable") << QStringList{"POST /presign-put"};
        QTest::newRow("presign not JSON")
            << statusRule(QStringLiteral("/worker/presign-put"), "POST", 200, QStringLiteral("<html>"))
            << QStringLiteral("presign-put HTTP 200 / <html>") << QStringList{"POST /presign-put"};
        // The PUT succeeds but /complete answers 404; that reply becomes the error.
        QTest::newRow("object missing after PUT")
            << statusRule(QStringLiteral("/worker/complete"), "POST", 404, R"({"ok":false,"error":"not found"})")
            << QStringLiteral(R"(complete HTTP 404 / {"ok":false,"error":"not found"})")
            << QStringList{"POST /presign-put", "PUT /object", "POST /complete"};
    }
    void singleUploadFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, message);
        QFETCH(QStringList, expectedLog);
        QList<QJsonObject> rules{fault};
        // Each data row holds one rule, so the second rule this row needs, a 403 from the proxy,
        // is added here by data tag.
        if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("proxy refuses"))
            rules << statusRule(QStringLiteral("/worker/proxy-put"), "PUT", 403, QStringLiteral("no"), 5);
        setFaults(rules);
        const auto error = failureOf(m_api->uploadFile(makeFile(1000), uniqueKey(QStringLiteral(".png"))));
        QVERIFY(error);
        QCOMPARE(error->message(), message);
        const QStringList log = workerLog();
        if (!expectedLog.isEmpty()) {
            QCOMPARE(log, expectedLog);
        } else {
            // A refused proxy PUT is an answer, not a network failure: it is sent once.
            QCOMPARE(log.count(QStringLiteral("PUT /proxy-put")), 1);
            QVERIFY(!log.contains(QStringLiteral("POST /complete")));
        }
    }

    void uploadRefusesBadFilesBeforeAnyRequest_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("prefix");
        // A negative size means no file is created. 5368709121 is 5 GiB (5 * 1024^3) plus one
        // byte, the smallest size refused as too large.
        QTest::newRow("missing") << qint64(-1) << QStringLiteral("file not found: ");
        QTest::newRow("empty") << qint64(0) << QStringLiteral("empty file: ");
        QTest::newRow("above 5 GiB") << qint64(5368709121LL) << QStringLiteral("파일이 너무 큼(>5GB): ");
    }
    void uploadRefusesBadFilesBeforeAnyRequest()
    {
        QFETCH(qint64, size);
        QFETCH(QString, prefix);
        const QString path = size < 0 ? m_files.filePath(QStringLiteral("nothing-here.mp4")) : makeFile(size);
        const auto error = failureOf(m_api->uploadFile(path, uniqueKey(QStringLiteral(".mp4"))));
        QVERIFY(error);
        // Each message is its prefix followed by the path as passed, and the empty log shows the
        // check happens before any request.
        QCOMPARE(error->message(), prefix + path);
        QCOMPARE(workerLog(), QStringList());
        // Removes the test file at once, so the sparse file of more than 5 GiB is not left in the
        // temporary directory while later tests run.
        if (size > 0)
            QFile::remove(path);
    }

    void uploadToUnreachableWorkerFails()
    {
        // Port 1 on loopback is expected to refuse the connection, which must surface as
        // PcNetworkError; any other exception escapes and fails the test.
        PcUploadApi api(QStringLiteral("http://127.0.0.1:1"));
        bool networkError = false;
        try {
            await(api.uploadFile(makeFile(10), QStringLiteral("k.mp4")));
        } catch (const PcNetworkError &) {
            networkError = true;
        }
        QVERIFY(networkError);
    }

    // ---- object size ----

    void objectSize_data()
    {
        QTest::addColumn<QList<QJsonObject>>("faults");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QStringList>("expectedLog");
        // Sizes come from HEAD first; when HEAD yields no Content-Length or fails, a ranged GET is
        // used.
        const QString media = QStringLiteral("/worker/media");
        const QStringList headOnly{"HEAD /media"};
        const QStringList both{"HEAD /media", "GET /media"};
        QTest::newRow("HEAD answers") << QList<QJsonObject>{} << true << qint64(1234) << headOnly;
        QTest::newRow("HEAD without content-length, ranged GET")
            << QList<QJsonObject>{statusRule(media, "HEAD", 204, QString())} << true << qint64(1234) << both;
        QTest::newRow("HEAD fails, ranged GET")
            << QList<QJsonObject>{statusRule(media, "HEAD", 500, QString())} << true << qint64(1234) << both;
        // An empty expected log means the log is not compared, since the reset HEAD may be resent
        // by Qt; the GET still finds the 1234 bytes.
        QTest::newRow("HEAD dropped, ranged GET")
            << QList<QJsonObject>{rule(media, "HEAD", "reset", 10)} << true << qint64(1234) << QStringList{};
        // A GET answered without Content-Range falls back to its Content-Length: the body "xyz"
        // gives 3.
        QTest::newRow("GET without content-range uses content-length")
            << QList<QJsonObject>{statusRule(media, "HEAD", 204, QString()),
                                  statusRule(media, "GET", 200, QStringLiteral("xyz"))}
            << true << qint64(3) << both;
        QTest::newRow("missing object") << QList<QJsonObject>{} << false << qint64(0) << both;
        // The rule carries no method, and the row expects both the HEAD and the GET to be dropped,
        // giving 0 rather than an error.
        QTest::newRow("both dropped") << QList<QJsonObject>{rule(media, QString(), "reset", 20)} << true << qint64(0)
                                      << QStringList{};
    }
    void objectSize()
    {
        QFETCH(QList<QJsonObject>, faults);
        QFETCH(bool, stored);
        QFETCH(qint64, expected);
        QFETCH(QStringList, expectedLog);
        // A leading space, non-ASCII letters, '&' and '?' check both trimming and that the key is
        // encoded safely into the request.
        const QString key = uniqueKey(QStringLiteral(" 사진 & ?.jpg"));
        if (stored)
            await(m_api->uploadFile(makeFile(1234), key));
        // Rules are set after the upload, so the log holds only the size requests.
        setFaults(faults);
        QCOMPARE(await(m_api->objectSize(QStringLiteral(" ") + key)), expected);
        if (!expectedLog.isEmpty())
            QCOMPARE(workerLog(), expectedLog);
    }

    void objectSizeOfUnreachableWorkerOrBlankKeyIsZero()
    {
        // An unreachable worker gives 0 instead of throwing, and a blank key gives 0 without
        // sending anything.
        PcUploadApi unreachable(QStringLiteral("http://127.0.0.1:1"));
        QCOMPARE(await(unreachable.objectSize(QStringLiteral("a.mp4"))), qint64(0));
        QCOMPARE(await(m_api->objectSize(QStringLiteral("   "))), qint64(0));
        QCOMPARE(workerLog(), QStringList());
    }

    // ---- download ----

    void downloadStreamsIntoNewFolders()
    {
        const qint64 size = 9 * kMiB + 3;
        const QString source = makeFile(size);
        const QString key = uniqueKey(QStringLiteral(".mov"));
        await(m_api->uploadFile(source, key));
        // deep/er does not exist yet, so the download must create the missing folders.
        const QString target = m_files.filePath(QStringLiteral("deep/er/down.mov"));
        ProgressLog progress;
        // The padded key checks that downloadFile trims it too.
        await(m_api->downloadFile(target, QStringLiteral(" ") + key, progress.callback()));
        QCOMPARE(sha256(target), sha256(source));
        QVERIFY(!progress.calls.isEmpty());
        QCOMPARE(progress.calls.last(), qMakePair(size, size));
        // Only the finished file may remain, with no leftover temporary or partial files beside
        // it.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files), QStringList{"down.mov"});
    }

    void downloadFailuresLeaveTargetUntouched_data()
    {
        QTest::addColumn<QList<QJsonObject>>("faults");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("message");
        const QString media = QStringLiteral("/worker/media");
        // %1 stands for the key and %2 for the target path; an empty message means a network error
        // is expected instead.
        QTest::newRow("404") << QList<QJsonObject>{} << false << QStringLiteral("download HTTP 404 / %1");
        // A 200 reply with no body is a failure, reported against the target path.
        QTest::newRow("empty reply") << QList<QJsonObject>{statusRule(media, "GET", 200, QString(), 5)} << true
                                     << QStringLiteral("downloaded file empty: %2");
        QTest::newRow("server error") << QList<QJsonObject>{statusRule(media, "GET", 500, QStringLiteral("x"), 5)}
                                      << true << QStringLiteral("download HTTP 500 / %1");
        QTest::newRow("dropped connection") << QList<QJsonObject>{rule(media, "GET", "reset", 50)} << true << QString();
    }
    void downloadFailuresLeaveTargetUntouched()
    {
        QFETCH(QList<QJsonObject>, faults);
        QFETCH(bool, stored);
        QFETCH(QString, message);
        const QString key = uniqueKey(QStringLiteral(".mp4"));
        if (stored)
            await(m_api->uploadFile(makeFile(5000), key));
        setFaults(faults);
        // Each fault runs twice: once with no target file, once with an earlier file that must
        // survive unchanged.
        for (const bool existed : {false, true}) {
            // A fresh directory per pass under m_files, removed when the loop body ends.
            QTemporaryDir dir(m_files.filePath(QStringLiteral("dl-XXXXXX")));
            const QString target = dir.filePath(QStringLiteral("target.mp4"));
            if (existed) {
                QFile old(target);
                QVERIFY(old.open(QIODevice::WriteOnly));
                old.write("earlier copy");
            }
            std::optional<PcError> error;
            bool networkError = false;
            try {
                await(m_api->downloadFile(target, key));
            } catch (const PcNetworkError &e) {
                error = e;
                networkError = true;
            } catch (const PcError &e) {
                error = e;
            }
            QVERIFY(error);
            if (message.isEmpty())
                QVERIFY2(networkError, qPrintable(error->message()));
            else
                QCOMPARE(error->message(),
                         QString(message).replace(QStringLiteral("%1"), key).replace(QStringLiteral("%2"), target));
            if (existed) {
                QFile old(target);
                QVERIFY(old.open(QIODevice::ReadOnly));
                QCOMPARE(old.readAll(), QByteArray("earlier copy"));
            }
            // Hidden files are listed too, so a leftover temporary file would also fail the check.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                     existed ? QStringList{"target.mp4"} : QStringList{});
        }
    }

    void downloadBlankKeyFails()
    {
        // A blank key is refused before any request is sent.
        const auto error = failureOf(m_api->downloadFile(m_files.filePath(QStringLiteral("x")), QStringLiteral(" ")));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("download key empty"));
        QCOMPARE(workerLog(), QStringList());
    }

    // ---- delete ----

    void deleteKeysReturnsTheWorkerReply()
    {
        const QString first = uniqueKey(QStringLiteral(".jpg"));
        const QString second = uniqueKey(QStringLiteral(".jpg"));
        await(m_api->uploadFile(makeFile(10), first));
        await(m_api->uploadFile(makeFile(10), second));
        // Clears the log so it holds only the delete request, not the uploads before it.
        setFaults({});
        const QJsonObject reply =
            await(m_api->deleteKeys({QStringLiteral(" ") + first, QString(), QStringLiteral("  "), second}));
        // The worker's JSON reply is returned as it came, with its ok, deleted and failed fields.
        QCOMPARE(reply.value(QStringLiteral("ok")), QJsonValue(true));
        QCOMPARE(reply.value(QStringLiteral("deleted")).toInt(), 2);
        QCOMPARE(reply.value(QStringLiteral("failed")).toInt(), 0);
        QCOMPARE(workerLog(), QStringList{"POST /delete"});
        QCOMPARE(await(m_api->objectSize(first)), qint64(0));
        QCOMPARE(await(m_api->objectSize(second)), qint64(0));
    }

    void deleteKeysFailures_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QList<QJsonObject>>("faults");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expectedLog");
        const QString path = QStringLiteral("/worker/delete");
        // A list with no usable key, blank or empty, is refused before any request.
        QTest::newRow("blank keys") << QStringList{"", "  ", "\t"} << QList<QJsonObject>{}
                                    << QStringLiteral("delete keys empty") << QStringList{};
        QTest::newRow("no keys") << QStringList{} << QList<QJsonObject>{} << QStringLiteral("delete keys empty")
                                 << QStringList{};
        QTest::newRow("server error") << QStringList{"a.jpg"}
                                      << QList<QJsonObject>{statusRule(path, "POST", 500, QStringLiteral("busy"))}
                                      << QStringLiteral("delete HTTP 500 / busy") << QStringList{"POST /delete"};
        // An empty 200 reply is a failure, with nothing after the slash.
        QTest::newRow("empty reply") << QStringList{"a.jpg"}
                                     << QList<QJsonObject>{statusRule(path, "POST", 200, QString())}
                                     << QStringLiteral("delete HTTP 200 / ") << QStringList{"POST /delete"};
    }
    void deleteKeysFailures()
    {
        QFETCH(QStringList, keys);
        QFETCH(QList<QJsonObject>, faults);
        QFETCH(QString, message);
        QFETCH(QStringList, expectedLog);
        setFaults(faults);
        const auto error = failureOf(m_api->deleteKeys(keys));
        QVERIFY(error);
        QCOMPARE(error->message(), message);
        QCOMPARE(workerLog(), expectedLog);
    }

    // ---- lifetime ----

    void disposeCancelsARunningUpload()
    {
        // Stalls upload-part requests, so the upload stays in progress until dispose().
        setFaults({rule(QStringLiteral("/worker/multipart/upload-part"), QStringLiteral("PUT"), QStringLiteral("stall"),
                        10)});
        // Two parts; the task is started but not awaited yet.
        auto task = m_api->uploadFile(makeFile(kPart * 2), uniqueKey(QStringLiteral(".mp4")));
        // Waits up to 20 s until a part has reached the worker, so dispose() meets a running
        // upload.
        QTRY_VERIFY_WITH_TIMEOUT(workerLog().count(QStringLiteral("PUT /multipart/upload-part")) >= 1, 20000);
        m_api->dispose();
        // The running upload must end with an error once disposed.
        const auto error = failureOf(std::move(task));
        QVERIFY(error);
        // After dispose(), objectSize still completes without an error, while deleteKeys is
        // refused with a fixed message.
        const auto later = failureOf(m_api->objectSize(QStringLiteral("a.mp4")));
        QVERIFY(!later);
        const auto refused = failureOf(m_api->deleteKeys({QStringLiteral("a.mp4")}));
        QVERIFY(refused);
        QCOMPARE(refused->message(), QStringLiteral("storage client disposed"));
    }
};

// Runs the tests with a QCoreApplication-style event loop and no GUI, which the network replies
// and coroutines need.
QTEST_GUILESS_MAIN(TestPcUploadApi)
#include "test_pc_upload_api.moc"
