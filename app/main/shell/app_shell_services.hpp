#pragma once

#include "platforms/connection/connection_engine.hpp"
#include "platforms/core/core_manager.hpp"
#include "platforms/secure_store/secure_store.hpp"
#include "platforms/tray/tray_bridge.hpp"

#include "services/control/control_api_client.hpp"
#include "domain/node/exit_region_probe_service.hpp"
#include "domain/update/client_update_service.hpp"
#include "services/probe/node_probe_service.hpp"
#include "base/random/secure_random.hpp"
#include "base/time/clock.hpp"
#include "ui/app_language.hpp"
#include "ui/app_lifecycle.hpp"
#include "ui/app_notice.hpp"

#include "main/shell/shell_pages.hpp"
#include "main/shell/update_views.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo::app {

// What the shell runs on. The product's own come from the root view; tests hand in fakes. The
// engine is made on first use and shared with the tasks that still wait on it, so a stop that the
// shell's end started runs to its end on live objects.
struct AppShellServices {
    Clock *clock = nullptr;
    RandomSource *random = nullptr; // the renewal jitter
    std::shared_ptr<platforms::SecureStore> secureStore;
    std::function<std::shared_ptr<platforms::ConnectionEngine>()> createEngine;
    std::shared_ptr<probe::NodeProbeService> nodeProbe;
    std::shared_ptr<platforms::TrayBridge> trayBridge;
    std::shared_ptr<platforms::CoreManager> coreManager;
    // The exit region seen through a running connection's local proxy port; none where there is none.
    std::function<QCoro::Task<std::optional<node::ExitRegionProbeResult>>(int mixedPort)> exitRegionLookup;
    // The update service of the shell's own control client; none where there is none.
    std::function<std::shared_ptr<update::ClientUpdateService>(std::shared_ptr<control::ControlApiClient>)>
        createUpdateService;
    std::function<std::shared_ptr<update::UpdateInstaller>()> createUpdateInstaller;
    // The update platform ("windows", "android", …); updates are offered only on those two.
    QString updatePlatform;
    std::function<QCoro::Task<void>()> confirmUpdateHealth;
    std::function<bool()> wasUpdateRolledBack;
    ui::AppLifecycle *lifecycle = nullptr;
    // The language of this run in place of the stored preference (development runs only); the
    // preference itself is left as it is.
    std::optional<ui::AppLanguage> runLanguage;
    ui::AppNoticeHost *notices = nullptr;
    // The pages the shell pushes; required.
    std::shared_ptr<ShellPages> pages;
    // The update prompt, the disconnect question and the download overlay; none: no prompt is shown.
    std::shared_ptr<UpdateViews> updateViews;
    // Runs `work` once the window has drawn its next frame.
    std::function<void(std::function<void()> work)> afterNextFrame;
};

} // namespace tarvo::app
