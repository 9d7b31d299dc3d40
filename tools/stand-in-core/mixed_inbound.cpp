/*
 * Accepts client connections on one port, tells SOCKS5 from HTTP by the first byte, and joins each
 * client to the destination it asks for. A MixedInbound makes one MixedSession per accepted
 * socket; the session buffers input, moves through its stages until a target is known, then
 * connects to it directly or through a node's CONNECT tunnel. When the far side is ready, the
 * session cuts its own signal connections, writes the success answer and hands both sockets to a
 * Relay, which copies bytes until both ends are closed. Everything runs on socket signals, so each
 * parsing step must cope with partial input. Ownership follows the QObject parent: the sockets
 * belong to the session first and to the relay afterwards.
 */
#include "mixed_inbound.hpp"

#include <QHostAddress>
#include <QtEndian>
#include <QList>
#include <QUrl>

namespace tarvo::standin {
namespace {

constexpr char socksVersion = 0x05;
// Bounds both the client's request head and the node's reply head, and is tested only while the
// closing blank line has not arrived.
constexpr qsizetype maxHeadBytes = 64 * 1024;

// Success and failure share this ten-byte shape: code 0x07 gives 05 07 00 01 and six zero bytes,
// the zeros coming from the fill.
QByteArray socksReply(char code) {
    // Version, code, reserved, an IPv4 bound address of 0.0.0.0 and port 0.
    QByteArray reply(10, '\0');
    reply[0] = socksVersion;
    reply[1] = code;
    reply[3] = 0x01;
    return reply;
}

const QByteArray httpEstablished = QByteArrayLiteral("HTTP/1.1 200 Connection established\r\n\r\n");

// The status text carries code and reason without a line end; callers close the connection right
// after writing it, as the header announces.
QByteArray httpStatus(const char *status) {
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// "host:port" or "[v6]:port"; false when it is not that.
bool splitAuthority(const QByteArray &authority, QString &host, quint16 &port, quint16 defaultPort) {
    QByteArray hostPart = authority;
    QByteArray portPart;
    // Brackets keep an IPv6 address's own colons apart from the port's: "[::1]:443" gives host
    // "::1" and port "443".
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0) {
            return false;
        }
        hostPart = authority.mid(1, close - 1);
        const QByteArray rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':')) {
                return false;
            }
            portPart = rest.mid(1);
        }
    } else if (const qsizetype colon = authority.lastIndexOf(':'); colon >= 0) {
        hostPart = authority.left(colon);
        portPart = authority.mid(colon + 1);
    }
    bool ok = true;
    // With a default of 0, as CONNECT passes it, a missing port ends up as 0 and is refused by the
    // next test. The outputs are written only after that test, so a failure leaves them untouched.
    const uint number = portPart.isEmpty() ? defaultPort : portPart.toUInt(&ok);
    if (!ok || number == 0 || number > 65535 || hostPart.isEmpty()) {
        return false;
    }
    host = QString::fromLatin1(hostPart);
    port = static_cast<quint16>(number);
    return true;
}

} // namespace

Relay::Relay(QTcpSocket *client, QTcpSocket *destination, const QByteArray &pending, QObject *parent)
    : QObject(parent), _client(client), _destination(destination) {
    client->setParent(this);
    destination->setParent(this);
    // This must come before any piping, or bytes the client sent later would overtake the pending
    // ones.
    if (!pending.isEmpty()) {
        destination->write(pending);
    }
    connect(client, &QTcpSocket::readyRead, this, [this] { pipe(_client, _destination); });
    connect(destination, &QTcpSocket::readyRead, this, [this] { pipe(_destination, _client); });
    for (QTcpSocket *side : {client, destination}) {
        connect(side, &QTcpSocket::disconnected, this, &Relay::finish);
    }
    // Bytes that reached the client socket before the connections above were made will not be
    // signalled again, so they are moved once by hand.
    pipe(client, destination);
    // A side that closed before its signal was connected here would never trigger finish, and the
    // relay would stay alive.
    if (destination->state() != QAbstractSocket::ConnectedState ||
        client->state() != QAbstractSocket::ConnectedState) {
        finish();
    }
}

