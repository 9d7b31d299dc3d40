#pragma once
// The native window that a host embeds for the engine's view (TarvoViewGetNativeWindow).
//
// On Windows it is a real child window (WS_CHILD, no frame) that holds the Qt window as its
// own child, so that when the host makes it the content of its window it moves, sizes and
// takes focus in client coordinates like any child. Until then it is parked under the
// message-only window. Elsewhere it is the Qt window itself.

#include <QQuickView>

#include <memory>

namespace tarvo::engine {

class NativeViewWindow {
public:
    NativeViewWindow(QQuickView& view, QSize pixelSize);
    ~NativeViewWindow();
    NativeViewWindow(const NativeViewWindow&) = delete;
    NativeViewWindow& operator=(const NativeViewWindow&) = delete;

    void* handle() const;

private:
    struct Native;
    std::unique_ptr<Native> _native;
};

}  // namespace tarvo::engine
