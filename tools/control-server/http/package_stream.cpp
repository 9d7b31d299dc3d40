/*
 * Streams a package body onto a socket in chunks, with optional pauses, a wrong length, a stall or
 * a dropped connection. PackageBody describes the bytes, from a file or generated, and opens a
 * fresh reader for each use. streamPackage starts a PackageStream, which writes the header and
 * then lets pump send chunks whenever the socket has room. The socket's signals and the pause
 * timer drive pump until the stream ends, stalls or is reset.
 */
#include "http/package_stream.hpp"

#include "base/crypto/sha256_digest.hpp"
#include "http/api_exchange.hpp"

#include <QFile>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <array>

namespace tarvo::devserver {
namespace {

// Bytes a socket may hold unsent before the next chunk waits.
constexpr std::int64_t kHighWater = 256 * 1024;

// The generated body: one block of fixed pseudo-random bytes, repeated.
const QByteArray &generatedBlock() {
    static const QByteArray block = [] {
        QByteArray bytes(4093, Qt::Uninitialized); // a length that does not divide chunk sizes
        // The start value is fixed, so the body is the same in each run and its hash stays stable.
        std::uint32_t state = 0x9e3779b9u;
        for (char &byte : bytes) {
            state = state * 1664525u + 1013904223u;
            // The high byte is used because the low bits of such a generator repeat after short
            // cycles.
            byte = static_cast<char>(state >> 24);
        }
        return bytes;
    }();
    return block;
}

class FileReader final : public PackageBody::Reader {
public:
    explicit FileReader(const QString &path) : _file(path) {
        // The file is opened anew for each reader, so it can fail here even though
        // PackageBody::file could read it earlier.
        if (!_file.open(QIODevice::ReadOnly)) {
            throw ApiError::invalidInput("cannot read the package " + path.toStdString());
        }
    }
    QByteArray read(std::int64_t length) override { return _file.read(length); }

private:
    QFile _file;
};

class GeneratedReader final : public PackageBody::Reader {
public:
    explicit GeneratedReader(std::int64_t size) : _left(size) {}
    QByteArray read(std::int64_t length) override {
        const QByteArray &block = generatedBlock();
        QByteArray bytes;
        bytes.reserve(static_cast<qsizetype>(std::min(length, _left)));
        while (bytes.size() < length && _left > 0) {
            // A piece ends at the first of three limits: the bytes still asked for, the bytes left
            // in the package, or the end of the block. From a fresh start, reading 10000 bytes of
            // a larger package takes 4093, 4093 and 1814, and leaves _offset at 1814 for the next
            // read.
            const auto piece = std::min<std::int64_t>({length - bytes.size(), _left, block.size() - _offset});
            bytes.append(block.constData() + _offset, piece);
            _offset = (_offset + piece) % block.size();
            _left -= piece;
        }
        return bytes;
    }

private:
    std::int64_t _left;
    qsizetype _offset = 0;
};

std::int64_t pendingBytes(const QTcpSocket &socket) {
    std::int64_t pending = socket.bytesToWrite();
    // A TLS socket has a second buffer of encrypted bytes; without it the socket would look
    // drained while data still waits.
    if (const auto *tls = qobject_cast<const QSslSocket *>(&socket)) {
        pending += tls->encryptedBytesToWrite();
    }
    return pending;
}

// One answer in progress; lives as a child of its socket and goes with it.
class PackageStream final : public QObject {
public:
    PackageStream(QTcpSocket *socket, std::shared_ptr<PackageBody::Reader> body, std::int64_t size,
                  const PackageServing &serving)
        : QObject(socket), _socket(socket), _reader(std::move(body)), _serving(serving),
          _length(std::max<std::int64_t>(0, size + serving.bodyDelta)) {
        // The earliest limit ends the sending: for 1000 bytes with a drop after 400, _end is 400.
        // With a stall after 300 as well it is 300, and the drop is never reached.
        _end = std::min({_length, serving.stallAfterBytes.value_or(_length), serving.dropAfterBytes.value_or(_length)});
        connect(socket, &QTcpSocket::bytesWritten, this, &PackageStream::pump);
        if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
            // The encrypted buffer can drain after the last bytesWritten, so without this signal
            // pump might not be called again.
            connect(tls, &QSslSocket::encryptedBytesWritten, this, &PackageStream::pump);
        }
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        // The header announces the full _length and not _end, so a client can tell that a stalled
        // or dropped body is short. Without the header, only the close of the connection marks the
        // end.
        if (serving.contentLength) {
            head += "Content-Length: " + QByteArray::number(_length) + "\r\n";
        }
        socket->write(head + "\r\n");
        // An empty body also ends through this call, since pump then goes straight to its closing
        // part.
        pump();
    }

private:
    void pump() {
        // The limit is checked before a chunk is written, so the socket may hold up to one chunk
        // more than kHighWater.
        while (!_pausing && _sent < _end && pendingBytes(*_socket) < kHighWater) {
            QByteArray chunk = _reader->read(std::min(_serving.chunkBytes, _end - _sent));
            // A bodyDelta of 1 asks for one byte more than the reader has, and the resize supplies
            // it as a newline. The full size also keeps _sent moving if the reader ends early.
            chunk.resize(std::min(_serving.chunkBytes, _end - _sent), '\n'); // the byte beyond the package
            _socket->write(chunk);
            _sent += chunk.size();
            if (_serving.pause.count() > 0) {
                // While this is set, calls from the socket's signals send nothing; otherwise each
                // drained buffer would cut the pause short.
                _pausing = true;
                QTimer::singleShot(_serving.pause, this, [this] {
                    _pausing = false;
                    pump();
                });
                return;
            }
        }
        // _finished keeps a later signal from queueing the close a second time.
        if (_sent < _end || _finished) {
            return;
        }
        // Tested before the drop, so a drop set at or beyond the full length ends as an orderly
        // close.
        if (_sent == _length) {
            _finished = true;
            // After what it holds is sent; not from within the socket's own signal.
            QMetaObject::invokeMethod(_socket, &QTcpSocket::disconnectFromHost, Qt::QueuedConnection);
        } else if (_serving.dropAfterBytes && _sent == *_serving.dropAfterBytes && pendingBytes(*_socket) == 0) {
            // Reached only once both buffers are empty, because abort would discard what they hold
            // and the client would get less than dropAfterBytes. Until then, later signals bring
            // pump back here.
            _finished = true;
            // A reset, not an orderly end: the reader must not take the body for complete.
            // Not from within the socket's own signal: the TLS layer is still busy with it there.
            QMetaObject::invokeMethod(
                _socket,
                [socket = _socket] {
#ifdef _WIN32
                    using NativeSocket = SOCKET;
#else
                    using NativeSocket = int;
#endif
                    // Lingering switched on with a time of 0 makes the close send a reset. It must
                    // be set before abort, which gives up the descriptor.
                    const linger reset{1, 0};
                    setsockopt(static_cast<NativeSocket>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                               reinterpret_cast<const char *>(&reset), sizeof reset);
                    socket->abort();
                },
                Qt::QueuedConnection);
        }
        // A stall holds the connection open and sends nothing more.
    }

