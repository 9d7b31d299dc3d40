/*
 * Keeps a payment page's open or closed state in step with the navigator's stack, and offers
 * derived pages text lookup, the credential store and the account callback. The navigator must not
 * be null, since the constructor dereferences it.
 */
#include "features/payment/payment_page_controller.hpp"

#include "base/async/spawn.hpp"
#include "base/errors/app_exception.hpp"

#include <utility>

namespace tarvo::app {

PaymentPageController::PaymentPageController(PaymentPageInputs inputs, PaymentPageServices services,
                                             QObject *parent)
    : ui::PageController(services.language, *services.navigator, parent), _inputs(std::move(inputs)),
      _services(std::move(services)) {
    connect(_services.navigator, &ui::ViewStack::depthChanged, this, [this] {
        if (_services.navigator->contains(this)) {
            // Absence from the stack counts as closing only once the page has been seen there.
            _pushed = true;
        } else if (_pushed && !_closed) {
            // Set before closed() runs, so tokens already read false inside it and later depth
            // changes cannot call it again.
            _closed = true;
            closed();
        }
    });
}

QString PaymentPageController::text(const QString &key) const { return _inputs.t ? _inputs.t(key) : key; }

QVariantMap PaymentPageController::texts(std::initializer_list<const char *> keys) const {
    QVariantMap map;
    for (const char *key : keys) {
        const QString name = QString::fromLatin1(key);
        map.insert(name, text(name));
    }
    return map;
}

const control::ControlCredentialStore &PaymentPageController::pendingOrderStore(const control::ControlSession &session) {
    if (!session.credentialStore) {
        throw StateException(QStringLiteral("the session has no credential store for the pending order"));
    }
    return *session.credentialStore;
}

void PaymentPageController::reportAccount(const control::ControlUser &user) const {
    if (_inputs.onAccountUpdated) {
        async::invokeReportingErrors([&] { _inputs.onAccountUpdated(user); });
    }
}

} // namespace tarvo::app
