// The Qt engine through its C interface: loading the application library, running its entry,
// frames, and the messenger between host and application.

#include "tarvo/channel/method_channel.hpp"
#include "tarvo/engine/capi_messenger.hpp"
#include "tarvo/engine/qt_view.hpp"
#include "tarvo_engine.h"

#include "gui_test_support.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// Collects what is written to standard error (descriptor 2) while it lives.
class StderrCapture {
public:
    // Keeps a duplicate of the real descriptor for the way back. The flush comes before the
    // switch, so that text already buffered still goes to the real standard error and not into the
    // capture.
    StderrCapture() : _file(std::tmpfile()), _saved(dup(2)) {
        std::fflush(stderr);
        dup2(fileno(_file), 2);
    }
    ~StderrCapture() { restore(); }

    // Ends the capture before reading, so call it after the work under test: whatever is written
    // later goes to the real standard error. A second call returns the same text again.
    std::string text() {
        restore();
        std::string text;
        std::rewind(_file);
        // The character stays an int until it is checked, which keeps the byte 0xFF apart from
        // EOF.
        for (int c = std::fgetc(_file); c != EOF; c = std::fgetc(_file)) {
            text.push_back(static_cast<char>(c));
        }
        return text;
    }

private:
    // Runs from both text() and the destructor; setting the descriptor to -1 makes the second run
    // do nothing. The flush has to come first, or buffered text would miss the file.
    void restore() {
        if (_saved >= 0) {
            std::fflush(stderr);
            dup2(_saved, 2);
            close(_saved);
            _saved = -1;
        }
    }

    std::FILE* _file;
    int _saved;
};

using tarvo::test::waitUntil;

// Builds the C properties from C++ values. The pointers in them refer to the caller's strings and
// to the local argv, so they are good only until this function returns. The argument list has no
// closing null; its length travels in entrypoint_argc. A null entrypoint leaves the choice to the
// engine, which then looks for "tarvo_app_main".
TarvoEngineRef createEngine(const std::string& library, const std::vector<std::string>& arguments = {},
                            const char* entrypoint = nullptr) {
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    TarvoEngineProperties properties{};
    properties.struct_size = sizeof(properties);
    properties.assets_path = "/project/data/assets";
    properties.icu_data_path = "/project/data/icudtl.dat";
    properties.app_library_path = library.c_str();
    properties.entrypoint = entrypoint;
    properties.entrypoint_argc = static_cast<int>(argv.size());
    properties.entrypoint_argv = argv.data();
    return TarvoEngineCreate(&properties);
}

// Lets a unique_ptr close the view through the C interface. The tests that hold a controller
// destroy only that, while those that work with a bare engine call TarvoEngineDestroy themselves.
struct ControllerDeleter {
    void operator()(TarvoViewController* controller) const { TarvoViewControllerDestroy(controller); }
};
using Controller = std::unique_ptr<TarvoViewController, ControllerDeleter>;

// Gives null both when the engine cannot be created and when the view cannot, so callers check the
// result before using it. The size is in physical pixels: on a screen with ratio 2 the window
// becomes 235 by 390.
Controller startTestApp(const std::vector<std::string>& arguments = {}) {
    TarvoEngineRef engine = createEngine(TARVO_TEST_APP_PATH, arguments);
    return Controller(engine == nullptr ? nullptr : TarvoViewControllerCreate(470, 780, engine));
}

QQuickWindow* windowOf(const Controller& controller) {
    return tarvo::engine::quickWindow(TarvoViewControllerGetView(controller.get()));
}

// --- Loading the application library ---------------------------------------------------------

struct LoadFailure {
    const char* name;
    // A function, because the folder it builds on exists only once the test itself runs.
    std::function<std::string(const QTemporaryDir&)> library;  // path of the library to load
    // Null asks for the default entry.
    const char* entrypoint;
    // Only a part of the expected message; the rest may differ.
    const char* reason;
};

class EngineCreateFailure : public testing::TestWithParam<LoadFailure> {};

