#pragma once

#include "base/time/clock.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo::ui {

// The tone of a notice: it fixes the icon at its start, drawn in the tone's colour (info light blue,
// success green, danger red).
enum class AppNoticeTone { info, success, danger };

[[nodiscard]] QString appNoticeToneName(AppNoticeTone tone);

// The labelled button of a notice that stays until it is closed.
struct AppNoticeAction {
    QString label;
    std::function<void()> onPressed;
};

class AppNoticeHost;

namespace detail {
struct AppNotice;
}

// What the caller of showAppNotice keeps: it may close the notice and be told when it has gone.
class AppNoticeController {
public:
    // Hides the notice when it is shown (animated) and drops it when it still waits in the queue.
    void close() const;
    [[nodiscard]] bool isClosed() const;
    // Runs once the notice has gone (at once when it already has).
    void onClosed(std::function<void()> callback) const;

private:
    friend class AppNoticeHost;
    AppNoticeController(QPointer<AppNoticeHost> host, std::shared_ptr<detail::AppNotice> notice);

    QPointer<AppNoticeHost> _host;
    std::shared_ptr<detail::AppNotice> _notice;
};

// The in-app notices floating above the content: one shown at a time, the others queued. A notice
// without an action first hides the one now shown, is shown with a close icon for the display time
// and may be swiped away; a notice with an action removes every other one at once and stays until
// it is closed by code or by its action. The view shows what this host exposes and reports the
// user's gestures back.
class AppNoticeHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool leaving READ leaving NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    Q_PROPERTY(QUrl toneIcon READ toneIcon NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(bool dismissible READ dismissible NOTIFY changed)
    Q_PROPERTY(int hideAnimationMs READ hideAnimationMs CONSTANT)

public:
    static constexpr Duration kDisplayTime = std::chrono::seconds(4);
    static constexpr Duration kHideAnimation = std::chrono::milliseconds(250);

    explicit AppNoticeHost(Clock &clock, QObject *parent = nullptr);
    ~AppNoticeHost() override;

    AppNoticeController showAppNotice(QString text, std::optional<AppNoticeAction> action = std::nullopt,
                                      AppNoticeTone tone = AppNoticeTone::info);

    [[nodiscard]] bool shown() const { return _current != nullptr; }
    [[nodiscard]] bool leaving() const { return _leaving; }
    [[nodiscard]] QString text() const;
    [[nodiscard]] QString tone() const;
    [[nodiscard]] QUrl toneIcon() const;
    [[nodiscard]] QString actionLabel() const;
    [[nodiscard]] bool dismissible() const;
    [[nodiscard]] int hideAnimationMs() const;
    [[nodiscard]] std::size_t queued() const { return _queue.size(); }

    // The close icon was pressed.
    Q_INVOKABLE void closePressed();
    // The action button was pressed: runs the action, then hides the notice.
    Q_INVOKABLE void actionPressed();
    // A horizontal drag of the notice ended after `distance` pixels on a notice `width` wide; far
    // enough, it takes a dismissible notice away at once. Answers whether it did.
    Q_INVOKABLE bool dragReleased(qreal distance, qreal width);

signals:
    void changed();

private:
    friend class AppNoticeController;

    void _close(const std::shared_ptr<detail::AppNotice> &notice);
    void _hideCurrent();
    void _removeCurrent();
    void _presentNext();
    static void _finish(const std::shared_ptr<detail::AppNotice> &notice);

    Clock &_clock;
    std::shared_ptr<detail::AppNotice> _current;
    bool _leaving = false;
    std::deque<std::shared_ptr<detail::AppNotice>> _queue;
    std::unique_ptr<Timer> _timer;
};

} // namespace tarvo::ui
