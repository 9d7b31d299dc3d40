#include "base/time/system_clock.hpp"

#include "base/async/spawn.hpp"

#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

namespace tarvo {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using SteadyPoint = std::chrono::steady_clock::time_point;

// `delay` after `from`, held at the latest point the steady clock can represent (a delay to a
// far-future date would otherwise overflow its nanoseconds).
SteadyPoint deadlineAfter(SteadyPoint from, Duration delay) {
    const auto room = std::chrono::duration_cast<Duration>(SteadyPoint::max() - from);
    return from + std::clamp(delay, Duration::zero(), room);
}

class ChainedTimer final : public Timer {
public:
    ChainedTimer(milliseconds maxStep, Duration delay, std::optional<Duration> period, std::function<void()> callback)
        : _timer(new QTimer), _maxStep(maxStep), _period(period), _callback(std::move(callback)),
          _deadline(deadlineAfter(std::chrono::steady_clock::now(), delay)) {
        _timer->setSingleShot(true);
        _timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(_timer, &QTimer::timeout, [this] { onTimeout(); });
        arm();
    }

    ~ChainedTimer() override {
        *_alive = false;
        _timer->disconnect();
        _timer->stop();
        // A timer destroyed from inside its own callback must not delete the QTimer that is
        // still emitting its signal.
        if (_firing) {
            _timer->deleteLater();
        } else {
            delete _timer;
        }
    }

    void cancel() override {
        _active = false;
        _timer->stop();
    }
    [[nodiscard]] bool isActive() const override { return _active; }

private:
    void arm() {
        const auto remaining = std::chrono::ceil<milliseconds>(_deadline - std::chrono::steady_clock::now());
        const auto step = std::clamp(remaining, milliseconds::zero(), _maxStep);
        _timer->start(static_cast<int>(step.count()));
    }

    void onTimeout() {
        const auto now = std::chrono::steady_clock::now();
        if (now < _deadline) {
            arm(); // an intermediate step of a long timer
            return;
        }
        if (_period) {
            _deadline = deadlineAfter(_deadline, *_period);
            if (_deadline <= now) {
                _deadline = deadlineAfter(now, *_period); // missed periods are skipped, not bunched
            }
            arm();
        } else {
            _active = false;
        }
        // The callback may destroy this timer: work on a copy and touch nothing afterwards.
        const auto callback = _callback;
        const auto alive = _alive;
        _firing = true;
        async::invokeReportingErrors(callback);
        if (*alive) {
            _firing = false;
        }
    }

    QTimer *_timer;
    milliseconds _maxStep;
    std::optional<Duration> _period;
    std::function<void()> _callback;
    SteadyPoint _deadline;
    bool _active = true;
    bool _firing = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace

SystemClock::SystemClock(milliseconds maxStep)
    // Each step must fit a QTimer's int milliseconds.
    : _maxStep(std::clamp(maxStep, milliseconds(1), kDefaultMaxStep)) {}

Instant SystemClock::now() const {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Instant::fromMicroseconds(duration_cast<Duration>(sinceEpoch).count());
}

Duration SystemClock::monotonic() const {
    return duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

std::unique_ptr<Timer> SystemClock::singleShot(Duration delay, std::function<void()> callback) {
    return std::make_unique<ChainedTimer>(_maxStep, delay, std::nullopt, std::move(callback));
}

std::unique_ptr<Timer> SystemClock::periodic(Duration period, std::function<void()> callback) {
    const auto step = std::max(period, Duration(1));
    return std::make_unique<ChainedTimer>(_maxStep, step, step, std::move(callback));
}

} // namespace tarvo
