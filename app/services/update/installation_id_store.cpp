/*
 * Reads the installation id from the secure store, or creates and stores a random one when nothing
 * usable is there.
 */
#include "services/update/installation_id_store.hpp"

#include "base/random/secure_random.hpp"

#include <QByteArray>

#include <array>
#include <cstddef>

namespace tarvo::update {

QCoro::Task<QString> InstallationIdStore::readOrCreate() const {
    // Taken before the first wait, so the coroutine no longer reads this object once it is
    // suspended; the SecureStore itself must outlive the call.
    platforms::SecureStore &store = *_store;
    if (const auto stored = co_await store.read(key)) {
        if (const QString id = stored->trimmed(); !id.isEmpty()) {
            co_return id;
        }
    }
    std::array<std::byte, 24> bytes{};
    fillSecureRandom(bytes);
    const QString id = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), bytes.size())
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    co_await store.write(key, id);
    co_return id;
}

} // namespace tarvo::update
