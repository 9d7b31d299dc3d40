#pragma once
// The Qt side of the engine's view, for hosts that are Qt programs themselves.

#include "tarvo_engine.h"

class QQuickWindow;

namespace tarvo::engine {

// The window that shows the view. A Qt host uses it as its main window: it sets the title,
// shows, hides and raises it, and watches its close requests.
TARVO_ENGINE_EXPORT QQuickWindow* quickWindow(TarvoViewRef view);

}  // namespace tarvo::engine
