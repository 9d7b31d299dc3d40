#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QTcpSocket;

namespace tarvo::devserver {

// The bytes of a release package: a file read piece by piece, or a body generated as it is sent
// (never stored), so packages of any size cost no memory.
class PackageBody {
public:
    // Fails with ApiError 400 when the file cannot be read.
    [[nodiscard]] static PackageBody file(const QString &path);
    [[nodiscard]] static PackageBody generated(std::int64_t size);

    [[nodiscard]] std::int64_t size() const noexcept { return _size; }
    [[nodiscard]] const QString &path() const noexcept { return _path; }
    // Lower-case hexadecimal SHA-256, read through once.
    [[nodiscard]] std::string sha256() const;

    // Reads the bytes in order.
    class Reader {
    public:
        virtual ~Reader() = default;
        // Up to `length` next bytes; fewer only at the end.
        [[nodiscard]] virtual QByteArray read(std::int64_t length) = 0;
    };
    [[nodiscard]] std::unique_ptr<Reader> open() const;

private:
    PackageBody(QString path, std::int64_t size) : _path(std::move(path)), _size(size) {}
    QString _path; // empty: generated
    std::int64_t _size;
};

// How a package is sent: the knobs that make a download meet what a real server or network does.
struct PackageServing {
    bool contentLength = true;
    std::int64_t chunkBytes = 64 * 1024;
    std::chrono::milliseconds pause{0};   // between two chunks
    std::optional<std::int64_t> stallAfterBytes; // then nothing more, the connection held open
    std::optional<std::int64_t> dropAfterBytes;  // then the connection is reset
    std::int64_t bodyDelta = 0;                  // -1 or +1: one byte fewer or more than the package
};

// Sends the answer head and then the `size` bytes of `body` onto `socket` chunk by chunk, writing
// the next chunk only once the socket has sent most of what it holds, so a slow reader never
// makes the server buffer the package.
void streamPackage(QTcpSocket *socket, std::shared_ptr<PackageBody::Reader> body, std::int64_t size,
                   const PackageServing &serving);

} // namespace tarvo::devserver
