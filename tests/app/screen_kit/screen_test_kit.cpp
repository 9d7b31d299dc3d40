/*
 * Loads a host scene into a real window, puts views into it and drives them with synthetic mouse
 * and key events. Items are looked up by `objectName` in the visual tree, and their scene
 * rectangle gives the point to press. Everything that waits ends up in `waitFor`, which spins the
 * event loop; `waitForFrame` builds on it to tie each action to a newly rendered scene. The host
 * scene has to load in the constructor before a view can be shown. Beside the window stand a
 * scripted URL launcher and a sign-in that goes through the real control client.
 */
#include "screen_test_kit.hpp"

#include "main/screens/screens_module.hpp"
#include "ui/screen_controller.hpp"

#include "base/async/future.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QQuickItem>
#include <QTest>

#include <QCoro/QCoroTask>

#include <atomic>
#include <cstdio>
#include <memory>

namespace tarvo::testing {
namespace {

// The walk up the parents is needed for the opacity: an item reports only its own, so a child at
// 1.0 under a parent at 0.0 would pass as visible. A null item counts as visible, so callers check
// for null first.
bool effectivelyVisible(const QQuickItem *item) {
    for (; item != nullptr; item = item->parentItem()) {
        if (!item->isVisible() || item->opacity() <= 0.0) {
            return false;
        }
    }
    return true;
}

} // namespace

ScreenWindow::ScreenWindow(ScreenServices &services, QSize size)
    : _services(services), _view(std::make_unique<QQuickView>(&_engine, nullptr)) {
    // The module has to be registered and the initial properties set before `setSource`, which
    // creates the root object at once and needs both.
    app::registerScreensModule(_engine);
    _view->setResizeMode(QQuickView::SizeRootObjectToView);
    _view->setInitialProperties({
        {QStringLiteral("navigator"), QVariant::fromValue(&services.navigator)},
        {QStringLiteral("modals"), QVariant::fromValue(&services.modals)},
        {QStringLiteral("notices"), QVariant::fromValue(&services.notices)},
    });
    _view->setSource(QUrl(QStringLiteral("qrc:/tarvo/testing/ScreenHost.qml")));
    // A host that fails to load is only printed here; `_host` then stays null and every later
    // `show` answers false.
    if (_view->status() != QQuickView::Ready) {
        std::fprintf(stderr, "the screen host does not load: %s\n", qPrintable(_view->errors().value(0).toString()));
    }
    _host = _view->rootObject();
    _view->resize(size);
    _view->show();
    // Shortcuts (the back action's Escape) reach only the active window.
    _view->requestActivate();
    if (!QTest::qWaitForWindowActive(_view.get())) {
        std::fprintf(stderr, "the screen window did not become active: key presses will not reach it\n");
    }
}

ScreenWindow::~ScreenWindow() {
    // The views go before the controllers they read, which the test owns.
    _view.reset();
}

bool ScreenWindow::show(QObject *controller) {
    return show(ui::viewOf(controller), {{QStringLiteral("controller"), QVariant::fromValue(controller)}}, true);
}

// False when the host is missing, when the view does not load, or when no frame arrives within the
// limit.
bool ScreenWindow::show(const QUrl &view, const QVariantMap &properties, bool fill) {
    if (_host == nullptr) {
        return false;
    }
    // Functions written in QML take and return QVariant, hence the types here. If the call itself
    // fails, `ready` stays invalid and reads as false.
    QVariant ready;
    QMetaObject::invokeMethod(_host, "showView", Q_RETURN_ARG(QVariant, ready), Q_ARG(QVariant, view),
                              Q_ARG(QVariant, properties), Q_ARG(QVariant, fill));
    if (!ready.toBool()) {
        std::fprintf(stderr, "the view %s does not load\n", qPrintable(view.toString()));
        return false;
    }
    return waitForFrame();
}

// The file is closed as `view` goes out of scope, so the text is on disk before the caller loads
// the URL. An empty text counts as a failure. `folder` deletes its files with itself and has to
// outlive the view.
QUrl writeViewFile(const QTemporaryDir &folder, const QString &name, const char *text) {
    QFile view(folder.filePath(name));
    if (!view.open(QIODevice::WriteOnly) || view.write(text) <= 0) {
        return {};
    }
    return QUrl::fromLocalFile(view.fileName());
}

// The page makes itself the parent of the button, which is then deleted along with it; pass a
// button created with `new`.
ui::PageController *ScreenWindow::pushDemoPage(QObject *telegramButton) {
    auto *page = new DemoPage(&_services.language, _services.navigator, telegramButton);
    _services.navigator.push(page, QUrl(QStringLiteral("qrc:/tarvo/testing/DemoSecondaryPage.qml")));
    waitForFrame();
    return page;
}

void ScreenWindow::resize(QSize size) {
    _view->resize(size);
    // The window takes the new size at once; its root item follows only when the window system
    // has answered, which can take a while on a busy machine.
    waitFor([this, size] {
        // Both sizes are compared, because the window's own size alone would already match right
        // after the call.
        const QQuickItem *root = _view->rootObject();
        return _view->size() == size && root != nullptr && root->size() == QSizeF(size);
    });
    waitForFrame();
}

// Prefers a visible item: if a hidden page and the current one use the same key, the current one's
// item is returned. Without a visible match the first in tree order is returned, so a non-null
// result does not prove that the item can be seen.
QQuickItem *ScreenWindow::find(const QString &key) const {
    const auto all = findAll(key);
    for (QQuickItem *item : all) {
        if (effectivelyVisible(item)) {
            return item;
        }
    }
    return all.empty() ? nullptr : all.front();
}

// Walks depth first, parents before children, through the visual children and not the QObject
// children. Starting at the window's content item takes in all layers, not just the view.
std::vector<QQuickItem *> ScreenWindow::findAll(const QString &key) const {
    std::vector<QQuickItem *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == key) {
            found.push_back(item);
        }
        for (QQuickItem *child : item->childItems()) {
            walk(child);
        }
    };
    walk(_view->contentItem());
    return found;
}

