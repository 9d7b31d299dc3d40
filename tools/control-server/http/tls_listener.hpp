#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

namespace tarvo::devserver {

// A listening socket that speaks TLS: each connection is handed on (as a QSslSocket) only once its
// handshake is done. Connections still in their handshake wait beside the queue of finished
// ones, so peers that connect and say nothing neither fill that queue nor stop the server
// accepting others; each gets a few seconds to finish its handshake.
class TlsListener final : public QTcpServer {
public:
    TlsListener(QSslConfiguration configuration, QObject *parent);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration _configuration;
};

} // namespace tarvo::devserver
