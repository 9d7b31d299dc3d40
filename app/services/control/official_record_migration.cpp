/*
 * Moves stored records from the former official server address to the current one, so that they
 * still match the server the client now uses. It reads the records one by one, changes only their
 * "server" member and writes them back under the same key.
 */
#include "services/control/official_record_migration.hpp"

#include "services/control/control_credential_store.hpp"
#include "services/control/credential_keys.hpp"
#include "base/json/json_writer.hpp"

namespace tarvo::control {
namespace {

// Equal, with or without one trailing "/" on either side.
bool sameServer(QStringView a, QStringView b) {
    // Drops a single slash: "host/" equals "host", but "host//" becomes "host/" and does not.
    const auto bare = [](QStringView url) { return url.endsWith(u'/') ? url.chopped(1) : url; };
    return bare(a) == bare(b);
}

} // namespace

OfficialControlUrls builtInOfficialControlUrls() {
    return {QStringLiteral(TARVO_CONTROL_BASE_URL), QStringLiteral(TARVO_FORMER_CONTROL_BASE_URL)};
}

QCoro::Task<void> migrateOfficialControlRecords(platforms::SecureStore &store, QString baseUri,
                                                OfficialControlUrls urls) {
    // With any other server in use, the records are left untouched.
    if (!sameServer(baseUri, urls.official)) {
        co_return;
    }
    namespace keys = credential_keys;
    for (const QString *key : {&keys::sessionSnapshot, &keys::accountDirectory, &keys::publicDirectory,
                               &keys::accountSelection, &keys::publicSelection}) {
        std::optional<Json> record = co_await readRecord(store, *key);
        const std::optional<QString> server = record ? json::textIf(*record, "server") : std::nullopt;
        // Also skips absent records and those without a server text.
        if (!server || !sameServer(*server, urls.former)) {
            continue;
        }
        (*record)["server"] = baseUri.toStdString();
        // Each record is written on its own; if a write throws, the remaining ones still name the
        // former server and a later run picks them up.
        co_await store.write(*key, QString::fromStdString(json::writeCompact(*record)));
    }
}

} // namespace tarvo::control
