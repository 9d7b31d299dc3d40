#pragma once

#include "ui/app_lifecycle.hpp"

namespace tarvo::app {

// The application's lifecycle as Qt reports it: resumed while the application is active, not
// resumed in every other state (inactive, hidden, suspended).
class QtAppLifecycle final : public ui::AppLifecycle {
    Q_OBJECT

public:
    explicit QtAppLifecycle(QObject *parent = nullptr);

    [[nodiscard]] bool resumed() const override { return _resumed; }

private:
    bool _resumed;
};

} // namespace tarvo::app
