/*
 * Takes each raw connection, runs the TLS handshake on the event loop and queues the socket as
 * pending only when encryption is up. Until then a disconnect, an error or the time limit ends the
 * socket.
 */
#include "http/tls_listener.hpp"

#include <QSslSocket>
#include <QTimer>

#include <chrono>
#include <utility>

namespace tarvo::devserver {
namespace {

constexpr std::chrono::seconds kHandshakeLimit{5};

} // namespace

TlsListener::TlsListener(QSslConfiguration configuration, QObject *parent)
    : QTcpServer(parent), _configuration(std::move(configuration)) {}

void TlsListener::incomingConnection(qintptr descriptor) {
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    socket->setSslConfiguration(_configuration);
    // Until it is handed on, the listener owns the socket and ends it on any failure.
    const auto abandon = connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    const auto failed = connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] { socket->abort(); });
    QTimer::singleShot(kHandshakeLimit, socket, [socket] {
        if (!socket->isEncrypted()) {
            socket->abort();
        }
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, abandon, failed] {
        // From here the receiver decides the socket's lifetime; left connected, these handlers
        // would still delete or abort it. The timer needs no cancelling, since it leaves an
        // encrypted socket alone.
        disconnect(abandon);
        disconnect(failed);
        addPendingConnection(socket);
        emit newConnection();
    });
    socket->startServerEncryption();
}

} // namespace tarvo::devserver