void Relay::pipe(QTcpSocket *from, QTcpSocket *to) {
    if (from != nullptr && to != nullptr && from->bytesAvailable() > 0) {
        to->write(from->readAll());
    }
}

// Runs once for each side that closes: the first run asks the other side to close, whose own
// signal brings the run that finds both unconnected. disconnectFromHost sends queued bytes first
// and may signal at once, so this can be re-entered; a repeated deleteLater does no harm.
void Relay::finish() {
    // Whatever one side still had arrives at the other before that one is closed, too.
    pipe(_client, _destination);
    pipe(_destination, _client);
    for (QTcpSocket *side : {_client.data(), _destination.data()}) {
        if (side != nullptr && side->state() == QAbstractSocket::ConnectedState) {
            side->disconnectFromHost();
        }
    }
    // A socket that is already gone counts as closed. Deleting earlier would destroy the other
    // socket, a child of the relay, while it is still sending.
    const auto closed = [](QTcpSocket *side) {
        return side == nullptr || side->state() == QAbstractSocket::UnconnectedState;
    };
    if (closed(_client) && closed(_destination)) {
        deleteLater();
    }
}

MixedSession::MixedSession(QTcpSocket *client, std::optional<NodeRelay> node, QObject *parent)
    : QObject(parent), _client(client), _node(std::move(node)) {
    client->setParent(this);
    connect(client, &QTcpSocket::readyRead, this, &MixedSession::onReadable);
    connect(client, &QTcpSocket::disconnected, this, &MixedSession::abandon);
}

void MixedSession::onReadable() {
    _buffer += _client->readAll();
    bool progressed = true;
    // A client may send greeting and request in one packet, so stages run on until one lacks
    // bytes; waiting for another readyRead could stall.
    while (progressed && !_buffer.isEmpty()) {
        switch (_stage) {
        case Stage::first:
            // The byte is only looked at, not removed, because both parsers expect the message
            // from its start.
            _stage = _buffer.front() == socksVersion ? Stage::socksGreeting : Stage::http;
            progressed = true;
            break;
        case Stage::socksGreeting:
            progressed = readSocksGreeting();
            break;
        case Stage::socksRequest:
            progressed = readSocksRequest();
            break;
        case Stage::http:
            progressed = readHttpRequest();
            break;
        case Stage::connecting:
        case Stage::nodeHandshake:
            // Bytes sent before the destination answered go there first.
            _pending += _buffer;
            // SOCKS bytes that followed the request also arrive here, on the loop's next turn
            // after connectTo. Clearing keeps them from being added twice.
            _buffer.clear();
            progressed = false;
            break;
        }
    }
}

bool MixedSession::readSocksGreeting() {
    // The count byte is read only once two bytes are there. It must be unsigned: 200 as a signed
    // char would be negative and the length test would pass too early. "05 01 00" is complete at 3
    // bytes.
    if (_buffer.size() < 2 || _buffer.size() < 2 + static_cast<unsigned char>(_buffer[1])) {
        return false;
    }
    const int methodCount = static_cast<unsigned char>(_buffer[1]);
    const bool noAuthentication = _buffer.mid(2, methodCount).contains('\0');
    _buffer.remove(0, 2 + methodCount);
    if (!noAuthentication) {
        _client->write(QByteArray("\x05\xff", 2));
        _client->disconnectFromHost();
        return false;
    }
    // The explicit length is needed because the second byte is zero and would end a C string.
    _client->write(QByteArray("\x05\x00", 2));
    _stage = Stage::socksRequest;
    return true;
}

