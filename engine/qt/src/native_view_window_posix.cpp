/*
 * Hands out the Qt window's own native id as the handle, so the requested pixel size is ignored
 * and nothing needs tearing down.
 */
#include "native_view_window.hpp"

namespace tarvo::engine {

struct NativeViewWindow::Native {
    QQuickView& view;
};

NativeViewWindow::NativeViewWindow(QQuickView& view, QSize) : _native(std::make_unique<Native>(Native{view})) {}

NativeViewWindow::~NativeViewWindow() = default;

void* NativeViewWindow::handle() const {
    return reinterpret_cast<void*>(_native->view.winId());
}

}  // namespace tarvo::engine