// Covers failures that show as soon as the engine is created, before any entry runs.
TEST_P(EngineCreateFailure, FailsWithTheLibraryPathAndTheReasonOnStandardError) {
    const QTemporaryDir folder;
    const std::string library = GetParam().library(folder);
    // Starts only after the library file has been prepared, so the capture holds the engine's
    // output and not that of the setup.
    StderrCapture capture;
    TarvoEngineRef engine = createEngine(library, {}, GetParam().entrypoint);
    const std::string error = capture.text();

    EXPECT_EQ(engine, nullptr);
    // On the expected path this passes null, which has to be harmless; if an engine was created
    // against expectation, it is released here.
    TarvoEngineDestroy(engine);
    EXPECT_NE(error.find("\"" + library + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Each case breaks loading in another way and expects its own reason. UnresolvedSymbol looks for
// the name of the undefined function itself, so the message has to carry the loader's detail, and
// NoNamedEntry uses a library that loads well but lacks the entry asked for. The last argument
// names the tests after the cases instead of numbering them.
INSTANTIATE_TEST_SUITE_P(
    Engine, EngineCreateFailure,
    testing::Values(
        LoadFailure{"MissingFile",
                    [](const QTemporaryDir& folder) { return folder.filePath("data/app.so").toStdString(); }, nullptr,
                    "the file does not exist"},
        LoadFailure{"NotALibrary",
                    [](const QTemporaryDir& folder) {
                        // The file closes when this function returns, so its text is written out
                        // before the engine tries to load it.
                        QFile file(folder.filePath("app.so"));
                        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                        file.write("this is a text file, not a shared library\n");
                        return file.fileName().toStdString();
                    },
                    nullptr, "it cannot be loaded"},
        LoadFailure{"Folder", [](const QTemporaryDir& folder) { return folder.path().toStdString(); }, nullptr,
                    "it is not a file"},
        LoadFailure{"NoEntry", [](const QTemporaryDir&) { return std::string(TARVO_TEST_APP_WITHOUT_ENTRY_PATH); },
                    nullptr, "it has no entry \"tarvo_app_main\""},
        LoadFailure{"UnresolvedSymbol",
                    [](const QTemporaryDir&) { return std::string(TARVO_TEST_APP_WITH_UNRESOLVED_SYMBOL_PATH); },
                    nullptr, "tarvo_test_function_nobody_defines"},
        LoadFailure{"NoNamedEntry", [](const QTemporaryDir&) { return std::string(TARVO_TEST_APP_PATH); },
                    "tarvo_other_main", "it has no entry \"tarvo_other_main\""}),
    [](const testing::TestParamInfo<LoadFailure>& param) { return std::string(param.param.name); });

TEST(Engine, RefusesPropertiesOfAnOlderLayout) {
    TarvoEngineProperties properties{};
    // One byte short of the current layout is enough to be refused; the library path is valid, so
    // it cannot be the cause.
    properties.struct_size = sizeof(properties) - 1;
    properties.app_library_path = TARVO_TEST_APP_PATH;
    StderrCapture capture;
    EXPECT_EQ(TarvoEngineCreate(&properties), nullptr);
    EXPECT_EQ(TarvoEngineCreate(nullptr), nullptr);
    EXPECT_NE(capture.text().find("engine properties"), std::string::npos);
}

// --- Running the entry -------------------------------------------------------------------------

struct StartFailure {
    const char* name;
    // A switch that the test application acts on in its entry.
    const char* argument;
    const char* reason;
};

class ViewControllerCreateFailure : public testing::TestWithParam<StartFailure> {};

// The library is the one that other tests load with success, so the failure comes from running its
// entry or loading its root view. A null controller alone would not tell these apart, which is why
// the reason is checked too.
TEST_P(ViewControllerCreateFailure, FailsWithTheLibraryPathAndTheReasonOnStandardError) {
    StderrCapture capture;
    const Controller controller = startTestApp({GetParam().argument});
    const std::string error = capture.text();

    EXPECT_EQ(controller, nullptr);
    // The path macro is a string literal that joins with the quotes on either side, so the message
    // has to show the path in quotes.
    EXPECT_NE(error.find("\"" TARVO_TEST_APP_PATH "\""), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// The cases follow the start in order: the entry returns failure, throws a standard exception
// whose text has to appear, throws something else, names no root view, or names one that does not
// load.
INSTANTIATE_TEST_SUITE_P(
    Engine, ViewControllerCreateFailure,
    testing::Values(StartFailure{"EntryFails", "--fail", "its entry \"tarvo_app_main\" reported failure"},
                    StartFailure{"EntryThrows", "--throw", "its entry \"tarvo_app_main\" threw: the entry broke"},
                    StartFailure{"EntryThrowsANonStandardException", "--throw-int",
                                 "threw: an exception that is not a std::exception"},
                    StartFailure{"NoRootView", "--no-root-view", "named no root view"},
                    StartFailure{"RootViewMissing", "--missing-root-view", "Missing.qml does not load"}),
    [](const testing::TestParamInfo<StartFailure>& param) { return std::string(param.param.name); });

// Uses arguments outside ASCII to show that they reach the entry as UTF-8, unchanged and in order.
TEST(Engine, RunsTheEntryWithItsArgumentsAndShowsItsRootViewAtTheLogicalSize) {
    const Controller controller = startTestApp({"first", "zweite Größe", "третий"});
    ASSERT_NE(controller, nullptr);

    QQuickWindow* window = windowOf(controller);
    ASSERT_NE(window, nullptr);
    const qreal ratio = window->screen()->devicePixelRatio();
    // The controller was asked for 470 by 780 physical pixels, while Qt measures windows in
    // logical ones, hence the division by the screen's ratio.
    EXPECT_EQ(window->size(), (QSizeF(470, 780) / ratio).toSize());
    // Starting the application must not show the window; that is left to the host.
    EXPECT_FALSE(window->isVisible());
    EXPECT_NE(TarvoViewGetNativeWindow(TarvoViewControllerGetView(controller.get())), nullptr);

    // value(0) gives null for an empty list, so a missing root fails the assertion below instead
    // of reading past the end.
    const QQuickItem* root = window->contentItem()->childItems().value(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->objectName(), "test-app-root");
    // The application joins its arguments with "|", so one comparison covers their number, order
    // and text.
    EXPECT_EQ(root->property("arguments").toString(), QString::fromUtf8("first|zweite Größe|третий"));
    EXPECT_EQ(root->property("assetsPath").toString(), "/project/data/assets");
}

// --- Frames ----------------------------------------------------------------------------------

void countFrame(void* count) {
    // The user pointer is the test's own counter, which has to live as long as the callback may
    // fire.
    ++*static_cast<int*>(count);
}

TEST(Engine, NextFrameCallbackFiresOnceAfterTheFirstFrameOfAHiddenView) {
    const Controller controller = startTestApp();
    ASSERT_NE(controller, nullptr);
    TarvoEngineRef engine = TarvoViewControllerGetEngine(controller.get());

    int frames = 0;
    TarvoEngineSetNextFrameCallback(engine, &countFrame, &frames);
    // Gives a callback that fires too early the chance to do so before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(frames, 0) << "no frame was drawn yet";

    // The window has not been shown, so this redraw alone has to bring about the first frame.
    TarvoViewControllerForceRedraw(controller.get());
    EXPECT_TRUE(waitUntil([&] { return frames > 0; }));

    // Once only: later frames do not call it again.
    windowOf(controller)->show();
    TarvoViewControllerForceRedraw(controller.get());
    int swapped = 0;
    // The signal can come from Qt's render thread. The queued connection moves the count to the
    // window's thread, where the test reads it, so a plain int is enough.
    QObject::connect(windowOf(controller), &QQuickWindow::frameSwapped, windowOf(controller), [&] { ++swapped; },
                     Qt::QueuedConnection);
    // Asks for a frame after the counter is connected, in case the earlier one was already
    // swapped.
    TarvoViewControllerForceRedraw(controller.get());
    EXPECT_TRUE(waitUntil([&] { return swapped > 0; }));
    // At least one more frame has reached the screen by now, so a callback that repeats would have
    // raised this above 1.
    EXPECT_EQ(frames, 1);
}

TEST(Engine, NextFrameCallbackOfAShownViewFiresAfterItsNextFrame) {
    const Controller controller = startTestApp();
    ASSERT_NE(controller, nullptr);
    QQuickWindow* window = windowOf(controller);
    window->show();
    // Until the window is exposed, Qt does not draw it on screen, and the test would be about a
    // first frame instead of a later one.
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));

    // The callback is a plain C function pointer and cannot capture, so everything it needs is
    // reached through this one object. The rendered count is atomic because it is raised on the
    // thread that renders.
    struct Frames {
        std::atomic<int> rendered{0};
        int renderedWhenRequested = 0;
        // Starts at -1 to mean "not called yet", as 0 would be a possible count.
        int renderedAtCallback = -1;
    } frames;
    // The direct connection counts at the moment of rendering; a queued one could lag behind the
    // callback and make the comparison meaningless.
    QObject::connect(window, &QQuickWindow::afterRendering, window, [&] { ++frames.rendered; }, Qt::DirectConnection);
    // Frames drawn before the request do not count. With 3 rendered by now, the callback has to
    // see at least 4.
    frames.renderedWhenRequested = frames.rendered;
    TarvoEngineSetNextFrameCallback(
        TarvoViewControllerGetEngine(controller.get()),
        [](void* user) {
            auto& f = *static_cast<Frames*>(user);
            f.renderedAtCallback = f.rendered;
        },
        &frames);
    TarvoViewControllerForceRedraw(controller.get());
    ASSERT_TRUE(waitUntil([&] { return frames.renderedAtCallback >= 0; }));
    EXPECT_GT(frames.renderedAtCallback, frames.renderedWhenRequested);
}

// The application queues work from its entry, before any frame exists. The work may run only after
// a frame, and a further redraw must not run it again.
TEST(Engine, WorkTheEntryQueuedRunsOnceAfterTheFirstFrame) {
    const Controller controller = startTestApp({"--after-frame"});
    ASSERT_NE(controller, nullptr);
    // The window behind the view is a QQuickView, which gives access to the QML engine. The
    // application keeps its count in that engine's "framedWork" property; a property not yet set
    // reads as 0.
    QQmlEngine* qml = static_cast<QQuickView*>(windowOf(controller))->engine();
    QCoreApplication::processEvents();
    EXPECT_EQ(qml->property("framedWork").toInt(), 0) << "no frame was drawn yet";

    TarvoViewControllerForceRedraw(controller.get());
    EXPECT_TRUE(waitUntil([&] { return qml->property("framedWork").toInt() > 0; }));
    TarvoViewControllerForceRedraw(controller.get());
    QCoreApplication::processEvents();
    EXPECT_EQ(qml->property("framedWork").toInt(), 1);
}

// The test asks for one redraw only and never shows the window, so the second piece of work has to
// get its frame without help from the host.
TEST(Engine, WorkQueuedAfterTheFirstFrameRunsWhileTheWindowIsHidden) {
    const Controller controller = startTestApp({"--after-frame-twice"});
    ASSERT_NE(controller, nullptr);
    QQmlEngine* qml = static_cast<QQuickView*>(windowOf(controller))->engine();
    TarvoViewControllerForceRedraw(controller.get());
    // At least 1 rather than exactly 1, because the second piece may already have run by the time
    // the condition is looked at.
    ASSERT_TRUE(waitUntil([&] { return qml->property("framedWork").toInt() >= 1; }));
    // More work queued while the window is hidden (minimised, or closed to the tray), which a
    // request to update alone never draws.
    EXPECT_TRUE(waitUntil([&] { return qml->property("framedWork").toInt() == 2; }));
}

// Counts the scene graphs the window throws away: an offscreen frame renders with a scene graph
// of its own, dropped once drawn.
struct DroppedSceneGraphs {
    explicit DroppedSceneGraphs(QQuickWindow& window) {
        // The signal may be sent from the render thread. The direct connection counts it right
        // there, without waiting for an event loop, and this is why the count is atomic.
        QObject::connect(&window, &QQuickWindow::sceneGraphInvalidated, &window, [this] { ++count; },
                         Qt::DirectConnection);
    }
    std::atomic<int> count{0};
};

// Counterpart to the hidden window: when the host shows the window right after the start, the
// queued work has to wait for the frame on screen and not trigger one of its own.
TEST(Engine, WorkQueuedBeforeAShownWindowIsDrawnWaitsForItsFrameOnScreen) {
    const Controller controller = startTestApp({"--after-frame"});
    ASSERT_NE(controller, nullptr);
    QQuickWindow* window = windowOf(controller);
    QQmlEngine* qml = static_cast<QQuickView*>(window)->engine();
    // Connected before the window is shown, so that a scene graph dropped at any point from then
    // on is counted.
    const DroppedSceneGraphs dropped(*window);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return qml->property("framedWork").toInt() == 1; }));
    // No frame was rendered offscreen and thrown away ahead of the window's own.
    EXPECT_EQ(dropped.count, 0);
}

