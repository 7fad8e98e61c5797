/*
 * Tests PcGoogleLoopbackListener in two ways. First, parseRequestLine is checked on its own
 * against a table of raw HTTP request lines. Second, waitForCode is run end to end with a
 * browser-opener callback that sends real Qt HTTP requests to the listener's own port. The Browser
 * helper records the URL the listener asked it to open and keeps every reply alive, so status,
 * headers and body can still be checked after the wait has ended. Each end-to-end test asks for
 * port 0, takes the bound port from the listening signal or serverPort(), and finally uses
 * portAccepts to confirm nothing listens there any more.
 */
#include "accounts/pc_google_loopback_listener.h"
#include "core/pc_error.h"
#include "core/pc_log.h"

#include "backend_test_support.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace BackendTestSupport;

namespace {

// The tests only check that this URL reaches the opener unchanged; all real requests go to the
// listener's own port instead.
const QUrl kAuthorizeUrl(QStringLiteral("http://127.0.0.1:1/auth/v1/authorize?provider=google"));

} // namespace

// The loopback listener of the Google sign-in, driven by a real HTTP client in place of the browser.
class TestPcGoogleLoopbackListener : public QObject
{
    Q_OBJECT

    // A browser that asks for `paths` in order once the listener has opened it.
    struct Browser
    {
        // Declared before replies, so it is destroyed after them: members are destroyed in reverse
        // order, and the unique_ptr replies are deleted while their manager still exists.
        QNetworkAccessManager network;
        // Kept in request order, so back() is the last path asked for, which every row arranges to
        // be the callback.
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        QUrl openedWith;

        // Captures this Browser and the listener by reference, so both must outlive the wait; the
        // path list is copied into the lambda.
        PcGoogleLoopbackListener::BrowserOpener opener(PcGoogleLoopbackListener &listener, QStringList paths)
        {
            return [this, &listener, paths](const QUrl &url) {
                openedWith = url;
                for (const QString &path : paths) {
                    const QUrl target(QStringLiteral("http://127.0.0.1:%1%2").arg(listener.serverPort()).arg(path));
                    // The requests are only queued here; they are sent once control returns to the
                    // event loop that await runs.
                    replies.emplace_back(network.get(QNetworkRequest(target)));
                }
                // Reporting success keeps the listener waiting for the callback, unlike the
                // nobrowser case in failures, where the opener returns false.
                return true;
            };
        }

        // Also true for an empty list. Polled by QTRY so the test waits until every reply,
        // including the 404 ones, has been answered.
        bool allFinished() const
        {
            for (const auto &reply : replies)
                if (!reply->isFinished())
                    return false;
            return true;
        }
    };

    // Yields 0 when the reply carries no HTTP status, because toInt on an invalid QVariant returns
    // 0.
    static int statusOf(QNetworkReply &reply)
    {
        return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

private slots:
    // Each row gives a raw first request line and the expected parse. Only a GET of exactly
    // /auth/callback, in origin form and with an HTTP version, counts as a callback. code and
    // error are read from its query, percent-decoded, and are empty in every other case.
    void requestLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("isCallback");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("callback with code") << QByteArray("GET /auth/callback?code=abc-123 HTTP/1.1") << true
                                            << "abc-123"
                                            << "";
        // %2F and %2B decode to / and +, and the state parameter in front of code does not disturb
        // the lookup.
        QTest::newRow("encoded code") << QByteArray("GET /auth/callback?state=x&code=a%2Fb%2Bc HTTP/1.1") << true
                                      << "a/b+c"
                                      << "";
        QTest::newRow("provider error") << QByteArray("GET /auth/callback?error=access_denied HTTP/1.1") << true << ""
                                        << "access_denied";
        // A code made of one encoded space comes back empty, yet the line still counts as a
        // callback.
        QTest::newRow("blank code") << QByteArray("GET /auth/callback?code=%20 HTTP/1.1") << true << ""
                                    << "";
        QTest::newRow("no query") << QByteArray("GET /auth/callback HTTP/1.1") << true << ""
                                  << "";
        QTest::newRow("favicon") << QByteArray("GET /favicon.ico HTTP/1.1") << false << ""
                                 << "";
        // A path that only starts with /auth/callback is not enough.
        QTest::newRow("longer path") << QByteArray("GET /auth/callbackx?code=abc HTTP/1.1") << false << ""
                                     << "";
        QTest::newRow("root") << QByteArray("GET /?code=abc HTTP/1.1") << false << ""
                              << "";
        QTest::newRow("post") << QByteArray("POST /auth/callback?code=abc HTTP/1.1") << false << ""
                              << "";
        // The absolute-form target is rejected even though its path part is /auth/callback.
        QTest::newRow("absolute form") << QByteArray("GET http://evil.example/auth/callback?code=abc HTTP/1.1")
                                       << false << ""
                                       << "";
        QTest::newRow("no version") << QByteArray("GET /auth/callback?code=abc") << false << ""
                                    << "";
        // Arbitrary non-text bytes must be rejected rather than parsed.
        QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x00") << false << ""
                                 << "";
    }

