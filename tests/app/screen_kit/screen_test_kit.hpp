#pragma once
// The screen test kit: screens and their controllers in a real window under Xvfb.
//
// How to use it
// - Register the test program with `tarvo_add_screen_test(name SOURCES ... LIBS ...)` (CMake): it
//   links this kit and its main (one QGuiApplication, Material style) and runs the program under
//   `xvfb-run`; without Xvfb the test is skipped (exit 77). Controllers alone are tested in the same
//   programs without a window.
// - `ScreenServices` holds what controllers are handed: a FakeClock, the language and version
//   scopes, the page navigator, the modal presenter and the notices. Build a controller with them,
//   give it inputs through `setInputs`; the input builders of screen_inputs.hpp (`HomeCalls`,
//   `FrameCalls`) build them and record every callback the screen calls.
// - `FramedHome` is the home screen inside the main window's frame, both built with the services.
// - `ScreenWindow window(services)` shows a view over the same layers as the main window (pages,
//   modal sheets and dialogs, notices): `window.show(controller)` loads the view its class names
//   (Q_CLASSINFO "view") with the controller as its required `controller`; `window.show(url, props)`
//   loads any view file. `pushDemoPage()` pushes a page in the page frame (SecondaryPage), optionally
//   with the Telegram button.
// - Find items by view key (`objectName`), never by text: `find`, `shown`, `textOf`. Press them
//   with real mouse events at their centre: `click(key)`; `pressKey(Qt::Key_Escape)`, `type(text)`,
//   `mouseBack()`. Every action waits for a rendered frame first; `waitFor(condition)` spins until
//   a state holds (never a fixed sleep). `grab()` gives the window's frame. Animations advance
//   16 ms per rendered frame (a fixed step), so a test counts animation time in frames.
// - `FakeUrlLauncher` answers the URL-launcher channel on a local messenger pair: opened, refused or
//   an error per URL, each call recorded; hand `client()` to the controller under test.
// - `signInDemoAccount(server.url())` signs the demo member in to a running dev control server
//   (DevControlServerProcess without TLS; give it `--seed` data of the test's own), registers this device and gives a real `ControlSession`; its
//   `logout` calls are counted in `SignedInSession::logouts`; `awaitTask` waits for a call of its
//   client.

#include "main/app_version_scope.hpp"
#include "screen_inputs.hpp"
#include "qt_app_fixture.hpp"

#include "services/control/control_session.hpp"
#include "main/screens/frame/compact_layout.hpp"
#include "main/screens/home/home_page.hpp"
#include "tarvo/channel/method_channel.hpp"
#include "base/testing/fake_clock.hpp"
#include "ui/app_notice.hpp"
#include "ui/language_scope.hpp"
#include "ui/modal_presenter.hpp"
#include "ui/page_navigator.hpp"
#include "ui/screen_controller.hpp"
#include "ui/url_launcher_client.hpp"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tarvo::testing {

// What screen controllers are handed, as the root view hands it to them.
struct ScreenServices {
    FakeClock clock;
    ui::LanguageScope language{ui::AppLanguage::english};
    app::AppVersionScope version{QStringLiteral("1.5.3"), true};
    ui::PageNavigator navigator;
    ui::ModalPresenter modals;
    ui::AppNoticeHost notices{clock};
};

// The controller of the kit's demo page: a page with an optional Telegram button.
class DemoPage : public ui::PageController {
    Q_OBJECT
    Q_PROPERTY(QObject *telegram READ telegram CONSTANT)

public:
    DemoPage(const ui::LanguageScope *language, ui::PageNavigator &navigator, QObject *telegram)
        : ui::PageController(language, navigator), _telegram(telegram) {
        if (telegram != nullptr) {
            telegram->setParent(this);
        }
    }
    [[nodiscard]] QObject *telegram() const { return _telegram; }

private:
    QObject *_telegram;
};

// The home screen as the content of the main window's frame, as the shell shows it.
struct FramedHome {
    explicit FramedHome(ScreenServices &services)
        : home({.language = &services.language, .modals = &services.modals}),
          frame({.language = &services.language,
                 .version = &services.version,
                 .navigator = &services.navigator,
                 .modals = &services.modals}) {}

    // Hands both their inputs; the frame's content is the home screen.
    void setInputs(const HomeCalls &homeCalls, FrameCalls frameCalls) {
        home.setInputs(homeCalls.inputs());
        frameCalls.content = &home;
        frame.setInputs(frameCalls.inputs());
    }

    app::HomePage home;
    app::CompactLayout frame;
};