// A window shown before its first frame waits for its exposure to draw it; the work queued for
// that frame still runs when the exposure never comes: the window is hidden or minimised first,
// or lies where no screen shows it.
struct UnexposedWindow {
    const char* name;
    std::function<void(QQuickWindow&)> show;    // before the entry's queued redraw runs
    std::function<void(QQuickWindow&)> after;   // after it ran, before any exposure
};

// GoogleTest finds this by the argument's type and prints the name in failure messages instead of
// the object's raw bytes.
void PrintTo(const UnexposedWindow& window, std::ostream* out) { *out << window.name; }

class EngineUnexposedWindow : public testing::TestWithParam<UnexposedWindow> {};

// Splits the start into two steps around the redraw that the entry queued. The window is shown,
// that redraw runs and finds it visible but not exposed, and only then does the second step take
// the chance of an exposure away or put it off.
TEST_P(EngineUnexposedWindow, WorkQueuedBeforeTheFirstFrameRuns) {
    const Controller controller = startTestApp({"--after-frame"});
    ASSERT_NE(controller, nullptr);
    QQuickWindow* window = windowOf(controller);
    QQmlEngine* qml = static_cast<QQuickView*>(window)->engine();
    GetParam().show(*window);
    // Only the entry's queued redraw runs here, not the window system's events.
    QCoreApplication::sendPostedEvents(window, QEvent::MetaCall);
    // Checks the setup: had the window been exposed already, the work could run by the ordinary
    // way and the test would prove nothing.
    ASSERT_FALSE(window->isExposed());
    GetParam().after(*window);
    // Here the window system's events are handled again, so whatever makes up for the missing
    // exposure has to happen during this wait.
    EXPECT_TRUE(waitUntil([&] { return qml->property("framedWork").toInt() == 1; }));
}

