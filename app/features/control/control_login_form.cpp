/*
 * Stores the sign-in form's field texts, picks its labels by mode and hands the user's actions to
 * callbacks. Field edits are signalled by fieldsChanged and other state by changed, so typing does
 * not re-evaluate bindings on titles and labels. Labels are looked up from text keys on each read
 * rather than stored. The action methods call the callbacks given at construction without testing
 * them, so all of them must be set.
 */
#include "features/control/control_login_form.hpp"

#include "ui/trial_offer_text.hpp"

#include <QHash>

#include <utility>

namespace tarvo::control {

ControlLoginForm::ControlLoginForm(const ui::LanguageScope *language, Actions actions, QObject *parent)
    : ui::ScreenController(language, parent), _actions(std::move(actions)) {}

// Signals only on a real difference, so the same text written back by a two-way binding ends here
// instead of looping. QString treats null and empty as equal, so clearing an empty field is
// silent.
void ControlLoginForm::_setField(QString &field, const QString &text) {
    if (field != text) {
        field = text;
        emit fieldsChanged();
    }
}

void ControlLoginForm::clearCodeAndNewPasswords() {
    setCode(QString());
    setNewPassword(QString());
    setConfirmPassword(QString());
}

// Signals even when key and tone are unchanged, unlike the setters; both are stored first, so a
// listener reads a matching pair.
void ControlLoginForm::showMessage(const QString &key, bool success) {
    _messageKey = key;
    _messageIsSuccess = success;
    emit changed();
}

void ControlLoginForm::clearMessage() {
    if (_messageKey || _messageIsSuccess) {
        _messageKey.reset();
        _messageIsSuccess = false;
        emit changed();
    }
}

// Depends on the offer alone: outside registration the text is still returned, and hasTrialOffer
// is what keeps the banner hidden.
QString ControlLoginForm::trialOfferText() const {
    return _trialOffer ? ui::trialOfferTexts(text(), *_trialOffer).offer : QString();
}

QString ControlLoginForm::trialOfferDetail() const {
    return _trialOffer ? ui::trialOfferTexts(text(), *_trialOffer).detail : QString();
}

QString ControlLoginForm::title() const {
    switch (_mode) {
    case Mode::registration: return t(QStringLiteral("register_title"));
    case Mode::reset: return t(QStringLiteral("reset_title"));
    case Mode::signIn: break;
    }
    return t(QStringLiteral("login_title"));
}

QString ControlLoginForm::sendCodeLabel() const {
    if (_resendSeconds == 0) {
        return t(QStringLiteral("register_send_code"));
    }
    return text().tf(QStringLiteral("register_resend_in"), {{QStringLiteral("seconds"), QString::number(_resendSeconds)}});
}

QString ControlLoginForm::codeStatus() const {
    if (_deliveryStatusKey) {
        return t(*_deliveryStatusKey);
    }
    return t(resetMode() ? QStringLiteral("reset_code_sent") : QStringLiteral("register_code_sent"));
}

QString ControlLoginForm::codeStatusTone() const {
    // The keys are whole text keys, prefix included, as setDeliveryStatus stores them. One not
    // listed, such as "email_delivery_submitted", gives "muted", as does no status at all.
    static const QHash<QString, QString> tones{
        {QStringLiteral("email_delivery_bounced"), QStringLiteral("danger")},
        {QStringLiteral("email_delivery_failed"), QStringLiteral("danger")},
        {QStringLiteral("email_delivery_delayed"), QStringLiteral("warning")},
        {QStringLiteral("email_delivery_unknown"), QStringLiteral("warning")},
        {QStringLiteral("email_delivery_accepted_by_server"), QStringLiteral("success")},
    };
    return _deliveryStatusKey ? tones.value(*_deliveryStatusKey, QStringLiteral("muted")) : QStringLiteral("muted");
}

QString ControlLoginForm::submitLabel() const {
    switch (_mode) {
    case Mode::registration: return t(QStringLiteral("register_submit"));
    case Mode::reset: return t(QStringLiteral("reset_submit"));
    case Mode::signIn: break;
    }
    return t(QStringLiteral("login"));
}

QString ControlLoginForm::toggleModeLabel() const {
    return t(_mode == Mode::signIn ? QStringLiteral("apply_account") : QStringLiteral("back_to_login"));
}

void ControlLoginForm::editUsername(const QString &username) {
    // Compared here as well because setUsername does not report whether it changed anything, and
    // an unchanged text must not trigger the callback.
    if (_username == username) {
        return;
    }
    setUsername(username);
    if (resetMode()) {
        _actions.codeTargetChanged();
    }
}

void ControlLoginForm::editEmail(const QString &email) {
    if (_email == email) {
        return;
    }
    setEmail(email);
    // Runs after the new text is stored, so the callback can read it from the form; unlike the
    // username's, it runs in every mode.
    _actions.codeTargetChanged();
}

void ControlLoginForm::submit() { _actions.submit(); }

void ControlLoginForm::back() { _actions.back(); }

void ControlLoginForm::toggleMode() { _actions.toggleMode(); }

void ControlLoginForm::forgotPassword() { _actions.forgotPassword(); }

void ControlLoginForm::sendCode() { _actions.sendCode(); }

} // namespace tarvo::control