// A real window that shows one view above which pages, modal views and notices appear.
class ScreenWindow {
public:
    explicit ScreenWindow(ScreenServices &services, QSize size = {470, 780});
    ~ScreenWindow();

    // Shows the view of `controller` (its class's "view"); false with the error printed when it
    // does not load.
    bool show(QObject *controller);
    // Any view file; a small view keeps its own size unless `fill`.
    bool show(const QUrl &view, const QVariantMap &properties, bool fill = false);
    void resize(QSize size);
    // Pushes the kit's demo page (qrc:/tarvo/testing/DemoSecondaryPage.qml) with its own controller,
    // and the Telegram button when one is given; answers the page's controller.
    ui::PageController *pushDemoPage(QObject *telegramButton = nullptr);

    [[nodiscard]] QQuickView &view() { return *_view; }
    [[nodiscard]] QQmlEngine &engine() { return _engine; }
    // The item whose children are the window's layers: the view, the pages, the modal views and the
    // notices.
    [[nodiscard]] QQuickItem *layers() const {
        return qvariant_cast<QQuickItem *>(_view->rootObject()->property("contentItem"));
    }
    // The first item with the view key, visible or not; null when there is none.
    [[nodiscard]] QQuickItem *find(const QString &key) const;
    [[nodiscard]] std::vector<QQuickItem *> findAll(const QString &key) const;
    // The item exists and it and all its ancestors are visible.
    [[nodiscard]] bool shown(const QString &key) const;
    // The item's "text"; "<missing>" without the item.
    [[nodiscard]] QString textOf(const QString &key) const;
    // The item's rectangle in window coordinates.
    [[nodiscard]] QRectF rectOf(const QString &key) const;

    // A real mouse press and release at the centre of the shown item; false when it is not shown.
    bool click(const QString &key, Qt::MouseButton button = Qt::LeftButton);
    bool clickAt(QPointF point, Qt::MouseButton button = Qt::LeftButton);
    // The mouse's back button, over the middle of the window.
    void mouseBack();
    void pressKey(Qt::Key key);
    void type(const QString &text);

    // Waits until a new frame has been rendered.
    bool waitForFrame();
    // Spins the event loop until `condition` holds (30 s at most: the limit only bounds a failing
    // wait on a busy machine); answers whether it does.
    bool waitFor(const std::function<bool()> &condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
    [[nodiscard]] QImage grab();

private:
    ScreenServices &_services;
    QQmlEngine _engine;
    std::unique_ptr<QQuickView> _view;
    QObject *_host = nullptr;
};

// The host's side of the URL-launcher channel: each URL is opened, refused or answered with an
// error, and every call is recorded in order.
class FakeUrlLauncher {
public:
    enum class Answer { opened, refused, error };

    FakeUrlLauncher();

    // URLs without an answer are refused.
    void answer(const QString &url, Answer answer) { _answers[url] = answer; }
    // While held, calls are recorded but answered only by `release`.
    void hold() { _held = true; }
    void release();
    [[nodiscard]] const std::vector<QString> &calls() const { return _calls; }
    [[nodiscard]] ui::UrlLauncherClient &client() { return _client; }

private:
    channel::LocalMessengerPair _pair;
    channel::MethodChannel _host;
    ui::UrlLauncherClient _client;
    void _reply(const QString &url, channel::MethodResponder &responder) const;

    std::map<QString, Answer> _answers;
    std::vector<QString> _calls;
    bool _held = false;
    std::vector<std::pair<QString, std::shared_ptr<channel::MethodResponder>>> _waiting;
};

// Writes `text` as the view file `name` in `folder`, for ScreenWindow::show; its URL, or an empty
// one when it cannot be written.
QUrl writeViewFile(const QTemporaryDir &folder, const QString &name, const char *text);

// Runs the event loop until `task` ends (a call of the control client); its value or its error.
template <typename T>
T awaitTask(QCoro::Task<T> task) {
    struct Wait : QtAppTest {
        using QtAppTest::await;
    };
    return Wait::await(std::move(task));
}

// A signed-in session of the demo member against a running dev control server.
struct SignedInSession {
    control::ControlSession session;
    std::shared_ptr<int> logouts = std::make_shared<int>(0);
};

// Signs "demo" in at `baseUrl` (a dev control server speaking plain HTTP on 127.0.0.1), registers
// this device and binds it, and gives the session (without a credential store). Throws when the
// server refuses.
SignedInSession signInDemoAccount(const QString &baseUrl);
// The same for any account of the server's seed. Over HTTPS the client trusts the certificate
// that TARVO_DEV_CA_FILE names.
SignedInSession signInAccount(const QString &baseUrl, const QString &username, const QString &password);

} // namespace tarvo::testing