    QTcpSocket *_socket;
    std::shared_ptr<PackageBody::Reader> _reader;
    PackageServing _serving;
    std::int64_t _length; // the bytes the answer holds
    std::int64_t _end;    // the bytes sent before it ends, stalls or drops
    std::int64_t _sent = 0;
    bool _pausing = false;
    bool _finished = false;
};

} // namespace

PackageBody PackageBody::file(const QString &path) {
    QFile file(path);
    // Opened only to prove that the file is readable and to take its size; the content is read
    // later through open.
    if (!file.open(QIODevice::ReadOnly)) {
        throw ApiError::invalidInput("cannot read the package " + path.toStdString());
    }
    return PackageBody(path, file.size());
}

PackageBody PackageBody::generated(std::int64_t size) {
    if (size < 0) {
        throw ApiError::invalidInput("generatedBytes must not be negative");
    }
    // The empty path is what tells open to generate the bytes.
    return PackageBody(QString(), size);
}

// Hashes the package itself through its own reader, 1 MiB at a time. What a PackageServing
// changes, such as an added byte or a drop, is not part of the hash. A digest that fails to finish
// gives "".
std::string PackageBody::sha256() const {
    crypto::Sha256Digest digest;
    const auto reader = open();
    for (QByteArray piece = reader->read(1 << 20); !piece.isEmpty(); piece = reader->read(1 << 20)) {
        digest.update(piece.constData(), static_cast<std::size_t>(piece.size()));
    }
    return digest.finish().value_or(std::string());
}

std::unique_ptr<PackageBody::Reader> PackageBody::open() const {
    if (_path.isEmpty()) {
        return std::make_unique<GeneratedReader>(_size);
    }
    return std::make_unique<FileReader>(_path);
}

void streamPackage(QTcpSocket *socket, std::shared_ptr<PackageBody::Reader> body, std::int64_t size,
                   const PackageServing &serving) {
    // The socket owns the new object as its parent and deletes it, so nothing here keeps the
    // pointer.
    new PackageStream(socket, std::move(body), size, serving);
}

} // namespace tarvo::devserver
