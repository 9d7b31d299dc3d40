#pragma once
// Runs tasks posted from any thread on the Qt event loop, as the engine does for its plug-ins.

#include "tarvo/channel/messenger.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace tarvo::testing {

inline channel::TaskPoster eventLoopPoster() {
    return [](std::function<void()> task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    };
}

} // namespace tarvo::testing
