#pragma once

#include "ui/screen_controller.hpp"

#include <QObject>
#include <QString>

// After Qt's headers, which tell moc the compiler's dialect that the JSON library's headers need.
#include "domain/control/account_models.hpp"

#include <functional>
#include <optional>
#include <utility>

namespace tarvo::control {

// The sign-in form's state and texts, which the sign-in screen shows in its three modes (sign-in,
// registration, password reset): the six fields, the busy flags, the e-mail code's cooldown and
// delivery status, the trial offer, the message and its tone. The gate owns it and runs its
// actions; the screen keeps nothing of its own, so the fields keep their texts while the screen
// is hidden.
class ControlLoginForm : public ui::ScreenController {
    Q_OBJECT
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY fieldsChanged)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY fieldsChanged)
    Q_PROPERTY(bool registerMode READ registerMode NOTIFY changed)
    Q_PROPERTY(bool resetMode READ resetMode NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(bool sendingCode READ sendingCode NOTIFY changed)
    Q_PROPERTY(int resendSeconds READ resendSeconds NOTIFY changed)
    Q_PROPERTY(bool codeSent READ codeSent NOTIFY changed)
    Q_PROPERTY(bool fieldsEnabled READ fieldsEnabled NOTIFY changed)
    Q_PROPERTY(bool actionsEnabled READ actionsEnabled NOTIFY changed)
    Q_PROPERTY(bool sendCodeEnabled READ sendCodeEnabled NOTIFY changed)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool messageIsSuccess READ messageIsSuccess NOTIFY changed)
    Q_PROPERTY(bool hasTrialOffer READ hasTrialOffer NOTIFY changed)
    Q_PROPERTY(QString trialOfferText READ trialOfferText NOTIFY changed)
    Q_PROPERTY(QString trialOfferDetail READ trialOfferDetail NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString usernameLabel READ usernameLabel NOTIFY changed)
    Q_PROPERTY(QString usernameHint READ usernameHint NOTIFY changed)
    Q_PROPERTY(QString passwordLabel READ passwordLabel NOTIFY changed)
    Q_PROPERTY(QString passwordHint READ passwordHint NOTIFY changed)
    Q_PROPERTY(QString forgotPasswordLabel READ forgotPasswordLabel NOTIFY changed)
    Q_PROPERTY(QString emailLabel READ emailLabel NOTIFY changed)
    Q_PROPERTY(QString emailHint READ emailHint NOTIFY changed)
    Q_PROPERTY(QString codeLabel READ codeLabel NOTIFY changed)
    Q_PROPERTY(QString codeHint READ codeHint NOTIFY changed)
    Q_PROPERTY(QString sendCodeLabel READ sendCodeLabel NOTIFY changed)
    Q_PROPERTY(QString codeStatus READ codeStatus NOTIFY changed)
    Q_PROPERTY(QString codeStatusTone READ codeStatusTone NOTIFY changed)
    Q_PROPERTY(QString newPasswordLabel READ newPasswordLabel NOTIFY changed)
    Q_PROPERTY(QString confirmPasswordLabel READ confirmPasswordLabel NOTIFY changed)
    Q_PROPERTY(QString resetHelp READ resetHelp NOTIFY changed)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY changed)
    Q_PROPERTY(QString toggleModeLabel READ toggleModeLabel NOTIFY changed)
    Q_PROPERTY(QString backLabel READ backLabel NOTIFY changed)

