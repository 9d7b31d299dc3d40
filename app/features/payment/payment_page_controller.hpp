#pragma once

#include "features/payment/payment_page_inputs.hpp"

#include "base/async/liveness_guard.hpp"
#include "ui/screen_controller.hpp"

#include <QString>
#include <QVariantMap>

namespace tarvo::app {

// A check series: one check at once, then one each period, this many checks in all.
inline constexpr int kMaxPaymentChecks = 20;
inline constexpr Duration kPaymentCheckPeriod = std::chrono::seconds(3);

// What the three payment pages share: their inputs and services, the opener's texts, the language
// code of amounts and names, and whether the page is still open after a wait. A page counts as
// closed from the moment the navigator takes it away, before its controller is deleted.
class PaymentPageController : public ui::PageController {
    Q_OBJECT

public:
    PaymentPageController(PaymentPageInputs inputs, PaymentPageServices services, QObject *parent = nullptr);

    [[nodiscard]] const PaymentPageInputs &inputs() const noexcept { return _inputs; }
    [[nodiscard]] bool isOpen() const noexcept { return !_closed; }

protected:
    // Taken before a wait; true after it while the page is open.
    class OpenToken {
    public:
        explicit operator bool() const noexcept { return _alive && !_page->_closed; }

    private:
        friend class PaymentPageController;
        OpenToken(async::LivenessGuard::Token alive, const PaymentPageController *page)
            : _alive(std::move(alive)), _page(page) {}
        async::LivenessGuard::Token _alive;
        const PaymentPageController *_page;
    };

    [[nodiscard]] OpenToken openToken() const { return {_guard.token(), this}; }
    [[nodiscard]] QString text(const QString &key) const;
    [[nodiscard]] PaymentTextLookup lookup() const {
        return [this](const QString &key) { return text(key); };
    }
    // The given keys and their texts, for the view.
    [[nodiscard]] QVariantMap texts(std::initializer_list<const char *> keys) const;
    [[nodiscard]] QString languageCode() const { return ui::LanguageScope::codeOf(_services.language); }
    [[nodiscard]] diagnostics::AppDiagnosticLog *log() const { return _inputs.session.diagnosticLog; }
    [[nodiscard]] const PaymentPageServices &services() const noexcept { return _services; }
    // Where the pending order is kept: the session's credential store. A session without one fails
    // the step that needs it (StateException), as a failing store would.
    [[nodiscard]] static const control::ControlCredentialStore &pendingOrderStore(const control::ControlSession &session);
    // Hands the refreshed account to the opener's action, when there is one.
    void reportAccount(const control::ControlUser &user) const;
    // Runs once the page has been taken away.
    virtual void closed() {}

private:
    PaymentPageInputs _inputs;
    PaymentPageServices _services;
    bool _pushed = false;
    bool _closed = false;
    async::LivenessGuard _guard;
};

} // namespace tarvo::app
