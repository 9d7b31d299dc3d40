// The control session's record readers over the secure store: whatever text a record holds, the
// migration of former-server records and every reader complete without an error (a record that
// does not read counts as absent), and what they read is written back in a form that reads the
// same. The device identity always has a client identifier.

#include "fuzz_check.hpp"

#include "services/control/control_credential_store.hpp"
#include "services/control/credential_keys.hpp"
#include "services/control/device_identity_service.hpp"
#include "services/control/official_record_migration.hpp"

#include <QHash>

#include <exception>
#include <type_traits>

using namespace tarvo::control;
using tarvo::fuzz::check;

namespace {

const QString official = QStringLiteral("https://control.tarvo.example/");
const QString former = QStringLiteral("https://api.tarvo.example/");
const QString userId = QStringLiteral("u1");

// The platform seam: the store's texts in memory, answered at once.
class MemorySecureStore final : public tarvo::platforms::SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        const auto it = values.constFind(key);
        co_return it == values.cend() ? std::nullopt : std::optional(*it);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        values.remove(key);
        co_return;
    }

    QHash<QString, QString> values;
};

class FixedSystemInfo final : public tarvo::platforms::SystemInfo {
public:
    [[nodiscard]] std::optional<QString> hostName() const override { return QStringLiteral("desk"); }
    [[nodiscard]] QString operatingSystemVersion() const override { return QStringLiteral("10.0.19045"); }
};

// The task's value. Over the memory store nothing waits, so every task has ended when it returns;
// an error it ended with escapes and ends the run.
template <typename T> T completed(QCoro::Task<T> task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    [](QCoro::Task<T> awaited, auto &out, std::exception_ptr &failure) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await awaited;
                out = true;
            } else {
                out.emplace(co_await awaited);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }(std::move(task), value, error);
    if (error) {
        std::rethrow_exception(error);
    }
    check(value.has_value(), "a record operation over the memory store ends at once");
    if constexpr (!std::is_void_v<T>) {
        return std::move(*value);
    }
}

void checkDirectory(const ControlCredentialStore &credentials, const std::optional<QString> &owner) {
    const auto nodes = completed(credentials.readDirectory(official, owner));
    const auto selection = completed(credentials.readDirectorySelection(official, owner));
    completed(credentials.saveDirectory(official, owner, nodes));
    completed(credentials.saveDirectorySelection(official, owner, selection));
    check(completed(credentials.readDirectory(official, owner)) == nodes, "a directory reads back the same");
    check(completed(credentials.readDirectorySelection(official, owner)) == selection,
          "a selection reads back the same");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    MemorySecureStore store;
    namespace keys = credential_keys;
    for (const QString *key : {&keys::sessionSnapshot, &keys::accountDirectory, &keys::publicDirectory,
                               &keys::accountSelection, &keys::publicSelection, &keys::notificationInbox,
                               &keys::deviceIdentifier}) {
        store.values.insert(*key, text);
    }
    completed(migrateOfficialControlRecords(store, official, {official, former}));

    const ControlCredentialStore credentials(store);
    if (const auto snapshot = completed(credentials.readSessionSnapshot())) {
        check(snapshot->is_object(), "a session snapshot is an object");
    }
    checkDirectory(credentials, std::nullopt);
    checkDirectory(credentials, userId);
    if (const auto inbox = completed(credentials.readNotificationInbox(userId))) {
        completed(credentials.saveNotificationInbox(userId, *inbox));
        check(completed(credentials.readNotificationInbox(userId)) == inbox, "an inbox reads back the same");
    }

    const FixedSystemInfo system;
    const ControlDeviceRegistration device = completed(DeviceIdentityService(credentials, system).current());
    check(!device.clientIdentifier.isEmpty(), "the device identity has a client identifier");
    return 0;
}
