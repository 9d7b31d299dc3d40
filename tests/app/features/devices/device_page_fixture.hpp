#pragma once

#include "features/devices/device_management_page_state.hpp"
#include "held_transport.hpp"

#include "base/async/future.hpp"
#include "control_test_support.hpp"
#include "ui/app_text.hpp"

#include <QTimeZone>

#include <memory>
#include <vector>

namespace tarvo::testing {

using app::DeviceListModel;
using app::DeviceManagementPageInputs;
using app::DeviceManagementPageServices;
using app::DeviceManagementPageState;

// The English text of a key, as the page shows it in English.
inline QString english(const char *key) {
    return ui::AppText::value(ui::AppLanguage::english, QString::fromLatin1(key));
}

// The device page over a control client, with the opener's actions and the window's services
// recorded: how often sign-out, continue and back ran, the confirmations the test answered, and
// the notices shown. Continue and sign-out may be held until the test lets them finish.
class DevicePageFixture : public ControlClientTest {
public:
    enum class Mode { accountScreen, recovery };

protected:
    ~DevicePageFixture() override {
        page.reset();
        held->release();
        releaseAll();
    }

    [[nodiscard]] DeviceManagementPageInputs inputsFor(Mode mode, std::int64_t deviceLimit = 4) {
        control::ControlUser user;
        user.id = QStringLiteral("user-1");
        user.username = QStringLiteral("alice");
        user.status = QStringLiteral("active");
        user.deviceLimit = deviceLimit;
        const auto t = [](const QString &key) { return ui::AppText::value(ui::AppLanguage::english, key); };
        if (mode == Mode::recovery) {
            return DeviceManagementPageInputs::forQuotaRecovery(
                client, QStringLiteral("access-1"), user, t, [this] { return continueAction(); },
                [this] { ++backCalls; }, [this] { return signOutAction(); });
        }
        control::ControlSession session;
        session.client = client;
        session.user = user;
        session.accessToken = QStringLiteral("access-1");
        session.deviceToken = QStringLiteral("device-token-1");
        return DeviceManagementPageInputs::forAccountScreen(session, std::nullopt, t,
                                                            [this] { return signOutAction(); });
    }

    // What the page is handed of the window; a view test hands it its window's.
    [[nodiscard]] virtual DeviceManagementPageServices services() {
        return {.modals = &modals,
                .notices = &notices,
                .language = nullptr,
                .zone = QTimeZone(3 * 3600),
                .assetFolder = QStringLiteral("/assets")};
    }

    // Opens the page and waits until its first load has ended.
    DeviceManagementPageState &open(DeviceManagementPageInputs inputs) {
        page = std::make_unique<DeviceManagementPageState>(std::move(inputs), services());
        settle();
        return *page;
    }
    DeviceManagementPageState &open(Mode mode, std::int64_t deviceLimit = 4) {
        return open(inputsFor(mode, deviceLimit));
    }

    void settle() {
        EXPECT_TRUE(spinUntil([this] { return !page || !page->busy(); })) << "the page stays busy";
    }

    // The ids of the listed devices, in order.
    [[nodiscard]] std::vector<QString> listedIds() const {
        std::vector<QString> ids;
        for (const auto &device : page->devices()->devices()) {
            ids.push_back(device.id);
        }
        return ids;
    }

    [[nodiscard]] std::vector<QByteArray> requestLines() const {
        std::vector<QByteArray> lines;
        for (const auto &request : transport->log().requests) {
            lines.push_back(request.method + ' ' + request.url.path().toUtf8());
        }
        return lines;
    }

    // The confirmation the page shows, or none.
    [[nodiscard]] ui::ConfirmationDialog *dialog() {
        return qobject_cast<ui::ConfirmationDialog *>(services().modals->top());
    }
    // Answers the confirmation the page shows, keeping what it asked.
    void answer(bool yes) {
        auto *shown = dialog();
        ASSERT_NE(shown, nullptr) << "no confirmation is shown";
        questions.push_back({shown->title(), shown->message(), shown->confirmLabel(), shown->cancelLabel(),
                             shown->destructive()});
        yes ? shown->confirmPressed() : shown->cancelPressed();
    }

    void releaseAll() {
        for (auto *gate : {&continueGate, &signOutGate}) {
            if (*gate) {
                (*gate)->complete();
                gate->reset();
            }
        }
    }

    std::shared_ptr<HeldTransport> held = std::make_shared<HeldTransport>(transport);
    std::shared_ptr<control::ControlApiClient> client =
        makeClient(QStringLiteral("https://control.test/"), {held, clock});
    ui::AppNoticeHost notices{*clock};
    ui::ModalPresenter modals;
    std::unique_ptr<DeviceManagementPageState> page;

    int backCalls = 0;
    int signOutCalls = 0;
    int continueCalls = 0;
    std::exception_ptr continueFailure;
    std::vector<ui::ConfirmationRequest> questions;
    std::shared_ptr<async::Promise<void>> continueGate;
    std::shared_ptr<async::Promise<void>> signOutGate;

private:
    QCoro::Task<void> continueAction() {
        ++continueCalls;
        if (continueGate) {
            auto gate = continueGate->future();
            co_await gate;
        }
        if (continueFailure) {
            std::rethrow_exception(continueFailure);
        }
    }
    QCoro::Task<void> signOutAction() {
        ++signOutCalls;
        if (signOutGate) {
            auto gate = signOutGate->future();
            co_await gate;
        }
    }
};

// Server replies of the device calls.
struct DeviceJson {
    const char *id;
    const char *name = "";
    const char *platform = "windows";
    const char *model = "";
    const char *lastSeenAt = nullptr; // none: null
    bool revoked = false;
    bool removed = false;
};

inline json::Json deviceJson(const DeviceJson &device) {
    json::Json object{{"id", device.id},         {"name", device.name},       {"platform", device.platform},
                      {"model", device.model},   {"revoked", device.revoked}, {"removed", device.removed}};
    object["lastSeenAt"] = device.lastSeenAt ? json::Json(device.lastSeenAt) : json::Json();
    return object;
}

// Devices the tests list: this computer (when its token is bound), and two others seen later.
inline const DeviceJson kThis{"this-pc", "My PC", "windows", "Desktop", "2026-01-01T08:00:00Z"};
inline const DeviceJson kPhone{"phone", "Phone", "android", "Pixel", "2026-01-01T10:00:00Z"};
inline const DeviceJson kTablet{"tablet", "", "ipados", "iPad Air", "2026-01-01T09:00:00Z"};

inline ScriptedReply listReply(const std::vector<DeviceJson> &devices) {
    json::Json list = json::Json::array();
    for (const auto &device : devices) {
        list.push_back(deviceJson(device));
    }
    return ScriptedReply::json(200, QByteArray::fromStdString(json::Json{{"devices", list}}.dump()));
}

inline ScriptedReply bindReply(const DeviceJson &device) {
    return ScriptedReply::json(200, QByteArray::fromStdString(json::Json{{"device", deviceJson(device)}}.dump()));
}

inline ScriptedReply errorReply(int status, const char *code) {
    return ScriptedReply::json(
        status, QByteArray::fromStdString(json::Json{{"error", {{"code", code}, {"message", "refused"}}}}.dump()));
}

} // namespace tarvo::testing
