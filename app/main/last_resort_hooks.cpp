#include "main/last_resort_hooks.hpp"

#include "main/app_diagnostics.hpp"

#include "base/async/spawn.hpp"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQmlError>
#include <QThread>

namespace tarvo::app {
namespace {

const LastResortHooks *installedHooks = nullptr;

// Qt's hook before every event delivery (the one scripting layers use). It delivers the event
// itself inside a try block, at every level: an event sent from a handler, or delivered by an event
// loop that a handler runs, ends its own delivery there, so nothing unwinds through Qt's code and
// the loops that run go on delivering.
bool guardedDispatch(void **data) {
    QCoreApplication *application = QCoreApplication::instance();
    if (installedHooks == nullptr || application == nullptr ||
        QThread::currentThread() != application->thread()) {
        return false;
    }
    auto *receiver = static_cast<QObject *>(data[0]);
    auto *event = static_cast<QEvent *>(data[1]);
    auto *result = static_cast<bool *>(data[2]);
    try {
        *result = application->notify(receiver, event);
    } catch (...) {
        *result = true;
        installedHooks->reportDispatchError(std::current_exception());
    }
    return true;
}

} // namespace

LastResortHooks::LastResortHooks(const StartupRecord &record, QQmlEngine &qml, QObject *parent)
    : QObject(parent), _record(record) {
    connect(&qml, &QQmlEngine::warnings, this, [this](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors) {
            recordAppIncident(_record, QStringLiteral("view_uncaught_error"), error.toString(),
                              {{QStringLiteral("library"), QStringLiteral("QtQml")}});
        }
    });
    installedHooks = this;
    QInternal::registerCallback(QInternal::EventNotifyCallback, guardedDispatch);
    async::setUncaughtErrorSink([this](std::exception_ptr error) {
        recordAppIncident(_record, QStringLiteral("zone_uncaught_error"), error, {}, QStringLiteral("fatal"));
    });
}

LastResortHooks::~LastResortHooks() {
    async::setUncaughtErrorSink({});
    QInternal::unregisterCallback(QInternal::EventNotifyCallback, guardedDispatch);
    installedHooks = nullptr;
}

void LastResortHooks::reportDispatchError(std::exception_ptr error) const {
    recordAppIncident(_record, QStringLiteral("platform_uncaught_error"), error, {}, QStringLiteral("fatal"));
}

} // namespace tarvo::app
