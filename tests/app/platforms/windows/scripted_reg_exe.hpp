#pragma once
// A scripted reg.exe: the tool's command lines over an in-memory registry, answering in the
// tool's own layout (CR LF lines, four-space columns, REG_DWORD as "0x1"), with failures and
// changes by "other programs" injected by the test.

#include "platforms/process/process_runner.hpp"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tarvo::testing {

inline const QString kRegExePath = QStringLiteral("C:\\Windows\\System32\\reg.exe");
inline const QString kSettingsKey =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
inline const QString kRecoveryKey = QStringLiteral("HKCU\\Software\\Tarvo\\ProxyRecovery");

struct StoredValue {
    QString type;
    QString data;
    friend bool operator==(const StoredValue &, const StoredValue &) = default;
};

class ScriptedRegExe final : public platforms::ProcessRunner {
public:
    using Key = std::map<QString, StoredValue>;

    void set(const QString &key, const QString &name, StoredValue value);
    [[nodiscard]] std::optional<StoredValue> get(const QString &key, const QString &name) const;
    void erase(const QString &key, const QString &name) { _keys[key].erase(name); }
    [[nodiscard]] bool hasKey(const QString &key) const { return _keys.count(key) != 0; }
    [[nodiscard]] const Key &key(const QString &key) const;

    // Every "add" of this value name exits 1.
    void failWritesOf(const QString &name) { _failingWrites.insert(name); }
    // Runs after each successful "add" (name of the value written).
    void afterWrite(std::function<void(const QString &key, const QString &name)> hook) { _afterWrite = std::move(hook); }
    // The argument lists of every run, in order.
    [[nodiscard]] const std::vector<QStringList> &runs() const { return _runs; }

    [[nodiscard]] QCoro::Task<platforms::ProcessResult> run(platforms::ProcessCommand command,
                                                            platforms::RunOptions options) override;
    [[nodiscard]] QCoro::Task<std::unique_ptr<platforms::ChildProcess>> start(platforms::ProcessCommand,
                                                                             platforms::OutputHandler) override;
    qint64 startDetached(const platforms::ProcessCommand &) override { return 0; }

private:
    [[nodiscard]] platforms::ProcessResult answer(const QStringList &arguments);

    std::map<QString, Key> _keys;
    std::set<QString> _failingWrites;
    std::function<void(const QString &, const QString &)> _afterWrite;
    std::vector<QStringList> _runs;
};

} // namespace tarvo::testing
