#include "features/control/control_login_form.hpp"

#include "ui/app_text.hpp"

#include <utility>

namespace tarvo::control {

ControlLoginForm::ControlLoginForm(const ui::LanguageScope *language, Actions actions, QObject *parent)
    : QObject(parent), _language(language), _actions(std::move(actions)) {
    if (language != nullptr) {
        connect(language, &ui::LanguageScope::languageChanged, this, &ControlLoginForm::textsChanged);
    }
}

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
        emit stateChanged();
    }
}

void ControlLoginForm::showMessage(const QString &key, bool success) {
    _messageKey = key;
    _messageIsSuccess = success;
    emit stateChanged();
    emit textsChanged();
}

void ControlLoginForm::clearMessage() {
    if (_messageKey || _messageIsSuccess) {
        _messageKey.reset();
        _messageIsSuccess = false;
        emit stateChanged();
        emit textsChanged();
    }
}

void ControlLoginForm::submit() { _actions.submit(); }

void ControlLoginForm::back() { _actions.back(); }

QString ControlLoginForm::_text(const QString &key) const {
    return ui::AppText::value(ui::LanguageScope::of(_language), key);
}

} // namespace tarvo::control
