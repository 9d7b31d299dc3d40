#pragma once

#include "services/control/control_session.hpp"
#include "domain/control/account_models.hpp"
#include "domain/update/client_update_models.hpp"
#include "ui/app_language.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo::app {

// What the shell hands the account screen, anew after every change, in the order the screen reads it.
// The account and the update on display come as shared objects: the shell hands a new object only
// when it holds a different value, and the screen replaces its own copy only for a new object.
struct SettingsPageInputs {
    QString version;
    std::int64_t buildNumber = 0;
    ui::AppLanguage language = ui::kDefaultAppLanguage;
    std::function<QCoro::Task<void>(ui::AppLanguage)> onLanguageChanged;
    // None while signed out.
    std::shared_ptr<const control::ControlUser> user;
    std::optional<control::ControlSession> session;
    // Reloads the account; none while signed out.
    std::function<QCoro::Task<control::ControlUser>()> onRefreshAccount;
    // Shows sign-in without a connection request.
    std::function<void()> onSignIn;
    // Signs out after the user confirmed it; none while signed out.
    std::function<QCoro::Task<void>()> onLogout;
    // The forced update check; none where updates are not supported.
    std::function<QCoro::Task<std::optional<update::ClientUpdateCheckResult>>()> onCheckForUpdate;
    // Downloads and installs the kept result; none where updates are not supported.
    std::function<QCoro::Task<void>(update::ClientUpdateCheckResult)> onDownloadAndInstallUpdate;
    std::function<void()> onCancelUpdate;
    std::optional<update::UpdateDownloadProgress> updateProgress;
    // The last check's result when it found an update; none otherwise.
    std::shared_ptr<const update::ClientUpdateCheckResult> updateCheckResult;
    std::int64_t supportUnreadCount = 0;
    // Opens support; none only while signed out without a control base URL.
    std::function<void()> onOpenSupport;
};

} // namespace tarvo::app
