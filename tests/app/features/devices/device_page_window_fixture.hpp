#pragma once

#include "device_page_fixture.hpp"
#include "screen_test_kit.hpp"

#include "features/devices/devices_module.hpp"

#include <QQuickItem>

namespace tarvo::testing {

// The device page in a real window, handed the window's dialogs, notices, language and the
// built tile pictures, its texts in the window's language.
class DevicePageWindowFixture : public DevicePageFixture {
protected:
    // The window (declared last) goes first, before the page its view reads.
    DevicePageWindowFixture() { app::registerDevicesModule(window.engine()); }

    DeviceManagementPageServices services() override {
        auto services = DevicePageFixture::services();
        services.modals = &screen.modals;
        services.notices = &screen.notices;
        services.language = &screen.language;
        services.assetFolder = QStringLiteral(TARVO_TEST_ASSET_FOLDER);
        return services;
    }

    // Opens the page, shows it in place of the one shown before and waits for its first frame.
    DeviceManagementPageState &show(Mode mode, std::int64_t deviceLimit) {
        auto inputs = inputsFor(mode, deviceLimit);
        inputs.t = [this](const QString &key) { return ui::AppText::value(screen.language.language(), key); };
        // The window shows the new page before the one it showed goes.
        auto next = std::make_unique<DeviceManagementPageState>(std::move(inputs), services());
        EXPECT_TRUE(window.show(next.get()));
        page = std::move(next);
        EXPECT_TRUE(window.waitForFrame());
        return *page;
    }

    [[nodiscard]] bool enabled(const QString &key) const {
        const QQuickItem *item = window.find(key);
        return item != nullptr && item->isEnabled();
    }

    ScreenServices screen;
    ScreenWindow window{screen};
};

} // namespace tarvo::testing
