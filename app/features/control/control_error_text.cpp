/*
 * Turns failures of control-server requests into keys of interface texts. controlErrorTextKey
 * looks up the error's code in a table, and formFailureTextKey picks a key by exception type,
 * using that table for control errors. Both fall back to a general key, so an unknown failure
 * still gets a text.
 */
#include "features/control/control_error_text.hpp"

#include "base/errors/app_exception.hpp"
#include "base/errors/control_api_exception.hpp"

#include <QHash>

namespace tarvo::control {

QString controlErrorTextKey(const ControlApiException &error) {
    // Built once, at the first call. Several codes may share a text, as "invalid_response" and
    // "invalid_json" do; a code without an entry gives "control_request_failed".
    static const QHash<QString, QString> keys{
        {QStringLiteral("response_too_large"), QStringLiteral("control_response_too_large")},
        {QStringLiteral("invalid_response"), QStringLiteral("control_invalid_response")},
        {QStringLiteral("timeout"), QStringLiteral("control_timeout")},
        {QStringLiteral("network_error"), QStringLiteral("control_network_error")},
        {QStringLiteral("unauthorized"), QStringLiteral("control_session_expired")},
        {QStringLiteral("invalid_device"), QStringLiteral("control_invalid_device")},
        {QStringLiteral("device_limit_reached"), QStringLiteral("control_device_limit_reached")},
        {QStringLiteral("invalid_credentials"), QStringLiteral("control_invalid_credentials")},
        {QStringLiteral("invalid_input"), QStringLiteral("control_invalid_input")},
        {QStringLiteral("conflict"), QStringLiteral("control_conflict")},
        {QStringLiteral("forbidden"), QStringLiteral("control_forbidden")},
        {QStringLiteral("not_found"), QStringLiteral("control_not_found")},
        {QStringLiteral("internal_error"), QStringLiteral("control_internal_error")},
        {QStringLiteral("invalid_json"), QStringLiteral("control_invalid_response")},
        {QStringLiteral("rate_limited"), QStringLiteral("control_rate_limited")},
        {QStringLiteral("email_code_invalid"), QStringLiteral("control_email_code_invalid")},
        {QStringLiteral("email_invalid"), QStringLiteral("control_email_invalid")},
        {QStringLiteral("email_code_limited"), QStringLiteral("control_email_code_limited")},
        {QStringLiteral("email_unavailable"), QStringLiteral("control_email_unavailable")},
    };
    // "tls_error" has no text of its own on this screen.
    return keys.value(error.code(), QStringLiteral("control_request_failed"));
}

// An exception_ptr does not show its type, so the error is thrown again and sorted by the catch
// clauses. The pointer must not be null, as rethrowing a null one is undefined behaviour.
QString formFailureTextKey(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlApiException &e) {
        return controlErrorTextKey(e);
    } catch (const FormatException &) {
        // The server answered, but its reply lacked what the client needs.
        return QStringLiteral("control_invalid_response");
    } catch (...) {
        return QStringLiteral("operation_failed");
    }
}

// Also needs a pointer that is not null. A FormatException gives false here, although
// formFailureTextKey gives it a control text.
bool isControlError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlApiException &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tarvo::control
