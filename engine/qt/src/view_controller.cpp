// The view controller: runs the application's entry and shows its root view.

#include "engine_state.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlError>
#include <QScreen>

#include <exception>
#include <optional>
#include <utility>

namespace tarvo::engine {
namespace {

// What the entry sees of the engine while it runs.
class EntryContext final : public AppContext {
public:
    EntryContext(TarvoEngine& engine, QQmlEngine& qml, TarvoView& view)
        : _engine(engine), _qml(qml), _view(view) {}

    channel::BinaryMessenger& messenger() override { return _engine.messengers.app(); }
    QQmlEngine& qmlEngine() override { return _qml; }
    void setRootView(const QUrl& source, const QVariantMap& initialProperties) override {
        _rootView = source;
        _initialProperties = initialProperties;
    }
    const std::vector<std::string>& arguments() const override { return _engine.arguments; }
    QString assetsPath() const override { return _engine.assetsPath; }
    // The engine outlives the application's objects that hold this; the window may go first.
    std::function<void(std::function<void()>)> afterNextFrame() override {
        return [engine = &_engine, view = &_view, window = QPointer<QQuickWindow>(&_view.window)](std::function<void()> work) {
            engine->afterNextFrame(std::move(work));
            if (window) {
                // A hidden window draws nothing on update(): redraw() renders it offscreen then.
                QMetaObject::invokeMethod(window, [view] { view->redraw(); }, Qt::QueuedConnection);
            }
        };
    }

    const std::optional<QUrl>& rootView() const { return _rootView; }
    const QVariantMap& initialProperties() const { return _initialProperties; }

private:
    TarvoEngine& _engine;
    QQmlEngine& _qml;
    TarvoView& _view;
    std::optional<QUrl> _rootView;
    QVariantMap _initialProperties;
};

// The host sizes the view in physical pixels; Qt lays windows out in logical ones.
QSize logicalSize(QSize pixels) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen == nullptr ? 1.0 : screen->devicePixelRatio();
    return (QSizeF(pixels) / ratio).toSize();
}

QString errorsText(const QList<QQmlError>& errors) {
    QStringList lines;
    for (const QQmlError& error : errors) {
        lines << error.toString();
    }
    return lines.join(QStringLiteral("; "));
}

}  // namespace
}  // namespace tarvo::engine

TarvoView::TarvoView(QQmlEngine& qml, TarvoEngine& engine, QSize pixelSize) : window(&qml, nullptr), _engine(engine) {
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    window.resize(tarvo::engine::logicalSize(pixelSize));
    native = std::make_unique<tarvo::engine::NativeViewWindow>(window, pixelSize);
    // Counted where the frame is drawn, which may be the render thread.
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { _frameDrawn(); }, Qt::DirectConnection);
    // Hidden or minimised before the exposure that was to draw it, the first frame is drawn
    // offscreen after all, so the work waiting for it runs.
    QObject::connect(&window, &QWindow::visibilityChanged, &window, [this] {
        if (std::exchange(_exposureAwaited, false) && _engine.framesDrawn() == 0 && !_awaitsExposure()) {
            QMetaObject::invokeMethod(&window, [this] { redraw(); }, Qt::QueuedConnection);
        }
    });
}

void TarvoView::_frameDrawn() {
    const std::uint64_t frame = _engine.countFrame();
    QMetaObject::invokeMethod(&window, [this, frame] { _engine.frameDrawn(frame); }, Qt::QueuedConnection);
}

bool TarvoView::_awaitsExposure() const {
    return _engine.framesDrawn() == 0 && window.parent() == nullptr && window.isVisible() &&
           window.visibility() != QWindow::Minimized;
}