bool ScreenWindow::shown(const QString &key) const {
    const QQuickItem *item = find(key);
    return item != nullptr && effectivelyVisible(item);
}

// An item without a "text" property gives an empty string, which keeps it apart from a missing
// item.
QString ScreenWindow::textOf(const QString &key) const {
    const QQuickItem *item = find(key);
    return item == nullptr ? QStringLiteral("<missing>") : item->property("text").toString();
}

// An item of 100 by 40 placed at (20, 10) in the window gives that rectangle, with its centre at
// (70, 30). A missing item gives an empty rectangle.
QRectF ScreenWindow::rectOf(const QString &key) const {
    const QQuickItem *item = find(key);
    return item == nullptr ? QRectF() : item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The frame is awaited first so that pending layout changes are in the rectangle. The press goes
// to the point, not to the item: whatever lies on top there receives it.
bool ScreenWindow::click(const QString &key, Qt::MouseButton button) {
    waitForFrame();
    if (!shown(key)) {
        return false;
    }
    return clickAt(rectOf(key).center(), button);
}

// The answer tells whether a frame followed, not whether anything reacted to the press.
bool ScreenWindow::clickAt(QPointF point, Qt::MouseButton button) {
    QTest::mouseClick(_view.get(), button, Qt::NoModifier, point.toPoint());
    return waitForFrame();
}

void ScreenWindow::mouseBack() { clickAt(QPointF(_view->width() / 2.0, _view->height() / 2.0), Qt::BackButton); }

void ScreenWindow::pressKey(Qt::Key key) {
    waitForFrame();
    QTest::keyClick(_view.get(), key);
    waitForFrame();
}

void ScreenWindow::type(const QString &text) {
    waitForFrame();
    // One key event per character, as a keyboard types them.
    for (const QChar character : text) {
        // The character travels as the event's text while the key code stays unknown, so this
        // suits text input; for keys such as Escape use `pressKey`.
        QTest::sendKeyEvent(QTest::KeyAction::Click, _view.get(), Qt::Key_unknown, character, Qt::NoModifier);
    }
    waitForFrame();
}

bool ScreenWindow::waitForFrame() {
    // Only a frame whose scene was synchronised after this call shows what the caller changed: a
    // render thread may be swapping one whose scene it took before. Both signals come from the
    // thread that renders, which may still be in one as this call returns: they share what they set.
    struct Seen {
        std::atomic<bool> synchronised = false;
        std::atomic<bool> swapped = false;
    };
    // Held by both connections as well as by this function, so a signal still running on the
    // render thread after the disconnect writes to live memory.
    const auto seen = std::make_shared<Seen>();
    const auto syncing = QObject::connect(
        _view.get(), &QQuickWindow::beforeSynchronizing, _view.get(), [seen] { seen->synchronised = true; },
        Qt::DirectConnection);
    // Takes over the first flag instead of simply setting true. A swap before the synchronisation
    // stores false and is ignored; the next swap after it stores true and ends the wait. The
    // direct connection runs this on the signalling thread, in the order of the signals.
    const auto swapping = QObject::connect(
        _view.get(), &QQuickWindow::frameSwapped, _view.get(),
        [seen] { seen->swapped = seen->synchronised.load(); }, Qt::DirectConnection);
    // An idle window renders nothing by itself; without this request the wait could run to its
    // limit.
    _view->update();
    const bool rendered = waitFor([&seen] { return seen->swapped.load(); });
    QObject::disconnect(syncing);
    QObject::disconnect(swapping);
    return rendered;
}

bool ScreenWindow::waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    // The condition is tested before the deadline, so one that holds already returns true without
    // handling any event, even with a limit of zero.
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

QImage ScreenWindow::grab() {
    waitForFrame();
    return _view->grabWindow();
}

FakeUrlLauncher::FakeUrlLauncher() : _host(_pair.host(), "tarvo/url_launcher"), _client(_pair.app()) {
    // A call without a string under "url" is recorded as an empty link, so `_calls` keeps one
    // entry per call.
    _host.setMethodCallHandler([this](const channel::MethodCall &call, std::shared_ptr<channel::MethodResponder> responder) {
        const channel::Value *url = call.arguments.find("url");
        const std::string *text = url != nullptr ? url->getIf<std::string>() : nullptr;
        const QString link = text != nullptr ? QString::fromStdString(*text) : QString();
        _calls.push_back(link);
        if (_held) {
            // Keeping the responder is what leaves the call open until `release`.
            _waiting.emplace_back(link, std::move(responder));
        } else {
            _reply(link, *responder);
        }
    });
}

void FakeUrlLauncher::release() {
    _held = false;
    // The list is moved out and the hold lifted before any reply, so a call that a reply sets off
    // is answered directly and does not change the list being walked. Answers are looked up only
    // now, so one set during the hold still counts.
    auto waiting = std::move(_waiting);
    _waiting.clear();
    for (auto &[link, responder] : waiting) {
        _reply(link, *responder);
    }
}

void FakeUrlLauncher::_reply(const QString &url, channel::MethodResponder &responder) const {
    const auto found = _answers.find(url);
    const Answer answer = found == _answers.end() ? Answer::refused : found->second;
    if (answer == Answer::error) {
        responder.error("launch_failed", "The handler could not be started.");
    } else {
        // A refusal is a successful call with the value false; only `Answer::error` reaches the
        // client as a channel error.
        responder.success(channel::Value(answer == Answer::opened));
    }
}

SignedInSession signInDemoAccount(const QString &baseUrl) {
    return signInAccount(baseUrl, QStringLiteral("demo"), QStringLiteral("demo-member-pass"));
}

// The order is fixed by what each call needs: the login gives the access token, the registration
// uses it to get the device token, and the binding takes both. An error in any step leaves through
// `awaitTask`, and no session is returned.
SignedInSession signInAccount(const QString &baseUrl, const QString &username, const QString &password) {
    auto client = control::ControlApiClient::fromString(baseUrl);
    const auto login = awaitTask(client->login(username, password));
    control::ControlDeviceRegistration registration;
    registration.clientIdentifier = QStringLiteral("screen-test-kit");
    registration.name = QStringLiteral("Screen test PC");
    registration.platform = QStringLiteral("windows");
    registration.systemVersion = QStringLiteral("Windows 11");
    registration.appVersion = QStringLiteral("1.5.3");
    registration.model = QStringLiteral("Desktop");
    const auto device = awaitTask(client->registerDevice(login.accessToken, registration));
    awaitTask(client->bindDeviceSession(login.accessToken, device.deviceToken));
    const auto user = awaitTask(client->me(login.accessToken));

    SignedInSession signedIn;
    // The callback shares this counter through its own pointer, so logouts are still counted after
    // the result has been moved or copied to the caller.
    auto logouts = signedIn.logouts;
    signedIn.session = {
        .takeRequestedConnection = [] { return std::optional<control::ControlConnectionRequest>(); },
        .client = client,
        .credentialStore = nullptr,
        .user = user,
        .accessToken = login.accessToken,
        .deviceToken = device.deviceToken,
        .logout = [logouts]() -> QCoro::Task<void> {
            ++*logouts;
            co_return;
        },
        .refreshAccount = [client, token = login.accessToken]() -> QCoro::Task<control::ControlUser> {
            co_return co_await client->me(token);
        },
    };
    return signedIn;
}

} // namespace tarvo::testing
