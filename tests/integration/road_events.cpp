/*
 * Keeps a time-stamped log of recent process and engine activity by wrapping a real process runner
 * and a real connection backend. Both wrappers write to a RoadEvents held by shared pointer, so
 * callbacks that outlive a wrapper can still note what happened. A started process comes back
 * inside a RecordedChild, which notes its end and keeps the runner's count of live connection
 * cores right. Noted backend calls take a number as they begin and end under the same number; a
 * failure is noted and thrown on, so the caller still sees it.
 */
#include "road_events.hpp"

namespace tarvo::testing {

using platforms::ChildProcess;
using platforms::ProcessCommand;

void RoadEvents::note(const QString &line) {
    // The stamp is milliseconds turned into seconds, so 1234 ms gives "+1.234s ". The line is
    // appended after arg() has run, so a percent sign in it is never taken for a placeholder.
    _lines.push_back(QStringLiteral("+%1s ").arg(static_cast<double>(_since.elapsed()) / 1000.0, 0, 'f', 3) + line);
    // One line goes in per call, so dropping one is enough to hold the bound: the 401st line
    // pushes out the oldest.
    if (_lines.size() > kKept) {
        _lines.pop_front();
    }
}

void RoadEvents::print(std::FILE *out) {
    for (const QString &line : _lines) {
        std::fprintf(out, "  %s\n", qPrintable(line));
    }
    _lines.clear();
}

namespace {

// The connection's own core reads its configuration from the user's core folder; the node probe's
// batch cores read theirs from a temporary folder of their own.
bool isConnectionCore(const ProcessCommand &command) {
    // A substring match on each argument: "/home/u/NIVRA/sing-box-config.json" counts, while a
    // config file of the same name in a folder not called NIVRA does not.
    return command.arguments.filter(QStringLiteral("/NIVRA/sing-box-config.json")).size() > 0;
}

// The client starts its cores from a sealed copy (/proc/self/fd/N), so the arguments tell them apart.
QString describe(const ProcessCommand &command) {
    return isConnectionCore(command) ? QStringLiteral("(connection core)")
                                     : QStringLiteral("(") + command.arguments.join(QLatin1Char(' ')) + QStringLiteral(")");
}

// A started child as the runner gave it, noting what is done to it and how it ended.
class RecordedChild final : public ChildProcess {
public:
    // _pid is read through _child, not through the moved-from parameter, which relies on _child
    // being declared before it.
    RecordedChild(std::unique_ptr<ChildProcess> child, std::shared_ptr<RoadEvents> events, QString name,
                  std::shared_ptr<int> liveConnectionCores)
        : _child(std::move(child)), _pid(_child->processId()), _events(std::move(events)), _name(std::move(name)),
          _life(std::make_shared<Life>(Life{false, std::move(liveConnectionCores)})) {
        // Counted before the exit callback is attached, so the matching decrement can't come
        // first. Processes other than connection cores carry a null count and skip this.
        if (_life->live) {
            ++*_life->live;
        }
        // Captures copies and shared pointers but not `this`, because the process may end after
        // this object is gone. In that case the end is still noted, and life->end() changes
        // nothing more.
        _child->exited().onSettled([events = _events, life = _life, pid = _pid, name = _name] {
            life->end();
            events->note(QStringLiteral("process ended pid=%1 ").arg(pid) + name);
        });
    }
    ~RecordedChild() override {
        // An exit already seen has set `over`, so only a child let go before that is noted as
        // dropped and taken off the count here.
        if (!_life->over) {
            _events->note(QStringLiteral("process dropped while it runs pid=%1 ").arg(_pid) + _name);
            _life->end();
        }
    }
    RecordedChild(const RecordedChild &) = delete;
    RecordedChild &operator=(const RecordedChild &) = delete;

