#include "features/control/control_login_form.hpp"

#include <utility>

namespace tarvo::control {

ControlLoginForm::ControlLoginForm(const ui::LanguageScope *language, Actions actions, QObject *parent)
    : ui::ScreenController(language, parent), _actions(std::move(actions)) {}

void ControlLoginForm::setUsername(const QString &username) {
    if (_username != username) {
        _username = username;
        emit fieldsChanged();
    }
}

void ControlLoginForm::setPassword(const QString &password) {
    if (_password != password) {
        _password = password;
        emit fieldsChanged();
    }
}

void ControlLoginForm::setSubmitting(bool submitting) {
    if (_submitting != submitting) {
        _submitting = submitting;
        emit changed();
    }
}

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

void ControlLoginForm::submit() { _actions.submit(); }

void ControlLoginForm::back() { _actions.back(); }

} // namespace tarvo::control
