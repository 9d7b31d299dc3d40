#pragma once
// The mixed inbound: one loopback port that speaks both HTTP proxy (CONNECT, and plain requests
// in absolute form) and SOCKS5 (CONNECT, no authentication), and sends every connection directly
// to its destination.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <optional>

namespace tarvo::standin {

// Copies bytes both ways between a client and its destination until either side closes.
class Relay : public QObject {
public:
    // Takes ownership of both sockets; `pending` is sent to the destination first.
    Relay(QTcpSocket *client, QTcpSocket *destination, const QByteArray &pending, QObject *parent);

private:
    void pipe(QTcpSocket *from, QTcpSocket *to);
    void finish();

    QPointer<QTcpSocket> _client;
    QPointer<QTcpSocket> _destination;
};

// A node that an inbound's traffic goes through, reached as an HTTP CONNECT proxy.
struct NodeRelay {
    QString host;
    quint16 port = 0;
};

// One client connection while its proxy handshake is read.
class MixedSession : public QObject {
public:
    MixedSession(QTcpSocket *client, std::optional<NodeRelay> node, QObject *parent);

private:
    void onReadable();
    bool readSocksGreeting();
    bool readSocksRequest();
    bool readHttpRequest();
    void connectTo(const QString &host, quint16 port, QByteArray pending);
    void onConnected();
    void onNodeReply();
    void established();
    void onConnectFailed();
    void fail(bool refused);
    void abandon();

    enum class Stage { first, socksGreeting, socksRequest, http, connecting, nodeHandshake };
    enum class Protocol { socks, httpConnect, httpForward };

    QTcpSocket *_client;
    std::optional<NodeRelay> _node;
    QString _targetHost;
    quint16 _targetPort = 0;
    QByteArray _nodeReply;
    QTcpSocket *_destination = nullptr;
    QByteArray _buffer;
    QByteArray _pending;
    Stage _stage = Stage::first;
    Protocol _protocol = Protocol::socks;
};

class MixedInbound : public QObject {
public:
    // With `node`, every connection goes through that node instead of straight to its destination.
    MixedInbound(std::optional<NodeRelay> node, QObject *parent);
    // Listens on the address; false (with the server's error text) when the port is taken.
    bool listen(const QString &host, quint16 port, QString &error);

private:
    QTcpServer _server;
    std::optional<NodeRelay> _node;
};

} // namespace tarvo::standin
