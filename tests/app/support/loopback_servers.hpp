#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::testing {

// A request as a loopback test server received it.
struct ReceivedRequest {
    QByteArray requestLine; // "GET /path HTTP/1.1"
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// An HTTP server on 127.0.0.1 over raw sockets, so a test decides exactly what goes on the wire:
// answer, stall before the head, stall in the middle of the body, redirect, and so on. With a
// certificate and key it speaks TLS.
class LoopbackHttpServer : public QTcpServer {
public:
    using Behaviour = std::function<void(QTcpSocket &socket, const ReceivedRequest &request)>;

    explicit LoopbackHttpServer(Behaviour behaviour);
    LoopbackHttpServer(Behaviour behaviour, QSslCertificate certificate, QSslKey key);

    [[nodiscard]] quint16 port() const { return serverPort(); }
    [[nodiscard]] QByteArray url(const QByteArray &path = "/") const;
    [[nodiscard]] const std::vector<ReceivedRequest> &requests() const { return _requests; }
    // Connections whose peer has closed them (or that were reset).
    [[nodiscard]] int closedConnections() const { return _closed; }
    [[nodiscard]] int acceptedConnections() const { return _accepted; }

    // Writes a complete answer.
    static void respond(QTcpSocket &socket, int status, const QByteArray &body,
                        const QList<QByteArray> &extraHeaders = {});

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void watch(QTcpSocket *socket);

    Behaviour _behaviour;
    std::vector<ReceivedRequest> _requests;
    int _closed = 0;
    int _accepted = 0;
    bool _tls = false;
    QSslCertificate _certificate;
    QSslKey _key;
};

// An HTTP proxy on 127.0.0.1 that serves CONNECT tunnels only (as for HTTPS through a proxy): it
// connects to the requested host and port and relays bytes both ways.
class LoopbackTunnelProxy : public QTcpServer {
public:
    LoopbackTunnelProxy();
    [[nodiscard]] quint16 port() const { return serverPort(); }
    // The request lines received ("CONNECT 127.0.0.1:443 HTTP/1.1"), one per tunnel asked for.
    [[nodiscard]] const std::vector<QByteArray> &requestLines() const { return _requestLines; }
    [[nodiscard]] int acceptedConnections() const { return _accepted; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::vector<QByteArray> _requestLines;
    int _accepted = 0;
};

// A listening socket whose accept queue is full: connection attempts to it hang in the handshake,
// which is how a test gets a connect time-out on loopback.
class FullBacklogListener {
public:
    FullBacklogListener();
    ~FullBacklogListener();
    [[nodiscard]] quint16 port() const { return _port; }

private:
    int _listener = -1;
    std::vector<int> _fillers;
    quint16 _port = 0;
};

// A throwaway self-signed certificate for IP addresses (127.0.0.1 unless told) made with the
// openssl tool.
struct TestCertificate {
    QString folder;
    QString certificateFile;
    QString keyFile;
    QSslCertificate certificate;
    QSslKey key;
    // None when openssl is not available.
    static std::optional<TestCertificate> create(const QStringList &addresses = {QStringLiteral("127.0.0.1")});
};

} // namespace tarvo::testing
