#pragma once

#include "ui/language_scope.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace tarvo::control {

// The sign-in form's state and texts, which the sign-in screen shows: the two fields, the busy
// flag, the message and its tone. The gate owns it and runs its actions; the screen keeps nothing
// of its own, so the fields keep their texts while the screen is hidden.
class ControlLoginForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY stateChanged)
    Q_PROPERTY(bool fieldsEnabled READ fieldsEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY textsChanged)
    Q_PROPERTY(bool messageIsSuccess READ messageIsSuccess NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY textsChanged)
    Q_PROPERTY(QString usernameLabel READ usernameLabel NOTIFY textsChanged)
    Q_PROPERTY(QString usernameHint READ usernameHint NOTIFY textsChanged)
    Q_PROPERTY(QString passwordLabel READ passwordLabel NOTIFY textsChanged)
    Q_PROPERTY(QString passwordHint READ passwordHint NOTIFY textsChanged)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY textsChanged)
    Q_PROPERTY(QString backLabel READ backLabel NOTIFY textsChanged)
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
    [[nodiscard]] QString message() const { return _messageKey ? _text(*_messageKey) : QString(); }
    [[nodiscard]] bool messageIsSuccess() const { return _messageIsSuccess; }

    [[nodiscard]] QString title() const { return _text(QStringLiteral("login_title")); }
    [[nodiscard]] QString usernameLabel() const { return _text(QStringLiteral("username")); }
    [[nodiscard]] QString usernameHint() const { return _text(QStringLiteral("username_hint")); }
    [[nodiscard]] QString passwordLabel() const { return _text(QStringLiteral("password")); }
    [[nodiscard]] QString passwordHint() const { return _text(QStringLiteral("password_hint")); }
    [[nodiscard]] QString submitLabel() const { return _text(QStringLiteral("login")); }
    [[nodiscard]] QString backLabel() const { return _text(QStringLiteral("device_back")); }
    [[nodiscard]] QString brandName() const { return QStringLiteral("TARVO"); }

    // The submit button, or Enter in the password field.
    Q_INVOKABLE void submit();
    // The bar's back control.
    Q_INVOKABLE void back();

signals:
    void fieldsChanged();
    void stateChanged();
    void textsChanged();

private:
    [[nodiscard]] QString _text(const QString &key) const;

    QPointer<const ui::LanguageScope> _language;
    Actions _actions;
    QString _username;
    QString _password;
    bool _submitting = false;
    std::optional<QString> _messageKey;
    bool _messageIsSuccess = false;
};

} // namespace tarvo::control
