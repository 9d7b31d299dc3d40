#pragma once
// What happened lately on a road, for a soak that found a violation to print: the processes that
// the client started and how each one ended, the cores the host guarded, the shell's shown states
// and the steps and faults of the driver, each stamped with the time since the road began.

#include "platforms/connection/connection_backend.hpp"
#include "platforms/process/process_runner.hpp"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <deque>
#include <memory>

namespace tarvo::testing {

// The newest lines, a bounded number of them.
class RoadEvents {
public:
    RoadEvents() { _since.start(); }

    void note(const QString &line);
    // Every line kept, oldest first, then forgets them (so that each is printed once).
    void print(std::FILE *out);

private:
    static constexpr std::size_t kKept = 400;
    QElapsedTimer _since;
    std::deque<QString> _lines;
};

// The client's processes on a real runner, each start, stop, kill and end noted with its process
// id; it also counts the connection cores that have been started and have neither ended nor been
// dropped, which the engine must hold at most one of.
class RecordingProcessRunner final : public platforms::ProcessRunner {
public:
    RecordingProcessRunner(platforms::ProcessRunner &runner, std::shared_ptr<RoadEvents> events)
        : _runner(runner), _events(std::move(events)) {}

    [[nodiscard]] QCoro::Task<platforms::ProcessResult> run(platforms::ProcessCommand command,
                                                            platforms::RunOptions options) override;
    [[nodiscard]] QCoro::Task<std::unique_ptr<platforms::ChildProcess>> start(platforms::ProcessCommand command,
                                                                             platforms::OutputHandler onOutput) override;
    qint64 startDetached(const platforms::ProcessCommand &command) override;

    // The connection cores started that have neither ended nor been dropped.
    [[nodiscard]] int liveConnectionCores() const { return *_liveConnectionCores; }

private:
    platforms::ProcessRunner &_runner;
    std::shared_ptr<RoadEvents> _events;
    std::shared_ptr<int> _liveConnectionCores = std::make_shared<int>(0);
};

// The engine's backend as the shell uses it, noting each call as it begins and ends (numbered, so
// that calls in flight together can be told apart) and the state reports and guidance it sends.
// It passes everything through to the real backend and changes one thing: a preparation asks for
// any free local ports instead of the product's preferred pair. Roads run side by side in one test
// run, and cores of two roads that both prefer that pair can take it from each other between its
// reservation and the core's bind, failing a start that the road's test did not expect to fail.
class RecordingBackend final : public platforms::ConnectionBackend {
public:
    RecordingBackend(std::unique_ptr<platforms::ConnectionBackend> backend, std::shared_ptr<RoadEvents> events);

    [[nodiscard]] QCoro::Task<bool> recoverStaleTrafficCapture() override;
    [[nodiscard]] async::Broadcast<connection::ConnectionState> &statusChanges() override;
    [[nodiscard]] async::Broadcast<AdviceOrNone> &guidance() override;
    [[nodiscard]] QCoro::Task<connection::ConnectionPreparation>
    prepare(std::optional<QString> clientCountryCode, node::NodeProfile profile, connection::ConnectionRouteMode routeMode,
            connection::ConnectionTrafficMode trafficMode) override;
    [[nodiscard]] QCoro::Task<void> startAndApplyTrafficCapture(connection::ConnectionPreparation preparation) override;
    [[nodiscard]] std::optional<connection::ConnectionPreparation> activeConnection() const override;
    [[nodiscard]] QCoro::Task<bool> synchronizeStatus() override;
    [[nodiscard]] QCoro::Task<void> switchNode(connection::ConnectionPreparation current,
                                              connection::ConnectionPreparation next) override;
    [[nodiscard]] QCoro::Task<void> updateRouteMode(connection::ConnectionRouteMode routeMode) override;
    [[nodiscard]] QCoro::Task<void> clearNativeLeaseGuard() override;
    [[nodiscard]] QCoro::Task<void> stop() override;
    [[nodiscard]] bool isRunning() const override;

private:
    // Notes the call's beginning; its number.
    int begun(const QString &call);
    void ended(int number, const QString &call, const QString &outcome = QStringLiteral("ok"));
    // How the call in flight failed (from within a catch block).
    [[nodiscard]] static QString failure();
    // Awaits a call begun as `number`, noting how it ended.
    [[nodiscard]] QCoro::Task<void> recorded(int number, QString call, QCoro::Task<void> running);

    std::unique_ptr<platforms::ConnectionBackend> _backend;
    std::shared_ptr<RoadEvents> _events;
    int _calls = 0;
    async::Broadcast<connection::ConnectionState>::Subscription _states;
    async::Broadcast<AdviceOrNone>::Subscription _advice;
};

} // namespace tarvo::testing
