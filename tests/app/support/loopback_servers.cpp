/*
 * Implements loopback peers for network tests: a scripted HTTP or TLS server, a CONNECT proxy, a
 * listener that leaves connects hanging, and certificates for the TLS case. The two servers take
 * over each raw descriptor in incomingConnection and do the rest in socket signal handlers, so
 * they make progress only while the test spins the event loop. The HTTP server collects a full
 * request, records it and hands it to the test's behaviour, which decides the answer.
 */
#include "loopback_servers.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::testing {

// Port 0 lets the kernel pick a free port, which port() then reports.
LoopbackHttpServer::LoopbackHttpServer(Behaviour behaviour) : _behaviour(std::move(behaviour)) {
    listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::LoopbackHttpServer(Behaviour behaviour, QSslCertificate certificate, QSslKey key)
    : _behaviour(std::move(behaviour)), _tls(true), _certificate(std::move(certificate)), _key(std::move(key)) {
    listen(QHostAddress::LocalHost, 0);
}

QByteArray LoopbackHttpServer::url(const QByteArray &path) const {
    return (_tls ? QByteArray("https") : QByteArray("http")) + "://127.0.0.1:" + QByteArray::number(port()) + path;
}

// The sockets are created here as children of the server and are not queued as pending
// connections, so nextPendingConnection has nothing to return.
void LoopbackHttpServer::incomingConnection(qintptr descriptor) {
    ++_accepted;
    if (!_tls) {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        watch(socket);
        return;
    }
    auto *socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(_certificate);
    socket->setPrivateKey(_key);
    // Connected before the handshake starts, so a client that gives up during it still counts in
    // closedConnections.
    watch(socket);
    // The handshake fails when the client does not trust the certificate: it closes the socket.
    QObject::connect(socket, &QSslSocket::sslErrors, socket, [](const QList<QSslError> &) {});
    socket->startServerEncryption();
}

// The buffer is shared with the readyRead handler and lives as long as that connection, so a
// request may arrive in any number of pieces.
void LoopbackHttpServer::watch(QTcpSocket *socket) {
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        ++_closed;
        socket->deleteLater();
    });
    // Requests on a kept-alive connection are handled one after another.
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        ReceivedRequest request;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        // Splitting at the line feed leaves a carriage return at each line's end, which trimmed
        // removes.
        request.requestLine = lines.value(0).trimmed();
        request.path = request.requestLine.split(' ').value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                // Names are stored in lower case, so tests must look headers up that way.
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name == "content-length") {
                    contentLength = value.toLongLong();
                }
            }
        }
        // The 4 is the length of the blank line's "\r\n\r\n". With the head ending at 60 and a
        // content length of 10, the request is complete at 74 bytes.
        if (buffer->size() < end + 4 + contentLength) {
            return; // wait for the rest of the body
        }
        request.body = buffer->mid(end + 4, contentLength);
        // Bytes beyond this request stay in the buffer as the start of the next one.
        buffer->remove(0, end + 4 + contentLength);
        // Recorded before the behaviour runs, so requests() already includes it. The reference
        // passed on holds only until another request is stored, as the vector may then move its
        // elements.
        _requests.push_back(request);
        _behaviour(*socket, _requests.back());
    });
}

// Extra headers are given without a line end. The connection stays open afterwards, so the client
// can send another request on it.
void LoopbackHttpServer::respond(QTcpSocket &socket, int status, const QByteArray &body,
                                 const QList<QByteArray> &extraHeaders) {
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n";
    for (const auto &header : extraHeaders) {
        answer += header + "\r\n";
    }
    answer += "\r\n" + body;
    socket.write(answer);
}

LoopbackTunnelProxy::LoopbackTunnelProxy() { listen(QHostAddress::LocalHost, 0); }

