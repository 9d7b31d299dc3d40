#pragma once

#include "platforms/secure_store/secure_store.hpp"

#include <QString>

#include <QCoro/QCoroTask>

namespace tarvo::control {

// The official control server's base URL and the one it had before (build settings).
struct OfficialControlUrls {
    QString official;
    QString former;
};

[[nodiscard]] OfficialControlUrls builtInOfficialControlUrls();

// When `baseUri` is the official server, re-points the stored session snapshot, directories and
// selections that still name the former official server to `baseUri`; other records stay as
// they are. Run before a stored session is restored.
[[nodiscard]] QCoro::Task<void> migrateOfficialControlRecords(platforms::SecureStore &store, QString baseUri,
                                                              OfficialControlUrls urls = builtInOfficialControlUrls());

} // namespace tarvo::control