// OffScreen needs no second step: its position, far from the screen area, is set before the window
// is shown.
INSTANTIATE_TEST_SUITE_P(
    Engine, EngineUnexposedWindow,
    testing::Values(UnexposedWindow{"HiddenBeforeItsExposure", [](QQuickWindow& w) { w.show(); },
                                    [](QQuickWindow& w) { w.hide(); }},
                    UnexposedWindow{"HiddenAndShownAgain", [](QQuickWindow& w) { w.show(); },
                                    [](QQuickWindow& w) {
                                        // Both calls come without event handling between them, so
                                        // the window ends up visible again although its first
                                        // showing was cut short.
                                        w.hide();
                                        w.show();
                                    }},
                    UnexposedWindow{"MinimisedBeforeItsExposure", [](QQuickWindow& w) { w.show(); },
                                    [](QQuickWindow& w) { w.showMinimized(); }},
                    UnexposedWindow{"OffScreen",
                                    [](QQuickWindow& w) {
                                        w.setPosition(20000, 20000);
                                        w.show();
                                    },
                                    [](QQuickWindow&) {}}),
    [](const testing::TestParamInfo<UnexposedWindow>& param) { return std::string(param.param.name); });

// --- Messenger -------------------------------------------------------------------------------

struct HostSide {
    // What the application passed on to the host after it got the message on "test/echo".
    std::string seen;
    // The host's own answer, as the application reports having received it.
    std::string replySeen;
};

