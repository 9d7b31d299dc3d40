#pragma once
// The shell signed in over fakes, with a real diagnostics reporter whose log the test reads, a
// scripted core installation and helpers that script the control exchanges of a connect.

#include "shell_test_fixture.hpp"

#include "platforms/core/core_manager.hpp"
#include "services/diagnostics/app_diagnostic_log.hpp"
#include "services/diagnostics/diagnostic_upload_queue.hpp"
#include "services/diagnostics/diagnostics_reporter.hpp"
#include "base/json/json_readers.hpp"

#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace tarvo::testing {

// The user's copy of the core: installed or not, and whether installing it fails.
class FakeCoreManager final : public platforms::CoreManager {
public:
    [[nodiscard]] bool isInstalled() const override { return installed; }
    [[nodiscard]] QCoro::Task<void> install() override;
    [[nodiscard]] QString executablePath() const override { return QStringLiteral("/core/sing-box"); }
    [[nodiscard]] QCoro::Task<platforms::CheckedCore> checkedCore() override {
        co_return platforms::CheckedCore(executablePath(), QStringLiteral("/core"), {});
    }

    bool installed = true;
    bool failInstall = false;
    int installs = 0;
};

class ConnectionTest : public ShellTest {
public:
    std::shared_ptr<FakeCoreManager> core = std::make_shared<FakeCoreManager>();
    int accountRefreshes = 0;
    QStringList notices; // every notice shown, in order

    ~ConnectionTest() override;
    void SetUp() override { rebuild(); }

    // A new shell, signed in, over cards "n1" and "n2" (exit "DE") and "n3" ("FR") with profiles.
    void rebuild();
    // A lease of the given nodes; `grace` from now, expiring at two thirds of it.
    [[nodiscard]] ScriptedReply leaseOf(std::initializer_list<const char *> ids,
                                        Duration grace = std::chrono::seconds(900), bool withLinks = true) const;
    // What a connect asks of the server: the lease, then the network region (unknown here).
    void replyConnect(ScriptedReply lease);
    void select(int index);
    // Presses Connect and runs what follows on the loop.
    std::shared_ptr<TaskOutcome> press();
    // Connects to the card at `index`; expects `connected`.
    void connectTo(int index);
    // Answers every renewal, moving the clock on, until `instant` has passed.
    void renewUntilPast(Instant instant);
    // The log lines of `event`, oldest first, once there are `atLeast` of them (or 5 s have passed).
    [[nodiscard]] std::vector<json::Json> events(const char *event, std::size_t atLeast = 0);
    // Waits until the records of every attempt outcome so far are written and logged.
    void drain();
    // The notice on show once the one before has gone, and its tone.
    [[nodiscard]] QString notice();
    [[nodiscard]] QString noticeTone();
    // The text of `key` as a notice shows it (an advice without a name).
    [[nodiscard]] QString shown(const char *key) const;
    [[nodiscard]] int noticeCount() const { return static_cast<int>(notices.size()); }

private:
    [[nodiscard]] std::vector<json::Json> _events(const char *event);

    std::shared_ptr<diagnostics::AppDiagnosticLog> _log;
    std::shared_ptr<diagnostics::DiagnosticUploadQueue> _queue;
    QMetaObject::Connection _noticeWatch;
};

} // namespace tarvo::testing
