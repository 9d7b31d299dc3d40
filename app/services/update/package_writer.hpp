#pragma once

#include "base/crypto/sha256_digest.hpp"

#include <QByteArray>
#include <QFile>
#include <QFuture>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::update {

// Writes a download's body to its file and hashes it on worker threads, in the order added, while
// the event loop receives what follows: the loop only hands chunks over, so neither the disk nor
// the digest adds its time to the network's. Chunks gather into batches of kBatchBytes, each
// written and hashed at once on two threads; a caller kMostQueuedBytes ahead of them waits in
// add().
class PackageWriter {
public:
    // `file` is open for writing; it is written only by this writer's batches until finish() or
    // abandon() has completed.
    explicit PackageWriter(QFile &file);
    PackageWriter(const PackageWriter &) = delete;
    PackageWriter &operator=(const PackageWriter &) = delete;
    // Waits for a batch still in flight: it refers to the file.
    ~PackageWriter();

    // Fails with the FileSystemException of an earlier batch's write.
    [[nodiscard]] QCoro::Task<void> add(QByteArray chunk);
    // Waits until everything added is written; the SHA-256 of it all as lower-case hexadecimal
    // digits, none when the digest failed. Fails as add() does.
    [[nodiscard]] QCoro::Task<std::optional<std::string>> finish();
    // Drops what is queued and waits for the batch in flight, whatever becomes of it.
    [[nodiscard]] QCoro::Task<void> abandon();

private:
    [[nodiscard]] bool busy() const;
    // Waits until the batch in flight is written and hashed.
    [[nodiscard]] QCoro::Task<void> settle();
    void submit();
    void throwIfFailed() const;

    // The file is used by a batch's write, the digest by its hashing, one batch at a time; the
    // event loop's side uses them only while no batch is in flight.
    QFile &_file;
    crypto::Sha256Digest _digest;
    std::exception_ptr _failure;

    std::vector<QByteArray> _queued;
    qint64 _queuedBytes = 0;
    QFuture<void> _writing;
    QFuture<void> _hashing;
};

} // namespace tarvo::update