// The length is given, so the bytes need no terminator and may include NULs.
std::string text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// One "hello" sets off the whole round. The host sends it to "test/echo"; the application returns
// it as the reply and also sends it to "test/seen", where the host answers "ack"; the application
// then reports that answer on "test/reply-seen". Both directions are covered, each with a message
// and a reply.
TEST(Engine, MessengerCarriesMessagesAndRepliesBothWaysThroughTheCInterface) {
    const Controller controller = startTestApp();
    ASSERT_NE(controller, nullptr);
    TarvoMessengerRef messenger = TarvoEngineGetMessenger(TarvoViewControllerGetEngine(controller.get()));
    ASSERT_NE(messenger, nullptr);

    HostSide host;
    // The callbacks are lambdas without captures, as the C interface takes plain function
    // pointers; the HostSide object travels as the user pointer.
    TarvoMessengerSetCallback(
        messenger, "test/seen",
        [](TarvoMessengerRef m, const TarvoMessengerMessage* message, void* user) {
            static_cast<HostSide*>(user)->seen = text(message->message, message->message_size);
            const uint8_t ack[] = {'a', 'c', 'k'};
            TarvoMessengerSendResponse(m, message->response_handle, ack, sizeof ack);
        },
        &host);
    TarvoMessengerSetCallback(
        messenger, "test/reply-seen",
        [](TarvoMessengerRef m, const TarvoMessengerMessage* message, void* user) {
            static_cast<HostSide*>(user)->replySeen = text(message->message, message->message_size);
            // The report needs no answer, but the request is still completed, with an empty reply.
            TarvoMessengerSendResponse(m, message->response_handle, nullptr, 0);
        },
        &host);

    struct Reply {
        bool arrived = false;
        bool channelMissing = false;
        std::string bytes;
    };
    // Serves both sends; the user pointer decides which Reply is filled in.
    const auto record = [](const uint8_t* bytes, size_t size, bool missing, void* user) {
        auto& reply = *static_cast<Reply*>(user);
        // Null bytes are turned into an empty string here, because text() needs a pointer it can
        // read from.
        reply = {true, missing, bytes == nullptr ? std::string() : text(bytes, size)};
    };
    Reply echo;
    Reply nobody;
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(TarvoMessengerSendWithReply(messenger, "test/echo", hello, sizeof hello, record, &echo));
    // The send itself succeeds although no one listens on this channel; the absence is told
    // through the reply's missing flag.
    ASSERT_TRUE(TarvoMessengerSendWithReply(messenger, "test/nobody", hello, sizeof hello, record, &nobody));
    EXPECT_FALSE(echo.arrived) << "replies arrive on the event loop, not inside the send";

    // Waits for all three results, since the test relies on no order between them.
    EXPECT_TRUE(waitUntil([&] { return echo.arrived && nobody.arrived && !host.replySeen.empty(); }));
    EXPECT_FALSE(echo.channelMissing);
    EXPECT_EQ(echo.bytes, "hello");
    EXPECT_TRUE(nobody.channelMissing);
    EXPECT_EQ(host.seen, "hello");
    EXPECT_EQ(host.replySeen, "ack");

    // Takes the callbacks away while their user pointer is still good: host is destroyed before
    // the controller, and a message during shutdown would otherwise reach a dead object.
    TarvoMessengerSetCallback(messenger, "test/seen", nullptr, nullptr);
    TarvoMessengerSetCallback(messenger, "test/reply-seen", nullptr, nullptr);
}

