#pragma once

#include "main/startup_record.hpp"

#include <QObject>

#include <exception>

class QQmlEngine;

namespace tarvo::app {

// The three last resorts of the application logic, so that no error ends the program:
// - errors that the QML engine reports while it builds, binds or draws views (Qt prints them
//   itself first) -> the incident "view_uncaught_error";
// - exceptions that reach Qt's event dispatch from a slot, timer or event handler -> the incident
//   "platform_uncaught_error" (severity "fatal"); the event counts as handled and the loop runs on;
// - exceptions that escape a spawned task -> the incident "zone_uncaught_error" (severity "fatal").
// One instance at a time; it removes its hooks when destroyed.
class LastResortHooks : public QObject {
public:
    LastResortHooks(const StartupRecord &record, QQmlEngine &qml, QObject *parent = nullptr);
    ~LastResortHooks() override;

    void reportDispatchError(std::exception_ptr error) const;

private:
    const StartupRecord &_record;
};

} // namespace tarvo::app