    void requestLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, isCallback);
        QFETCH(QString, code);
        QFETCH(QString, error);
        // parseRequestLine is static, so no socket or listener is needed.
        const auto request = PcGoogleLoopbackListener::parseRequestLine(line);
        QCOMPARE(request.isCallback, isCallback);
        QCOMPARE(request.code, code);
        QCOMPARE(request.error, error);
    }

    // The callback gets the page, the code comes back, and the port is closed afterwards; other
    // paths asked first get 404 and do not end the wait.
    void callbackEndsTheWait_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("code");
        QTest::newRow("callback") << QStringList{QStringLiteral("/auth/callback?code=c0de-1")} << "c0de-1";
        QTest::newRow("favicon first")
            << QStringList{QStringLiteral("/favicon.ico"), QStringLiteral("/auth/callback?code=second")} << "second";
        // A callback that carries only an error still ends the wait, and yields an empty code
        // rather than a failure.
        QTest::newRow("without code") << QStringList{QStringLiteral("/auth/callback?error=access_denied")} << "";
    }

    void callbackEndsTheWait()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, code);
        // Collects log output so the end of the test can check that the code never appears in it.
        PcLog::Capture log;
        Browser browser;
        PcGoogleLoopbackListener listener;
        // Port 0 lets the system pick a free port, so parallel runs do not collide.
        listener.setPort(0);
        listener.setBrowserOpener(browser.opener(listener, paths));
        // The spies exist before waitForCode starts, so signals emitted during the wait are
        // recorded.
        QSignalSpy listening(&listener, &PcGoogleLoopbackListener::listening);
        QSignalSpy opened(&listener, &PcGoogleLoopbackListener::browserOpened);

        // await runs the event loop until the task completes, which is also what lets the opener's
        // queued requests go out.
        QCOMPARE(await(listener.waitForCode(kAuthorizeUrl)), code);
        QCOMPARE(browser.openedWith, kAuthorizeUrl);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(listening.size(), 1);
        // The bound port comes from the listening signal's argument, since the test asked for port
        // 0.
        const quint16 port = listening.first().first().value<quint16>();
        QVERIFY(port != 0);
        // The listener has already stopped listening by the time the code is returned.
        QVERIFY(!listener.isListening());

        // Replies may still be in flight when the code arrives, so the test polls for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(browser.allFinished(), 10000);
        QNetworkReply &callback = *browser.replies.back();
        QCOMPARE(callback.error(), QNetworkReply::NoError);
        QCOMPARE(statusOf(callback), 200);
        QCOMPARE(callback.header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("text/html; charset=utf-8"));
        const QString page = QString::fromUtf8(callback.readAll());
        QVERIFY(page.contains(QStringLiteral("<title>Ta:vlo 로그인 완료</title>")));
        QVERIFY(page.contains(QStringLiteral("Ta:vlo PC Uploader 로그인 완료")));
        QVERIFY(page.contains(QStringLiteral("<p>이 창은 닫아도 됩니다.</p>")));
        QVERIFY(page.contains(QStringLiteral("font-family: sans-serif; padding: 40px;")));
        // Every request before the callback must have been answered with 404; the i + 1 bound
        // skips the last reply, which is the callback.
        for (std::size_t i = 0; i + 1 < browser.replies.size(); ++i)
            QCOMPARE(statusOf(*browser.replies.at(i)), 404);

        // One request only: the port is closed now.
        QVERIFY(!portAccepts(port));
        // The code is a credential: it never reaches the log.
        if (!code.isEmpty())
            QVERIFY(!log.contains(code));
    }

    // Every failure leaves the port closed.
    void failures_data()
    {
        // For "busy", %1 takes the blocked port and the text ends in ": " because a further reason
        // follows; that part is checked only by prefix and by being longer.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("port in use") << "busy"
                                     << "cannot listen on 127.0.0.1:%1: ";
        QTest::newRow("time runs out") << "timeout"
                                       << "구글 로그인 시간이 초과됐어요. 다시 시도해 주세요.";
        QTest::newRow("no browser") << "nobrowser"
                                    << "cannot open the system browser";
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // Reserves a free local port. In the busy case the blocker keeps listening so the listener
        // cannot bind it; in the other rows it is closed at once.
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
        const quint16 blocked = blocker.serverPort();
        if (kind != QLatin1String("busy"))
            blocker.close();

        // Counts opener calls, so the test can tell whether the wait got as far as opening the
        // browser.
        int opened = 0;
        quint16 port = 0;
        // The opener passed to the constructor returns false for "nobrowser", which makes
        // waitForCode fail right after opening.
        PcGoogleLoopbackListener listener([&](const QUrl &) {
            ++opened;
            return kind != QLatin1String("nobrowser");
        });
        listener.setPort(kind == QLatin1String("busy") ? blocked : 0);
        // A 100 ms timeout makes the timeout row end quickly; the other two rows fail before it
        // runs out.
        listener.setTimeout(std::chrono::milliseconds(100));
        // Records the bound port even when the wait later fails, so the test can check that it was
        // closed.
        connect(&listener, &PcGoogleLoopbackListener::listening, this, [&port](quint16 at) { port = at; });

        // failureOf gives the error the task ended with, or nothing if it succeeded.
        const auto error = failureOf(listener.waitForCode(kAuthorizeUrl));
        QVERIFY(error.has_value());
        if (kind == QLatin1String("busy")) {
            QVERIFY2(error->message().startsWith(message.arg(blocked)), qPrintable(error->message()));
            QVERIFY(error->message().size() > message.arg(blocked).size());
            // Binding fails before the browser is opened, and the listener leaves the blocker's
            // socket untouched.
            QCOMPARE(opened, 0);
            QVERIFY(blocker.isListening());
        } else {
            QCOMPARE(error->message(), message);
            QCOMPARE(opened, 1);
            // In the timeout and nobrowser rows the listener did bind a port, and it has closed it
            // by the time the failure is returned.
            QVERIFY(port != 0);
            QVERIFY(!portAccepts(port));
        }
        QVERIFY(!listener.isListening());
    }

    // A connection that never finishes its request neither ends the wait nor outlives it.
    void silentConnectionIsDropped()
    {
        // Connects first and sends request headers without the closing blank line, so its request
        // never completes.
        QTcpSocket silent;
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> callback;
        PcGoogleLoopbackListener listener;
        listener.setPort(0);
        listener.setBrowserOpener([&](const QUrl &) {
            // Read inside the opener because the port is known only after binding.
            const quint16 port = listener.serverPort();
            silent.connectToHost(QHostAddress::LocalHost, port);
            // Ends without a final empty line, so the listener keeps waiting for more from this
            // socket.
            silent.write("GET /auth/callback?code=never HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            callback.reset(network.get(
                QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/auth/callback?code=real").arg(port)))));
            return true;
        });
        // The complete request wins even though the incomplete one connected first.
        QCOMPARE(await(listener.waitForCode(kAuthorizeUrl)), QStringLiteral("real"));
        // Once the wait has ended, the unfinished connection must be closed by the listener and
        // not left open.
        QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QAbstractSocket::UnconnectedState, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(callback->isFinished(), 10000);
        // The real callback still gets the 200 page, even though a silent connection was pending
        // alongside it.
        QCOMPARE(statusOf(*callback), 200);
    }
};

QTEST_GUILESS_MAIN(TestPcGoogleLoopbackListener)
#include "test_pc_google_loopback_listener.moc"