// The engine shuts down before the application answered: the host's waiter fails as dropped, once,
// and nothing of the request stays behind (LeakSanitizer), however often the engine is re-created.
TEST(Engine, RequestTheEngineDropsFailsItsWaiter) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TarvoEngineRef engine = createEngine(TARVO_TEST_APP_PATH);
        ASSERT_NE(engine, nullptr);
        // A list, so that being told twice would show as well as not being told.
        std::vector<tarvo::channel::MethodResult> results;
        {
            // Stays alive past the engine's destruction, because the waiter is called only while
            // events are handled afterwards.
            tarvo::engine::CApiMessenger host(TarvoEngineGetMessenger(engine));
            tarvo::channel::MethodChannel channel(host, "test/echo");
            channel.invokeMethod("hello", {}, [&results](const tarvo::channel::MethodResult& result) {
                results.push_back(result);
            });
            // No events were handled since the request was sent, so it is still unanswered when
            // the engine goes.
            EXPECT_TRUE(TarvoEngineDestroy(engine));
            EXPECT_TRUE(waitUntil([&] { return !results.empty(); }));
        }
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].kind(), tarvo::channel::MethodResult::Kind::error);
        EXPECT_EQ(results[0].error().code, tarvo::channel::kReplyDroppedCode);
    }
}

