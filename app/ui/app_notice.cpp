/*
 * Shows notices one at a time, with the others waiting in a queue. Host and controllers share each
 * notice's state, so a controller can still tell that its notice is closed after the host is gone.
 * A shown notice leaves through _hideCurrent, which waits for the animation, or at once through
 * _removeCurrent, which presents the next. Closing runs caller callbacks that may show further
 * notices, so state is updated before they run.
 */
#include "ui/app_notice.hpp"

#include "base/async/spawn.hpp"
#include "base/enums/member_names.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarvo::ui {

namespace detail {
struct AppNotice {
    QString text;
    AppNoticeTone tone = AppNoticeTone::info;
    std::optional<AppNoticeAction> action;
    bool closed = false;
    std::vector<std::function<void()>> closedCallbacks;
};
} // namespace detail

namespace {

constexpr MemberNames<AppNoticeTone, 3> toneNames("AppNoticeTone", {{
    {AppNoticeTone::info, "info"},
    {AppNoticeTone::success, "success"},
    {AppNoticeTone::danger, "danger"},
}});

// A notice swiped this share of its width away is dismissed.
constexpr qreal kSwipeShare = 0.35;

} // namespace

QString appNoticeToneName(AppNoticeTone tone) { return toneNames.name(tone); }

AppNoticeController::AppNoticeController(QPointer<AppNoticeHost> host, std::shared_ptr<detail::AppNotice> notice)
    : _host(std::move(host)), _notice(std::move(notice)) {}

void AppNoticeController::close() const {
    // The QPointer becomes null when the host is destroyed, so a controller may outlive it.
    if (_host && !_notice->closed) {
        _host->_close(_notice);
    }
}

bool AppNoticeController::isClosed() const { return _notice->closed; }

void AppNoticeController::onClosed(std::function<void()> callback) const {
    // A callback registered after closing runs at once, as nothing would call it later.
    if (_notice->closed) {
        async::invokeReportingErrors(callback);
        return;
    }
    _notice->closedCallbacks.push_back(std::move(callback));
}

AppNoticeHost::AppNoticeHost(Clock &clock, QObject *parent) : QObject(parent), _clock(clock) {}

// What is still shown or queued goes with the host. Its callers are not called back, as they may
// be going too; dropping the callbacks also frees controllers they hold of their own notice.
AppNoticeHost::~AppNoticeHost() {
    _timer.reset();
    if (_current) {
        _queue.push_front(std::exchange(_current, nullptr));
    }
    for (const auto &notice : std::exchange(_queue, {})) {
        notice->closed = true;
        notice->closedCallbacks.clear();
    }
}

AppNoticeController AppNoticeHost::showAppNotice(QString text, std::optional<AppNoticeAction> action,
                                                 AppNoticeTone tone) {
    auto notice = std::make_shared<detail::AppNotice>();
    notice->text = std::move(text);
    notice->tone = tone;
    notice->action = std::move(action);
    AppNoticeController controller(this, notice);

    // A notice with an action clears the queue and replaces the current notice immediately.
    if (notice->action) {
        // Everything else goes at once, without animation.
        for (const auto &waiting : std::exchange(_queue, {})) {
            _finish(waiting);
        }
        _timer.reset();
        _leaving = false;
        if (const auto shownBefore = std::exchange(_current, nullptr)) {
            _finish(shownBefore);
        }
        _queue.push_back(notice);
        // A callback run by _finish may already have shown another notice; this one then waits its
        // turn.
        if (!_current) {
            _presentNext();
        }
        return controller;
    }
    // A plain notice sends the current one away, even one with an action, and waits until it has
    // gone.
    _hideCurrent();
    _queue.push_back(notice);
    if (!_current) {
        _presentNext();
    }
    return controller;
}

QString AppNoticeHost::text() const { return _current ? _current->text : QString(); }

QString AppNoticeHost::tone() const { return appNoticeToneName(_current ? _current->tone : AppNoticeTone::info); }

QUrl AppNoticeHost::toneIcon() const {
    return QUrl(QStringLiteral("qrc:/tarvo/app/icons/notice-%1.svg").arg(tone()));
}

QString AppNoticeHost::actionLabel() const {
    return _current && _current->action ? _current->action->label : QString();
}

bool AppNoticeHost::dismissible() const { return _current && !_current->action; }

int AppNoticeHost::hideAnimationMs() const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kHideAnimation).count());
}

void AppNoticeHost::closePressed() {
    if (dismissible()) {
        _hideCurrent();
    }
}

void AppNoticeHost::actionPressed() {
    if (!_current || !_current->action || _leaving) {
        return;
    }
    // Copied first, because hiding emits changed() and its handlers could replace the current
    // notice.
    const auto callback = _current->action->onPressed;
    _hideCurrent();
    if (callback) {
        async::invokeReportingErrors(callback);
    }
}

bool AppNoticeHost::dragReleased(qreal distance, qreal width) {
    // Works in both directions: at width 400 the threshold is 140, so -150 dismisses and 100 does
    // not.
    if (!dismissible() || width <= 0 || std::abs(distance) < width * kSwipeShare) {
        return false;
    }
    // Skips the hide animation, as the swipe has already moved the notice.
    _removeCurrent();
    return true;
}

void AppNoticeHost::_close(const std::shared_ptr<detail::AppNotice> &notice) {
    if (notice == _current) {
        _hideCurrent();
        return;
    }
    const auto found = std::find(_queue.begin(), _queue.end(), notice);
    if (found != _queue.end()) {
        _queue.erase(found);
        _finish(notice);
    }
}

void AppNoticeHost::_hideCurrent() {
    if (!_current || _leaving) {
        return;
    }
    _leaving = true;
    // Takes the place of the display timer. The notice stays current during the animation, so its
    // text remains readable.
    _timer = _clock.singleShot(kHideAnimation, [this] { _removeCurrent(); });
    emit changed();
}

void AppNoticeHost::_removeCurrent() {
    _timer.reset();
    _leaving = false;
    const auto gone = std::exchange(_current, nullptr);
    if (gone) {
        _finish(gone);
    }
    // Still empty unless a callback of the finished notice has shown a new one, which must not be
    // overwritten.
    if (!_current) {
        _presentNext();
    }
}

void AppNoticeHost::_presentNext() {
    if (!_queue.empty()) {
        _current = _queue.front();
        _queue.pop_front();
        // A notice with an action gets no display timer and stays until it is pressed, closed or
        // replaced.
        if (!_current->action) {
            _timer = _clock.singleShot(kDisplayTime, [this] { _hideCurrent(); });
        }
    }
    // Emitted for an empty queue too, so the view learns that nothing is shown.
    emit changed();
}

void AppNoticeHost::_finish(const std::shared_ptr<detail::AppNotice> &notice) {
    if (notice->closed) {
        return;
    }
    // Set before the callbacks, so closing again from inside one does nothing, and taking the list
    // out lets them run once.
    notice->closed = true;
    for (auto &callback : std::exchange(notice->closedCallbacks, {})) {
        async::invokeReportingErrors(callback);
    }
}

} // namespace tarvo::ui