bool MixedSession::readSocksRequest() {
    // Five bytes make the name's length byte, at index 4, readable below; no valid request is
    // shorter.
    if (_buffer.size() < 5) {
        return false;
    }
    const auto byteAt = [this](qsizetype index) { return static_cast<unsigned char>(_buffer[index]); };
    qsizetype addressLength = 0;
    qsizetype addressStart = 4;
    const unsigned char addressType = byteAt(3);
    switch (addressType) {
    case 0x01:
        addressLength = 4;
        break;
    case 0x03:
        addressLength = byteAt(4);
        addressStart = 5;
        break;
    case 0x04:
        addressLength = 16;
        break;
    default:
        _client->write(socksReply(0x08)); // address type not supported
        _client->disconnectFromHost();
        return false;
    }
    // The last 2 is the port. IPv4 needs 4 + 4 + 2 = 10 bytes; an 11-letter name needs 5 + 11 + 2
    // = 18.
    const qsizetype total = addressStart + addressLength + 2;
    if (_buffer.size() < total) {
        return false;
    }
    const QByteArray address = _buffer.mid(addressStart, addressLength);
    // The port is big-endian: 01 BB gives 256 + 187 = 443. It and the command must be read before
    // the buffer is cut, since byteAt looks into the live buffer.
    const auto port = static_cast<quint16>((byteAt(total - 2) << 8) | byteAt(total - 1));
    const bool isConnect = byteAt(1) == 0x01;
    _buffer.remove(0, total);
    if (!isConnect) {
        _client->write(socksReply(0x07)); // command not supported
        _client->disconnectFromHost();
        return false;
    }
    QString host;
    if (addressType == 0x03) {
        host = QString::fromLatin1(address);
    } else if (addressLength == 4) {
        host = QHostAddress(qFromBigEndian<quint32>(address.constData())).toString();
    } else {
        host = QHostAddress(reinterpret_cast<const quint8 *>(address.constData())).toString();
    }
    _protocol = Protocol::socks;
    connectTo(host, port, {});
    return true;
}

// Returns true only once a connection attempt has started; false means either that more bytes are
// needed or that the client was refused.
bool MixedSession::readHttpRequest() {
    const qsizetype headEnd = _buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (_buffer.size() > maxHeadBytes) {
            _client->write(httpStatus("431 Request Header Fields Too Large"));
            _client->disconnectFromHost();
        }
        return false;
    }
    const QByteArray head = _buffer.left(headEnd);
    const QByteArray rest = _buffer.mid(headEnd + 4);
    _buffer.clear();
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    const QList<QByteArray> requestLine = lines.front().split(' ');
    if (requestLine.size() != 3) {
        _client->write(httpStatus("400 Bad Request"));
        _client->disconnectFromHost();
        return false;
    }
    const QByteArray &method = requestLine[0];
    QString host;
    quint16 port = 0;
    if (method == "CONNECT") {
        if (!splitAuthority(requestLine[1], host, port, 0)) {
            _client->write(httpStatus("400 Bad Request"));
            _client->disconnectFromHost();
            return false;
        }
        _protocol = Protocol::httpConnect;
        connectTo(host, port, rest);
        return true;
    }
    // A plain request names its destination in absolute form; it is sent on in origin form.
    const QUrl target(QString::fromLatin1(requestLine[1]));
    // An "https" target is refused, and so is an origin-form "/path", which has neither scheme nor
    // host.
    if (target.scheme() != QLatin1String("http") || target.host().isEmpty()) {
        _client->write(httpStatus("400 Bad Request"));
        _client->disconnectFromHost();
        return false;
    }
    QByteArray forwarded = method + ' ' +
                           target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment) +
                           ' ' + requestLine[2] + "\r\n";
    // A URL without a path encodes to nothing and leaves two spaces: "GET  HTTP/1.1" becomes "GET
    // / HTTP/1.1".
    if (forwarded.startsWith(method + "  ")) {
        forwarded.insert(method.size() + 1, '/');
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Header names ignore case, hence the lowering. The two names left out are meant for a
        // proxy, not for the destination.
        const QByteArray name = lines[i].left(lines[i].indexOf(':')).trimmed().toLower();
        if (name != "proxy-connection" && name != "proxy-authorization") {
            forwarded += lines[i] + "\r\n";
        }
    }
    forwarded += "\r\n" + rest;
    _protocol = Protocol::httpForward;
    connectTo(target.host(), static_cast<quint16>(target.port(80)), forwarded);
    return true;
}

