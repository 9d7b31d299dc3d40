#pragma once

#include "ui/screen_controller.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tarvo::control {

// The sign-in form's state and texts, which the sign-in screen shows: the two fields, the busy
// flag, the message and its tone. The gate owns it and runs its actions; the screen keeps nothing
// of its own, so the fields keep their texts while the screen is hidden.
class ControlLoginForm : public ui::ScreenController {
    Q_OBJECT
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool fieldsEnabled READ fieldsEnabled NOTIFY changed)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool messageIsSuccess READ messageIsSuccess NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString usernameLabel READ usernameLabel NOTIFY changed)
    Q_PROPERTY(QString usernameHint READ usernameHint NOTIFY changed)
    Q_PROPERTY(QString passwordLabel READ passwordLabel NOTIFY changed)
    Q_PROPERTY(QString passwordHint READ passwordHint NOTIFY changed)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY changed)
    Q_PROPERTY(QString backLabel READ backLabel NOTIFY changed)
    Q_PROPERTY(QString brandName READ brandName CONSTANT)

public:
    struct Actions {
        std::function<void()> submit;
        std::function<void()> back;
    };

    ControlLoginForm(const ui::LanguageScope *language, Actions actions, QObject *parent = nullptr);

    [[nodiscard]] QString username() const { return _username; }
    void setUsername(const QString &username);
    [[nodiscard]] QString password() const { return _password; }
    void setPassword(const QString &password);
    void clearPassword() { setPassword(QString()); }

    [[nodiscard]] bool submitting() const { return _submitting; }
    void setSubmitting(bool submitting);
    [[nodiscard]] bool fieldsEnabled() const { return !_submitting; }

    // The message is kept as its text key, so it follows the interface language.
    void showMessage(const QString &key, bool success = false);
    void clearMessage();
    [[nodiscard]] bool hasMessage() const { return _messageKey.has_value(); }
    [[nodiscard]] const std::optional<QString> &messageKey() const { return _messageKey; }
    [[nodiscard]] QString message() const { return _messageKey ? t(*_messageKey) : QString(); }
    [[nodiscard]] bool messageIsSuccess() const { return _messageIsSuccess; }

    [[nodiscard]] QString title() const { return t(QStringLiteral("login_title")); }
    [[nodiscard]] QString usernameLabel() const { return t(QStringLiteral("username")); }
    [[nodiscard]] QString usernameHint() const { return t(QStringLiteral("username_hint")); }
    [[nodiscard]] QString passwordLabel() const { return t(QStringLiteral("password")); }
    [[nodiscard]] QString passwordHint() const { return t(QStringLiteral("password_hint")); }
    [[nodiscard]] QString submitLabel() const { return t(QStringLiteral("login")); }
    [[nodiscard]] QString backLabel() const { return t(QStringLiteral("device_back")); }
    [[nodiscard]] QString brandName() const { return QStringLiteral("TARVO"); }

    // The submit button, or Enter in the password field.
    Q_INVOKABLE void submit();
    // The bar's back control.
    Q_INVOKABLE void back();

signals:
    // The fields' texts; everything else is `changed`.
    void fieldsChanged();

private:
    Actions _actions;
    QString _username;
    QString _password;
    bool _submitting = false;
    std::optional<QString> _messageKey;
    bool _messageIsSuccess = false;
};

} // namespace tarvo::control
