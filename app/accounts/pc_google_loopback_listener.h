#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class QTcpServer;
class QTcpSocket;

// The one-shot HTTP listener on the loopback address that receives Google's redirect: it opens
// the system browser on the authorize URL, takes the first request to the callback path, answers
// it with a small "done" page and closes. The browser is opened through a replaceable function,
// so this stays free of Qt Gui (the page passes QDesktopServices, tests an HTTP client).
class PcGoogleLoopbackListener : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 kDefaultPort = 3000;
    static constexpr std::chrono::milliseconds kDefaultTimeout{180000};
    static const QString kCallbackPath; // "/auth/callback"

    // Opens `url` in the system browser; false when it could not.
    using BrowserOpener = std::function<bool(const QUrl &url)>;

    explicit PcGoogleLoopbackListener(BrowserOpener openBrowser = {}, QObject *parent = nullptr);
    ~PcGoogleLoopbackListener() override;

    // Port 0 takes any free port (tests); serverPort() tells which one while listening.
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    void setBrowserOpener(BrowserOpener openBrowser) { m_openBrowser = std::move(openBrowser); }
    std::chrono::milliseconds timeout() const { return m_timeout; }

    bool isListening() const;
    quint16 serverPort() const;

    // Listens on 127.0.0.1, opens the browser on `authorizeUrl` and waits for the callback.
    // Gives the callback's "code" (empty when it has none). Fails when the port cannot be opened,
    // the browser cannot be started or the time runs out. The listener is closed on every way out.
    QCoro::Task<QString> waitForCode(QUrl authorizeUrl);

    // The page the browser shows after the callback.
    static QByteArray completionPage();

    // What one request line asks for: whether it is the callback, and its "code" and "error".
    struct Request
    {
        bool isCallback = false;
        QString code;
        QString error;
    };
    static Request parseRequestLine(const QByteArray &requestLine);

signals:
    void listening(quint16 port);
    void browserOpened();
    // Internal: the wait ended (callback, time-out or closed).
    void settled();

private:
    enum class Outcome { Waiting, Callback, TimedOut };

    void _onNewConnection();
    void _onReadyRead(QTcpSocket *socket);
    void _answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &contentType, const QByteArray &body);
    void _close();

    BrowserOpener m_openBrowser;
    quint16 m_port = kDefaultPort;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    QTcpServer *m_server = nullptr;
    QTimer m_timer;
    QHash<QTcpSocket *, QByteArray> m_pending; // connections whose request is still arriving
    Outcome m_outcome = Outcome::Waiting;
    QString m_code;
};