public:
    enum class Mode { signIn, registration, reset };

    struct Actions {
        std::function<void()> submit;
        std::function<void()> back;
        std::function<void()> toggleMode;
        std::function<void()> forgotPassword;
        std::function<void()> sendCode;
        // The user edited the address a code goes to (the e-mail, in reset mode the username).
        std::function<void()> codeTargetChanged;
    };

    ControlLoginForm(const ui::LanguageScope *language, Actions actions, QObject *parent = nullptr);

    // The fields; setting one is the controller's own change, never a user's edit.
    [[nodiscard]] QString username() const { return _username; }
    void setUsername(const QString &username) { _setField(_username, username); }
    [[nodiscard]] QString password() const { return _password; }
    void setPassword(const QString &password) { _setField(_password, password); }
    void clearPassword() { setPassword(QString()); }
    [[nodiscard]] QString email() const { return _email; }
    void setEmail(const QString &email) { _setField(_email, email); }
    [[nodiscard]] QString code() const { return _code; }
    void setCode(const QString &code) { _setField(_code, code); }
    [[nodiscard]] QString newPassword() const { return _newPassword; }
    void setNewPassword(const QString &password) { _setField(_newPassword, password); }
    [[nodiscard]] QString confirmPassword() const { return _confirmPassword; }
    void setConfirmPassword(const QString &password) { _setField(_confirmPassword, password); }
    // Empties the code and both new-password fields.
    void clearCodeAndNewPasswords();

    [[nodiscard]] Mode mode() const { return _mode; }
    void setMode(Mode mode) { _setState(_mode, mode); }
    [[nodiscard]] bool registerMode() const { return _mode == Mode::registration; }
    [[nodiscard]] bool resetMode() const { return _mode == Mode::reset; }

    [[nodiscard]] bool submitting() const { return _submitting; }
    void setSubmitting(bool submitting) { _setState(_submitting, submitting); }
    [[nodiscard]] bool sendingCode() const { return _sendingCode; }
    void setSendingCode(bool sending) { _setState(_sendingCode, sending); }
    [[nodiscard]] int resendSeconds() const { return _resendSeconds; }
    void setResendSeconds(int seconds) { _setState(_resendSeconds, seconds); }
    [[nodiscard]] bool codeSent() const { return _codeSent; }
    void setCodeSent(bool sent) { _setState(_codeSent, sent); }
    // The delivery status line, as its text key; none: the mode's own line.
    [[nodiscard]] const std::optional<QString> &deliveryStatusKey() const { return _deliveryStatusKey; }
    void setDeliveryStatus(std::optional<QString> key) { _setState(_deliveryStatusKey, std::move(key)); }

    [[nodiscard]] const std::optional<RegistrationTrialOffer> &trialOffer() const { return _trialOffer; }
    void setTrialOffer(std::optional<RegistrationTrialOffer> offer) { _setState(_trialOffer, offer); }

    // The password, code and new-password fields take input unless a submission runs; everything
    // else also waits while a code is requested; the send button also waits out the cooldown.
    [[nodiscard]] bool fieldsEnabled() const { return !_submitting; }
    [[nodiscard]] bool actionsEnabled() const { return !_submitting && !_sendingCode; }
    [[nodiscard]] bool sendCodeEnabled() const { return actionsEnabled() && _resendSeconds == 0; }

    // The message is kept as its text key, so it follows the interface language.
    void showMessage(const QString &key, bool success = false);
    void clearMessage();
    [[nodiscard]] bool hasMessage() const { return _messageKey.has_value(); }
    [[nodiscard]] const std::optional<QString> &messageKey() const { return _messageKey; }
    [[nodiscard]] QString message() const { return _messageKey ? t(*_messageKey) : QString(); }
    [[nodiscard]] bool messageIsSuccess() const { return _messageIsSuccess; }

    // The banner shows only in registration mode with an offer.
    [[nodiscard]] bool hasTrialOffer() const { return registerMode() && _trialOffer.has_value(); }
    [[nodiscard]] QString trialOfferText() const;
    [[nodiscard]] QString trialOfferDetail() const;

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString subtitle() const { return t(QStringLiteral("reset_subtitle")); }
    [[nodiscard]] QString usernameLabel() const { return t(QStringLiteral("username")); }
    [[nodiscard]] QString usernameHint() const { return t(QStringLiteral("username_hint")); }
    [[nodiscard]] QString passwordLabel() const { return t(QStringLiteral("password")); }
    [[nodiscard]] QString passwordHint() const { return t(QStringLiteral("password_hint")); }
    [[nodiscard]] QString forgotPasswordLabel() const { return t(QStringLiteral("forgot_password")); }
    [[nodiscard]] QString emailLabel() const { return t(QStringLiteral("register_email")); }
    [[nodiscard]] QString emailHint() const { return t(QStringLiteral("register_email_hint")); }
    [[nodiscard]] QString codeLabel() const { return t(QStringLiteral("register_email_code")); }
    [[nodiscard]] QString codeHint() const { return t(QStringLiteral("register_email_code_hint")); }
    [[nodiscard]] QString sendCodeLabel() const;
    [[nodiscard]] QString codeStatus() const;
    // How the code's status reads: "danger" (the message bounced or failed), "warning" (delayed, or
    // no status to be had), "success" (the receiving server accepted it) or "muted" (sent, waiting).
    [[nodiscard]] QString codeStatusTone() const;
    [[nodiscard]] QString newPasswordLabel() const { return t(QStringLiteral("reset_new_password")); }
    [[nodiscard]] QString confirmPasswordLabel() const { return t(QStringLiteral("reset_confirm_password")); }
    [[nodiscard]] QString resetHelp() const { return t(QStringLiteral("reset_no_email_help")); }
    [[nodiscard]] QString submitLabel() const;
    [[nodiscard]] QString toggleModeLabel() const;
    [[nodiscard]] QString backLabel() const { return t(QStringLiteral("device_back")); }

    // The user's edits of the two fields whose text a code goes to.
    Q_INVOKABLE void editUsername(const QString &username);
    Q_INVOKABLE void editEmail(const QString &email);

    // The submit button, or Enter in the last field of the mode.
    Q_INVOKABLE void submit();
    // The bar's back control.
    Q_INVOKABLE void back();
    // "Create account" in sign-in mode, "Back to sign in" in the other two.
    Q_INVOKABLE void toggleMode();
    Q_INVOKABLE void forgotPassword();
    Q_INVOKABLE void sendCode();

signals:
    // The fields' texts; everything else is `changed`.
    void fieldsChanged();

private:
    void _setField(QString &field, const QString &text);
    template <typename T>
    void _setState(T &field, T value) {
        if (field != value) {
            field = std::move(value);
            emit changed();
        }
    }

    Actions _actions;
    QString _username;
    QString _password;
    QString _email;
    QString _code;
    QString _newPassword;
    QString _confirmPassword;
    Mode _mode = Mode::signIn;
    bool _submitting = false;
    bool _sendingCode = false;
    int _resendSeconds = 0;
    bool _codeSent = false;
    std::optional<QString> _deliveryStatusKey;
    std::optional<RegistrationTrialOffer> _trialOffer;
    std::optional<QString> _messageKey;
    bool _messageIsSuccess = false;
};

} // namespace tarvo::control