    [[nodiscard]] qint64 processId() const override { return _child->processId(); }
    [[nodiscard]] async::Future<int> exited() const override { return _child->exited(); }
    void requestTermination() override {
        _events->note(QStringLiteral("process asked to end pid=%1").arg(_pid));
        _child->requestTermination();
    }
    void kill() override {
        _events->note(QStringLiteral("process killed pid=%1").arg(_pid));
        _child->kill();
    }
    [[nodiscard]] QCoro::Task<platforms::StopOutcome> stop(Duration grace, Duration afterKill) override {
        // The process id and the log are copied into the coroutine's frame, so nothing after the
        // co_await reads this object's members.
        const qint64 pid = _pid;
        const auto events = _events;
        events->note(QStringLiteral("process stop pid=%1 begun").arg(pid));
        auto stopping = _child->stop(grace, afterKill);
        const platforms::StopOutcome outcome = co_await stopping;
        events->note(QStringLiteral("process stop pid=%1 ended killed=%2 exited=%3")
                         .arg(pid)
                         .arg(outcome.killed)
                         .arg(outcome.exited));
        co_return outcome;
    }

private:
    std::unique_ptr<ChildProcess> _child;
    qint64 _pid; // as started: a child that has ended answers 0
    std::shared_ptr<RoadEvents> _events;
    QString _name;
    // Whether the process has ended or been dropped, and the live connection cores' count to take
    // it from then (none for a process other than a connection core).
    struct Life {
        bool over;
        std::shared_ptr<int> live;
        // Takes the process off the count at most once, though both the exit callback and the
        // destructor may call it. With one live core, the first call brings the count from 1 to 0
        // and the second finds `over` set and leaves it at 0.
        void end() {
            if (!over && live) {
                --*live;
            }
            // Set for processes without a count too, since the destructor relies on it to tell an
            // ended child from a dropped one.
            over = true;
        }
    };
    std::shared_ptr<Life> _life;
};

} // namespace

QCoro::Task<platforms::ProcessResult> RecordingProcessRunner::run(ProcessCommand command,
                                                                   platforms::RunOptions options) {
    // Passed on without a note and without touching the count, as is startDetached.
    return _runner.run(std::move(command), options);
}

QCoro::Task<std::unique_ptr<ChildProcess>> RecordingProcessRunner::start(ProcessCommand command,
                                                                       platforms::OutputHandler onOutput) {
    const auto events = _events;
    // The name and the kind of process are worked out before the command is moved into the runner.
    const QString name = describe(command);
    const bool connectionCore = isConnectionCore(command);
    auto live = _liveConnectionCores;
    auto starting = _runner.start(std::move(command), std::move(onOutput));
    std::unique_ptr<ChildProcess> child;
    try {
        child = co_await starting;
    } catch (const std::exception &error) {
        // A failed start builds no RecordedChild, so the count of live cores stays as it was.
        events->note(QStringLiteral("process did not start ") + name + QStringLiteral(": ") + QString::fromUtf8(error.what()));
        throw;
    }
    events->note(QStringLiteral("process started pid=%1 ").arg(child->processId()) + name);
    // Only a connection core is handed the shared count; another process gets null and leaves it
    // alone.
    co_return std::make_unique<RecordedChild>(std::move(child), events, name,
                                              connectionCore ? std::move(live) : nullptr);
}

namespace {

QString describe(const connection::ConnectionPreparation &preparation) {
    return QStringLiteral("node=%1:%2 route=%3 traffic=%4")
        .arg(preparation.profile().host())
        .arg(preparation.profile().port())
        .arg(connection::routeModeName(preparation.routeMode()), connection::trafficModeName(preparation.trafficMode()));
}

} // namespace

RecordingBackend::RecordingBackend(std::unique_ptr<platforms::ConnectionBackend> backend,
                                   std::shared_ptr<RoadEvents> events)
    : _backend(std::move(backend)), _events(std::move(events)) {
    // The listeners capture the log alone, not `this`. Their subscriptions are members declared
    // after _backend, so they are destroyed before the backend they listen to.
    _states = _backend->statusChanges().listen([events = _events](const connection::ConnectionState &state) {
        events->note(QStringLiteral("engine: reports ") + connection::connectionStateName(state));
    });
    _advice = _backend->guidance().listen([events = _events](const AdviceOrNone &advice) {
        events->note(QStringLiteral("engine: guidance ") + (advice ? advice->text() : QStringLiteral("ends")));
    });
}

int RecordingBackend::begun(const QString &call) {
    // One counter serves every kind of call: a stop that follows two noted calls is "stop#3".
    const int number = ++_calls;
    _events->note(QStringLiteral("engine: %1#%2 begun").arg(call).arg(number));
    return number;
}

void RecordingBackend::ended(int number, const QString &call, const QString &outcome) {
    _events->note(QStringLiteral("engine: %1#%2 ended ").arg(call).arg(number) + outcome);
}

QString RecordingBackend::failure() {
    try {
        // Rethrows the exception being handled in order to sort it by type. With none in flight, a
        // bare throw ends the program, so this may be called only from a catch block.
        throw;
    } catch (const AppException &error) {
        return QString::fromLatin1(error.typeName()) + QStringLiteral(": ") + error.text();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

// The name and the task are taken by value so that they live in the coroutine's frame while it
// waits. The backend wrapper must outlive the task, as the ending is noted through it.
QCoro::Task<void> RecordingBackend::recorded(int number, QString call, QCoro::Task<void> running) {
    try {
        co_await running;
    } catch (...) {
        ended(number, call, failure());
        throw;
    }
    ended(number, call);
}

QCoro::Task<bool> RecordingBackend::recoverStaleTrafficCapture() { return _backend->recoverStaleTrafficCapture(); }

async::Broadcast<connection::ConnectionState> &RecordingBackend::statusChanges() { return _backend->statusChanges(); }

async::Broadcast<platforms::ConnectionBackend::AdviceOrNone> &RecordingBackend::guidance() { return _backend->guidance(); }

QCoro::Task<connection::ConnectionPreparation>
RecordingBackend::prepare(std::optional<QString> clientCountryCode, node::NodeProfile profile,
                          connection::ConnectionRouteMode routeMode, connection::ConnectionTrafficMode trafficMode) {
    // The call is not noted. The wrapped backend prepares as usual, and only the ports of its
    // result are replaced, with 0 and 0.
    auto preparing = _backend->prepare(std::move(clientCountryCode), std::move(profile), routeMode, trafficMode);
    co_return (co_await preparing).withPorts(0, 0);
}

QCoro::Task<void> RecordingBackend::startAndApplyTrafficCapture(connection::ConnectionPreparation preparation) {
    // The text is built while the preparation is still whole, as it is moved away below.
    QString call = QStringLiteral("start ") + describe(preparation);
    // The number is taken in a statement of its own before the backend is called, because a QCoro
    // task starts running at once and its own reports should follow the "begun" line.
    const int number = begun(call);
    return recorded(number, std::move(call), _backend->startAndApplyTrafficCapture(std::move(preparation)));
}

std::optional<connection::ConnectionPreparation> RecordingBackend::activeConnection() const {
    return _backend->activeConnection();
}

QCoro::Task<bool> RecordingBackend::synchronizeStatus() {
    // Does by hand what recorded() does, since that one takes only tasks without a result, and
    // here the answer becomes the outcome noted.
    const int number = begun(QStringLiteral("synchronizeStatus"));
    auto synchronizing = _backend->synchronizeStatus();
    bool running = false;
    try {
        running = co_await synchronizing;
    } catch (...) {
        ended(number, QStringLiteral("synchronizeStatus"), failure());
        throw;
    }
    ended(number, QStringLiteral("synchronizeStatus"), running ? QStringLiteral("running") : QStringLiteral("not running"));
    co_return running;
}

QCoro::Task<void> RecordingBackend::switchNode(connection::ConnectionPreparation current,
                                               connection::ConnectionPreparation next) {
    // Only the node being switched to is described; the current one is passed on unnoted.
    QString call = QStringLiteral("switchNode to ") + describe(next);
    const int number = begun(call);
    return recorded(number, std::move(call), _backend->switchNode(std::move(current), std::move(next)));
}

QCoro::Task<void> RecordingBackend::updateRouteMode(connection::ConnectionRouteMode routeMode) {
    QString call = QStringLiteral("updateRouteMode ") + connection::routeModeName(routeMode);
    const int number = begun(call);
    return recorded(number, std::move(call), _backend->updateRouteMode(routeMode));
}

QCoro::Task<void> RecordingBackend::clearNativeLeaseGuard() {
    const int number = begun(QStringLiteral("clearNativeLeaseGuard"));
    return recorded(number, QStringLiteral("clearNativeLeaseGuard"), _backend->clearNativeLeaseGuard());
}

QCoro::Task<void> RecordingBackend::stop() {
    const int number = begun(QStringLiteral("stop"));
    return recorded(number, QStringLiteral("stop"), _backend->stop());
}

bool RecordingBackend::isRunning() const { return _backend->isRunning(); }

// A detached process gets no RecordedChild, so it never shows in liveConnectionCores().
qint64 RecordingProcessRunner::startDetached(const ProcessCommand &command) { return _runner.startDetached(command); }

} // namespace tarvo::testing