void MixedSession::connectTo(const QString &host, quint16 port, QByteArray pending) {
    _stage = Stage::connecting;
    _pending = std::move(pending);
    _targetHost = host;
    _targetPort = port;
    _destination = new QTcpSocket(this);
    // Connected before the attempt starts, so that neither outcome can be missed.
    connect(_destination, &QTcpSocket::connected, this, &MixedSession::onConnected);
    connect(_destination, &QTcpSocket::errorOccurred, this, &MixedSession::onConnectFailed);
    if (_node) {
        _destination->connectToHost(_node->host, _node->port);
    } else {
        _destination->connectToHost(host, port);
    }
}

void MixedSession::onConnected() {
    if (!_node) {
        established();
        return;
    }
    // The node is asked for a tunnel to the destination; a node that never answers keeps the
    // client waiting, as a stalled node does.
    _stage = Stage::nodeHandshake;
    // An IPv6 target gets its brackets back: "::1" and 443 become "[::1]:443".
    const QByteArray authority = (_targetHost.contains(QLatin1Char(':')) ? '[' + _targetHost.toUtf8() + ']'
                                                                         : _targetHost.toUtf8()) +
                                 ':' + QByteArray::number(_targetPort);
    connect(_destination, &QTcpSocket::readyRead, this, &MixedSession::onNodeReply);
    _destination->write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
}

void MixedSession::onNodeReply() {
    // The reply head may arrive in pieces, so it is collected across calls.
    _nodeReply += _destination->readAll();
    const qsizetype headEnd = _nodeReply.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (_nodeReply.size() > maxHeadBytes) {
            fail(false);
        }
        return;
    }
    const QList<QByteArray> statusLine = _nodeReply.left(_nodeReply.indexOf("\r\n")).split(' ');
    if (statusLine.size() < 2 || statusLine[1] != "200") {
        fail(false);
        return;
    }
    established();
}

// The signals are cut first so that the session no longer reads from the client or reacts to its
// closing. The answer is queued before the relay exists, so it precedes any destination bytes. A
// forwarded plain request gets no answer here, because the destination's response is the answer.
void MixedSession::established() {
    disconnect(_destination, nullptr, this, nullptr);
    disconnect(_client, nullptr, this, nullptr);
    if (_protocol == Protocol::socks) {
        _client->write(socksReply(0x00));
    } else if (_protocol == Protocol::httpConnect) {
        _client->write(httpEstablished);
    }
    // The relay takes the session's parent and both sockets, so deleting the session leaves them
    // alive.
    new Relay(_client, _destination, _pending, parent());
    deleteLater();
}

void MixedSession::onConnectFailed() {
    if (_stage != Stage::connecting && _stage != Stage::nodeHandshake) {
        return;
    }
    fail(_destination->error() == QAbstractSocket::ConnectionRefusedError);
}

void MixedSession::fail(bool refused) {
    _stage = Stage::first;
    disconnect(_destination, nullptr, this, nullptr);
    if (_node) {
        // A node that cannot be reached drops the client's connection without an answer, as the core
        // does when its outbound fails.
        _client->abort();
        deleteLater();
        return;
    }
    if (_protocol == Protocol::socks) {
        // In SOCKS5, 0x05 means connection refused and 0x04 host unreachable.
        _client->write(socksReply(refused ? 0x05 : 0x04));
    } else {
        _client->write(httpStatus("502 Bad Gateway"));
    }
    // The client's signals stay connected: its closing runs abandon, which frees the session.
    _client->disconnectFromHost();
}

void MixedSession::abandon() { deleteLater(); }

MixedInbound::MixedInbound(std::optional<NodeRelay> node, QObject *parent)
    : QObject(parent), _server(this), _node(std::move(node)) {
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = _server.nextPendingConnection()) {
            // Sessions, and the relays that follow them, are children of the inbound, so
            // destroying it ends its open connections.
            new MixedSession(client, _node, this);
        }
    });
}

bool MixedInbound::listen(const QString &host, quint16 port, QString &error) {
    if (_server.listen(QHostAddress(host), port)) {
        return true;
    }
    error = _server.errorString();
    return false;
}

} // namespace tarvo::standin
