#pragma once
// The mixed inbound: one loopback port that speaks both HTTP proxy (CONNECT, and plain requests
// in absolute form) and SOCKS5 (CONNECT, no authentication), and sends every connection directly
// to its destination.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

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

// One client connection while its proxy handshake is read.
class MixedSession : public QObject {
public:
    MixedSession(QTcpSocket *client, QObject *parent);

private:
    void onReadable();
    bool readSocksGreeting();
    bool readSocksRequest();
    bool readHttpRequest();
    void connectTo(const QString &host, quint16 port, QByteArray pending);
    void onConnected();
    void onConnectFailed();
    void abandon();

    enum class Stage { first, socksGreeting, socksRequest, http, connecting };
    enum class Protocol { socks, httpConnect, httpForward };

    QTcpSocket *_client;
    QTcpSocket *_destination = nullptr;
    QByteArray _buffer;
    QByteArray _pending;
    Stage _stage = Stage::first;
    Protocol _protocol = Protocol::socks;
};

class MixedInbound : public QObject {
public:
    explicit MixedInbound(QObject *parent);
    // Listens on the address; false (with the server's error text) when the port is taken.
    bool listen(const QString &host, quint16 port, QString &error);

private:
    QTcpServer _server;
};

} // namespace tarvo::standin
