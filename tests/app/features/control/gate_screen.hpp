#pragma once
// The sign-in gate's screen in the screen test kit's window, over the same layers as the main
// window.

#include "main/device_recovery_pages.hpp"
#include "features/control/control_gate.hpp"
#include "features/devices/devices_module.hpp"
#include "screen_test_kit.hpp"

#include <gtest/gtest.h>

namespace tarvo::testing {

class GateScreen : public ScreenWindow {
public:
    // The gate's layers fill the window, as they do the main window.
    GateScreen(ScreenServices &services, control::ControlGate &gate) : ScreenWindow(services) {
        app::registerDevicesModule(engine());
        EXPECT_TRUE(show(QUrl(QStringLiteral("qrc:/tarvo/app/ControlGatePage.qml")),
                         {{QStringLiteral("gate"), QVariant::fromValue<QObject *>(&gate)},
                          {QStringLiteral("versionLabel"), QStringLiteral("v1.5.3")}},
                         true));
    }

    // The real device page in recovery mode, with the window's dialogs and notices.
    [[nodiscard]] static control::DeviceRecoveryPageFactory devicePages(ScreenServices &services) {
        return app::deviceRecoveryPages(
            {.modals = &services.modals,
             .notices = &services.notices,
             .language = &services.language,
             .assetFolder = QStringLiteral(TARVO_TEST_ASSET_FOLDER)});
    }

    // Clicks into the field and types the text, key by key.
    void typeInto(const QString &key, const QString &text) {
        EXPECT_TRUE(click(key)) << key.toStdString();
        type(text);
    }
};

} // namespace tarvo::testing
