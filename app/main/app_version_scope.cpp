/*
 * Holds the version and update flag that QML binds to, with one signal for both and for the label
 * made from the version.
 */
#include "main/app_version_scope.hpp"

#include <utility>

namespace tarvo::app {

AppVersionScope::AppVersionScope(QString version, bool supportsUpdates, QObject *parent)
    : QObject(parent), _version(std::move(version)), _supportsUpdates(supportsUpdates) {}

void AppVersionScope::update(QString version, bool supportsUpdates) {
    if (version == _version && supportsUpdates == _supportsUpdates) {
        return;
    }
    _version = std::move(version);
    _supportsUpdates = supportsUpdates;
    // Sent after both fields are set, so a handler that reads either one sees the new pair.
    emit changed();
}

QString AppVersionScope::of(const AppVersionScope *scope) {
    return scope == nullptr ? kVersionWithoutScope : scope->version();
}

bool AppVersionScope::supportsUpdatesOf(const AppVersionScope *scope) {
    return scope == nullptr || scope->supportsUpdates();
}

// Without a scope this gives "v1.0.2", from the fixed version in the header.
QString AppVersionScope::labelOf(const AppVersionScope *scope) { return QStringLiteral("v") + of(scope); }

} // namespace tarvo::app