void TarvoView::redraw() {
    if (window.isExposed()) {
        window.update();
        return;
    }
    // A window shown on its own and not drawn yet is drawn as its exposure comes: a frame rendered
    // offscreen before it would be thrown away.
    if (_awaitsExposure()) {
        _exposureAwaited = true;
        window.update();
        return;
    }
    // A hidden window draws nothing; render the frame offscreen instead.
    window.create();
    (void)window.grabWindow();
    _frameDrawn();
}

TarvoViewController::TarvoViewController(std::unique_ptr<TarvoEngine> ownedEngine) : engine(std::move(ownedEngine)) {}

TarvoViewController::~TarvoViewController() {
    if (engine) {
        engine->dropFrameWork();
    }
    view.reset();
    qml.reset();
    engine.reset();
}

bool TarvoViewController::start(QSize pixelSize) {
    using namespace tarvo::engine;
    const AppLibrary& library = *engine->library;
    const auto fail = [&library](const QString& reason) {
        reportFailure(QStringLiteral("cannot start the application library \"%1\": %2").arg(library.path(), reason));
        return false;
    };

    qml = std::make_unique<QQmlEngine>();
    view = std::make_unique<TarvoView>(*qml, *engine, pixelSize);

    EntryContext context(*engine, *qml, *view);
    bool started = false;
    try {
        started = library.entry()(context);
    } catch (...) {
        return fail(QStringLiteral("its entry \"%1\" threw: %2")
                        .arg(QString::fromUtf8(library.entryName()), currentExceptionText()));
    }
    if (!started) {
        return fail(QStringLiteral("its entry \"%1\" reported failure").arg(QString::fromUtf8(library.entryName())));
    }
    if (!context.rootView()) {
        return fail(QStringLiteral("its entry \"%1\" named no root view").arg(QString::fromUtf8(library.entryName())));
    }
    view->window.setInitialProperties(context.initialProperties());
    view->window.setSource(*context.rootView());
    if (view->window.status() != QQuickView::Ready || view->window.rootObject() == nullptr) {
        return fail(QStringLiteral("its root view %1 does not load: %2")
                        .arg(context.rootView()->toString(), errorsText(view->window.errors())));
    }
    return true;
}

extern "C" {

// Nothing unwinds into the host's C frames: whatever the application's entry or the view
// throws ends as a failed creation.
TarvoViewControllerRef TarvoViewControllerCreate(int width, int height, TarvoEngineRef engine) {
    if (engine == nullptr) {
        return nullptr;
    }
    try {
        auto controller = std::make_unique<TarvoViewController>(std::unique_ptr<TarvoEngine>(engine));
        if (width <= 0 || height <= 0) {
            tarvo::engine::reportFailure(
                QStringLiteral("cannot create a view of %1 x %2 pixels").arg(width).arg(height));
            return nullptr;
        }
        if (!controller->start(QSize(width, height))) {
            return nullptr;
        }
        return controller.release();
    } catch (...) {
        tarvo::engine::reportFailure(
            QStringLiteral("cannot create the view: %1").arg(tarvo::engine::currentExceptionText()));
        return nullptr;
    }
}

void TarvoViewControllerDestroy(TarvoViewControllerRef controller) {
    delete controller;
}

TarvoEngineRef TarvoViewControllerGetEngine(TarvoViewControllerRef controller) {
    return controller == nullptr ? nullptr : controller->engine.get();
}

TarvoViewRef TarvoViewControllerGetView(TarvoViewControllerRef controller) {
    return controller == nullptr ? nullptr : controller->view.get();
}

void TarvoViewControllerForceRedraw(TarvoViewControllerRef controller) {
    if (controller != nullptr && controller->view) {
        controller->view->redraw();
    }
}

bool TarvoViewControllerHandleTopLevelWindowProc(TarvoViewControllerRef, void*, unsigned int, uintptr_t, intptr_t,
                                                  intptr_t*) {
    return false;  // Qt handles its own windows' messages
}

void* TarvoViewGetNativeWindow(TarvoViewRef view) {
    return view == nullptr ? nullptr : view->native->handle();
}

}  // extern "C"
