#pragma once
// Input builders of the main screens: each records the callbacks a screen calls, in order, and
// builds the inputs the shell would hand it. Change the fields a case needs, then call `inputs()`.

#include "main/screens/frame/compact_layout_inputs.hpp"
#include "main/screens/home/home_page_inputs.hpp"

#include "base/async/future.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace tarvo::testing {

// The frame's inputs; `signedIn` false leaves out the bell's action.
struct FrameCalls {
    struct Record {
        std::vector<app::AppSection> sections;
        int notificationsOpened = 0;
    };

    app::AppSection section = app::AppSection::home;
    QObject *content = nullptr;
    std::int64_t notificationUnreadCount = 0;
    std::int64_t supportUnreadCount = 0;
    bool signedIn = true;
    QString languageName = QStringLiteral("english");
    std::shared_ptr<Record> record = std::make_shared<Record>();

    [[nodiscard]] app::CompactLayoutInputs inputs() const {
        auto calls = record;
        app::CompactLayoutInputs built{
            .section = section,
            .onSectionChanged = [calls](app::AppSection s) { calls->sections.push_back(s); },
            .content = content,
            .notificationUnreadCount = notificationUnreadCount,
            .supportUnreadCount = supportUnreadCount,
            .onOpenNotifications = {},
            .languageName = languageName,
        };
        if (signedIn) {
            built.onOpenNotifications = [calls] { ++calls->notificationsOpened; };
        }
        return built;
    }
};

// The home screen's inputs, signed out by default; `signedIn` also gives the banner's action, and
// `supportReachable` the support action.
struct HomeCalls {
    struct Record {
        int toggles = 0;
        int nodeListsOpened = 0;
        std::vector<app::RouteMode> routeModes;
        std::optional<async::Promise<void>> heldRouteChange; // set: a route change ends once it is completed
        std::vector<bool> trafficModes;
        std::vector<QString> notificationsOpened;
        int supportOpened = 0;
    };

    app::HomePageInputs base;
    bool signedIn = false;
    bool supportReachable = true;
    std::shared_ptr<Record> record = std::make_shared<Record>();

    HomeCalls() { base.simpleView = true; base.languageName = QStringLiteral("english"); }

    [[nodiscard]] app::HomePageInputs inputs() const {
        auto calls = record;
        app::HomePageInputs built = base;
        built.signedIn = signedIn;
        built.onToggleConnection = [calls] { ++calls->toggles; };
        built.onOpenNodeList = [calls] { ++calls->nodeListsOpened; };
        built.onRouteModeChanged = [calls](app::RouteMode mode) -> QCoro::Task<void> {
            calls->routeModes.push_back(mode);
            if (calls->heldRouteChange) {
                auto changing = calls->heldRouteChange->future();
                co_await changing;
            }
        };
        built.onTrafficModeChanged = [calls](bool tun) -> QCoro::Task<bool> {
            calls->trafficModes.push_back(tun);
            co_return true;
        };
        built.onOpenNotification = {};
        if (signedIn) {
            built.onOpenNotification = [calls](control::ControlNotification n) {
                calls->notificationsOpened.push_back(n.id);
            };
        }
        built.onOpenSupport = {};
        if (supportReachable) {
            built.onOpenSupport = [calls] { ++calls->supportOpened; };
        }
        return built;
    }
};

} // namespace tarvo::testing
