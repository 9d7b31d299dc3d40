// The engine's C interface: creation, messenger, plug-in registrars, frames and the view.

#include "engine_state.hpp"

#include "tarvo/engine/qt_view.hpp"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <exception>
#include <utility>

namespace tarvo::engine {
namespace {

// A null path becomes a null QString. For the library path, AppLibrary::open then reports that the
// file does not exist.
QString pathText(const char* path) {
    return path == nullptr ? QString() : QString::fromUtf8(path);
}

}  // namespace

void reportFailure(const QString& text) {
    std::fprintf(stderr, "tarvo engine: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

// Rethrows the current exception to sort it by type. With no exception being handled, the bare
// throw would end the process through std::terminate.
QString currentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an exception that is not a std::exception");
    }
}

void ensureApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    // QGuiApplication keeps references to argc and argv for its whole life, so they are static
    // rather than locals of this call.
    static int argc = 1;
    static char name[] = "Tarvo";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);  // lives as long as the process
}

}  // namespace tarvo::engine

// Members are initialised in the order the struct declares them, whatever the order here. `_tasks`
// must come before `messengers`, and `_hostMessenger` before `_plugins`, since each is used to
// build the next.
TarvoEngine::TarvoEngine(std::unique_ptr<tarvo::engine::AppLibrary> appLibrary, QString assets,
                         std::vector<std::string> args)
    : library(std::move(appLibrary)),
      assetsPath(std::move(assets)),
      arguments(std::move(args)),
      messengers(_tasks.poster()),
      _hostMessenger(messengers.host(), _tasks.poster()),
      _plugins(_hostMessenger.handle()) {}

TarvoEngine::~TarvoEngine() = default;

TarvoMessengerRef TarvoEngine::hostMessenger() const {
    return _hostMessenger.handle();
}

TarvoPluginRegistrar& TarvoEngine::registrar(const std::string& pluginName) {
    return _plugins.registrar(pluginName);
}

// There is one slot, so a new callback replaces one still pending, and null clears it. If 5 frames
// are drawn when it is set, frameDrawn(5) leaves it waiting and frameDrawn(6) calls it.
void TarvoEngine::setNextFrameCallback(void (*callback)(void*), void* userData) {
    _nextFrame = callback;
    _nextFrameUserData = userData;
    _nextFrameAfter = _framesDrawn;
}

void TarvoEngine::afterNextFrame(std::function<void()> work) {
    _frameWork.push_back({_framesDrawn, std::move(work)});
}

void TarvoEngine::frameDrawn(std::uint64_t frame) {
    if (frame > _nextFrameAfter) {  // else drawn before the callback was set
        // The slot is emptied before the call, so the callback fires once and may itself set a new
        // one without losing it.
        const auto callback = std::exchange(_nextFrame, nullptr);
        const auto userData = std::exchange(_nextFrameUserData, nullptr);
        if (callback != nullptr) {
            callback(userData);
        }
    }
    // Taken out first: work queued while this runs waits for a later frame.
    std::vector<std::function<void()>> due;
    // Entries are stored in queue order with a frame count that never falls, so the loop can stop
    // at the first one not due. Work queued after 3 frames is skipped for frame 3 and taken for
    // frame 4.
    while (!_frameWork.empty() && _frameWork.front().after < frame) {
        due.push_back(std::move(_frameWork.front().work));
        _frameWork.pop_front();
    }
    for (const auto& work : due) {
        work();
    }
}

namespace tarvo::engine {
namespace {

TarvoEngineRef newEngine(const TarvoEngineProperties* properties) {
    // A struct_size below the size known here means the caller's struct lacks fields that are read
    // further down, so it is refused before any of them is touched.
    if (properties == nullptr || properties->struct_size < sizeof(TarvoEngineProperties)) {
        reportFailure(QStringLiteral("cannot create the engine: the engine properties are missing or incomplete"));
        return nullptr;
    }
    const QString libraryPath = tarvo::engine::pathText(properties->app_library_path);
    const QByteArray entryName = properties->entrypoint != nullptr && properties->entrypoint[0] != '\0'
                                     ? QByteArray(properties->entrypoint)
                                     : QByteArray(tarvo::engine::kDefaultAppEntryName);
    const int argc = properties->entrypoint_argc;
    // A null argument array is accepted only with a count of 0.
    if (argc < 0 || (argc > 0 && properties->entrypoint_argv == nullptr)) {
        reportFailure(QStringLiteral("cannot create the engine: the entry arguments are malformed"));
        return nullptr;
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const char* argument = properties->entrypoint_argv[i];
        // A null argument becomes an empty text instead of being skipped, so the later ones keep
        // their positions.
        arguments.emplace_back(argument == nullptr ? "" : argument);
    }

    // Runs after the property checks, so malformed properties do not leave an application object
    // behind, and before the library loads, so code that runs on loading finds one.
    tarvo::engine::ensureApplication();
    QString reason;
    auto library = tarvo::engine::AppLibrary::open(libraryPath, entryName, reason);
    if (!library) {
        reportFailure(QStringLiteral("cannot load the application library \"%1\": %2").arg(libraryPath, reason));
        return nullptr;
    }
    return new TarvoEngine(std::move(library), tarvo::engine::pathText(properties->assets_path), std::move(arguments));
}

}  // namespace
}  // namespace tarvo::engine

extern "C" {

// Nothing unwinds into the host's C frames.
TarvoEngineRef TarvoEngineCreate(const TarvoEngineProperties* properties) {
    try {
        return tarvo::engine::newEngine(properties);
    } catch (...) {
        tarvo::engine::reportFailure(
            QStringLiteral("cannot create the engine: %1").arg(tarvo::engine::currentExceptionText()));
        return nullptr;
    }
}

// Only for an engine that no view controller owns: TarvoViewController holds its engine in a
// unique_ptr and would delete it again. Null is accepted, as delete ignores it.
bool TarvoEngineDestroy(TarvoEngineRef engine) {
    delete engine;
    return true;
}

TarvoMessengerRef TarvoEngineGetMessenger(TarvoEngineRef engine) {
    return engine == nullptr ? nullptr : engine->hostMessenger();
}

TarvoPluginRegistrarRef TarvoEngineGetPluginRegistrar(TarvoEngineRef engine, const char* plugin_name) {
    if (engine == nullptr || plugin_name == nullptr) {
        return nullptr;
    }
    return &engine->registrar(plugin_name);
}


void TarvoEngineSetNextFrameCallback(TarvoEngineRef engine, void (*callback)(void* user_data), void* user_data) {
    if (engine != nullptr) {
        engine->setNextFrameCallback(callback, user_data);
    }
}

}  // extern "C"

namespace tarvo::engine {

// The window is a member of the view, so the pointer is valid only as long as the view and must
// not be deleted by the host.
QQuickWindow* quickWindow(TarvoViewRef view) {
    return view == nullptr ? nullptr : &view->window;
}

}  // namespace tarvo::engine