// Work done on another thread gets back through a task that the engine runs on its own thread; a
// task still waiting as the engine goes is called there too, told it was dropped.
TEST(Engine, TasksPostedFromOtherThreadsRunOnTheEngineThreadOrAreToldTheyWereDropped) {
    TarvoEngineRef engine = createEngine(TARVO_TEST_APP_PATH);
    ASSERT_NE(engine, nullptr);
    using Call = std::pair<std::thread::id, bool>;
    // The lock is needed because the test must also cope with a task that wrongly runs on another
    // thread, which is just what the recorded thread ids are there to show.
    struct Calls {
        std::mutex lock;
        std::vector<Call> seen;
    } calls;
    // Notes the thread it runs on and whether it was dropped, which together identify each of the
    // two expected calls.
    const TarvoTask record = [](void* data, bool dropped) {
        auto& c = *static_cast<Calls*>(data);
        const std::lock_guard<std::mutex> hold(c.lock);
        c.seen.emplace_back(std::this_thread::get_id(), dropped);
    };
    // The join means that the task has been posted, and the posting thread has ended, by the time
    // this returns.
    const auto postFromAnotherThread = [&] {
        std::thread([&] { EXPECT_TRUE(TarvoMessengerPostTask(TarvoEngineGetMessenger(engine), record, &calls)); })
            .join();
    };

    postFromAnotherThread();
    EXPECT_TRUE(waitUntil([&] {
        const std::lock_guard<std::mutex> hold(calls.lock);
        return !calls.seen.empty();
    }));
    // No events are handled between this post and the destruction, so the task is still waiting
    // when the engine goes.
    postFromAnotherThread();
    EXPECT_TRUE(TarvoEngineDestroy(engine));

    // Both calls have to come on the test's own thread: the first as an ordinary run, the second
    // marked as dropped.
    EXPECT_EQ(calls.seen, (std::vector<Call>{{std::this_thread::get_id(), false}, {std::this_thread::get_id(), true}}));
}

// Asking again with the same name gives the same registrar, another name gives another one, and
// all of them lead to the engine's single messenger.
TEST(Engine, PluginRegistrarsAreKeptByNameAndGiveTheHostMessenger) {
    TarvoEngineRef engine = createEngine(TARVO_TEST_APP_PATH);
    ASSERT_NE(engine, nullptr);
    TarvoPluginRegistrarRef storage = TarvoEngineGetPluginRegistrar(engine, "SecureStoragePlugin");
    TarvoPluginRegistrarRef launcher = TarvoEngineGetPluginRegistrar(engine, "UrlLauncherPlugin");
    EXPECT_NE(storage, nullptr);
    EXPECT_NE(storage, launcher);
    EXPECT_EQ(TarvoEngineGetPluginRegistrar(engine, "SecureStoragePlugin"), storage);
    EXPECT_EQ(TarvoPluginRegistrarGetMessenger(storage), TarvoEngineGetMessenger(engine));
    EXPECT_EQ(TarvoPluginRegistrarGetMessenger(launcher), TarvoEngineGetMessenger(engine));
    EXPECT_TRUE(TarvoEngineDestroy(engine));
}

// --- System ----------------------------------------------------------------------------------

TEST(Engine, MonitorDpiFollowsTheScreenScaleAndIs96ForAnUnknownMonitor) {
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    // When a scale factor is set for the run, it has to have taken effect; otherwise the
    // expectation below would pass at ratio 1 without testing any scaling.
    if (const QByteArray factor = qgetenv("QT_SCALE_FACTOR"); !factor.isEmpty()) {
        EXPECT_EQ(primary->devicePixelRatio(), factor.toDouble()) << "the scale factor did not apply";
    }
    // 96 DPI stands for ratio 1, so a ratio of 1.5 gives 144. A null monitor is expected to mean
    // the primary screen.
    const auto expected = static_cast<unsigned int>(std::lround(96 * primary->devicePixelRatio()));
    EXPECT_EQ(TarvoGetDpiForMonitor(nullptr), expected);
    EXPECT_EQ(TarvoGetDpiForMonitor(primary), expected);
    // Its address belongs to no screen, so the answer has to be the plain 96, whatever the scale.
    int notAScreen = 0;
    EXPECT_EQ(TarvoGetDpiForMonitor(&notAScreen), 96u);
}

}  // namespace

// Qt's windows and screens need a QGuiApplication, which GoogleTest's stock main does not create,
// so the run goes through the shared GUI helper.
int main(int argc, char** argv) {
    return tarvo::test::runGuiTests(argc, argv);
}