void LoopbackTunnelProxy::incomingConnection(qintptr descriptor) {
    ++_accepted;
    auto *client = new QTcpSocket(this);
    client->setSocketDescriptor(descriptor);
    auto *upstream = new QTcpSocket(this);
    auto head = std::make_shared<QByteArray>();
    // Either end closing closes the other; both go away on a later turn without signalling again.
    const auto close = [client = QPointer(client), upstream = QPointer(upstream)] {
        for (QTcpSocket *socket : {client.data(), upstream.data()}) {
            if (socket) {
                // Dropping the signal connections first keeps disconnectFromHost from calling this
                // handler again. Deletion is deferred because the handler runs inside a signal of
                // one of these sockets.
                socket->disconnect();
                socket->disconnectFromHost();
                socket->deleteLater();
            }
        }
    };
    QObject::connect(client, &QTcpSocket::disconnected, this, close);
    QObject::connect(upstream, &QTcpSocket::disconnected, this, close);
    QObject::connect(client, &QTcpSocket::readyRead, this, [this, client, upstream, head] {
        // Once the tunnel stands, bytes are passed on without being looked at.
        if (upstream->state() == QAbstractSocket::ConnectedState) {
            upstream->write(client->readAll());
            return;
        }
        *head += client->readAll();
        const qsizetype end = head->indexOf("\r\n\r\n");
        // Any state but unconnected means the target is already being dialled; what the client
        // sends meanwhile stays in head until the connected handler forwards it.
        if (end < 0 || upstream->state() != QAbstractSocket::UnconnectedState) {
            return;
        }
        const QByteArray line = head->left(head->indexOf("\r\n"));
        _requestLines.push_back(line);
        const QList<QByteArray> parts = line.split(' ');
        const QByteArray authority = parts.value(1);
        const qsizetype colon = authority.lastIndexOf(':');
        if (parts.value(0) != "CONNECT" || colon <= 0) {
            client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        // Leaves only bytes meant for the target, such as the start of a TLS handshake sent early.
        head->remove(0, end + 4);
        upstream->connectToHost(QString::fromLatin1(authority.left(colon)), authority.mid(colon + 1).toUShort());
    });
    QObject::connect(upstream, &QTcpSocket::connected, this, [client, upstream, head] {
        // The client must see this answer before any byte from the target, and the early bytes go
        // out only now that upstream is connected.
        client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!head->isEmpty()) {
            upstream->write(*head);
            head->clear();
        }
    });
    QObject::connect(upstream, &QTcpSocket::readyRead, this, [client, upstream] { client->write(upstream->readAll()); });
}

// The address is bound with port 0, so the kernel chooses the port; getsockname writes it back
// into address, which the filler connects then use.
FullBacklogListener::FullBacklogListener() {
    _listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(_listener, 0);
    socklen_t length = sizeof address;
    ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &length);
    _port = ntohs(address.sin_port);
    // Fill the accept queue; nobody ever accepts, so further handshakes are not answered.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so that connect returns at once; a blocking one would hang this
        // constructor when the queue is full.
        const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(filler, F_SETFL, O_NONBLOCK);
        (void)::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // The fillers stay open until the destructor, so they keep their places in the queue.
        _fillers.push_back(filler);
    }
}

FullBacklogListener::~FullBacklogListener() {
    for (const int filler : _fillers) {
        ::close(filler);
    }
    ::close(_listener);
}

// Returns nothing when openssl cannot be run, fails or takes over 30 seconds, or when its files
// cannot be read or parsed.
std::optional<TestCertificate> TestCertificate::create(const QStringList &addresses) {
    // Static, so the files last until the program ends and later calls for the same addresses
    // reuse them.
    static QTemporaryDir folder;
    TestCertificate result;
    result.folder = folder.path();
    // One certificate per set of addresses, made once.
    const QString name = addresses.join(QLatin1Char('_'));
    result.certificateFile = folder.filePath(QStringLiteral("cert-%1.pem").arg(name));
    result.keyFile = folder.filePath(QStringLiteral("key-%1.pem").arg(name));
    if (!QFile::exists(result.certificateFile)) {
        QStringList names;
        for (const QString &address : addresses) {
            // Clients that connect by IP address look for it among the subjectAltName entries,
            // which need the "IP:" prefix.
            names.append(QStringLiteral("IP:") + address);
        }
        QProcess openssl;
        // The -nodes option leaves the key unencrypted, so QSslKey can read it below without a
        // passphrase.
        openssl.start(QStringLiteral("/usr/bin/openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=") + addresses.value(0),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + names.join(QLatin1Char(',')),
                       QStringLiteral("-keyout"), result.keyFile, QStringLiteral("-out"), result.certificateFile});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            return std::nullopt;
        }
    }
    QFile certificate(result.certificateFile);
    QFile key(result.keyFile);
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    result.certificate = QSslCertificate(certificate.readAll(), QSsl::Pem);
    result.key = QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem);
    if (result.certificate.isNull() || result.key.isNull()) {
        return std::nullopt;
    }
    return result;
}

} // namespace tarvo::testing
