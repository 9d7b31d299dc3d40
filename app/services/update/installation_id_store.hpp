#pragma once

#include "platforms/secure_store/secure_store.hpp"

#include <QString>

#include <QCoro/QCoroTask>

namespace tarvo::update {

// The random identifier of this installation that the update check sends, kept in the secure
// store under "tarvo_installation_id_v1". Created once, never changed or deleted.
class InstallationIdStore {
public:
    static inline const QString key = QStringLiteral("tarvo_installation_id_v1");

    explicit InstallationIdStore(platforms::SecureStore &store) : _store(&store) {}

    // The stored id, trimmed; when none is stored (or only blanks), 24 secure random bytes as
    // URL-safe Base64 without "=" (32 characters), stored first. Failures of the store reach the
    // caller unchanged.
    [[nodiscard]] QCoro::Task<QString> readOrCreate() const;

private:
    platforms::SecureStore *_store;
};

} // namespace tarvo::update
