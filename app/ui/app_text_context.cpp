/*
 * Turns exceptions and label/value pairs into interface text. An exception pointer is rethrown to
 * learn its type, and a helper for that type maps its code, message or enumerator to a
 * localisation key, with placeholder values where the text needs them. AppTextContext then looks
 * the key up in its view's language and fills the placeholders. The free functions at the end hold
 * the punctuation rules for joining texts. The code tables are built on first use and only read
 * afterwards.
 */
#include "ui/app_text_context.hpp"

#include "base/errors/connection_exception.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "services/subscription/subscription_exception.hpp"
#include "ui/app_text.hpp"

#include <QHash>

namespace tarvo::ui {
namespace {

using subscription::SubscriptionError;
using subscription::SubscriptionException;

// Codes match exactly, case included; an unlisted code gives the caller's general key, so a new
// code still gets a text before it has an entry of its own.
QString keyOf(const QHash<QString, QString> &keys, const QString &code, const QString &fallback) {
    return keys.value(code, fallback);
}

QString updateKey(const ClientUpdateException &error) {
    static const QHash<QString, QString> keys{
        {QStringLiteral("timeout"), QStringLiteral("update_timeout")},
        {QStringLiteral("network"), QStringLiteral("update_network_error")},
        {QStringLiteral("invalid_response"), QStringLiteral("update_invalid_response")},
        {QStringLiteral("http_status"), QStringLiteral("update_download_failed")},
        {QStringLiteral("too_large"), QStringLiteral("update_too_large")},
        {QStringLiteral("size_mismatch"), QStringLiteral("update_integrity_failed")},
        {QStringLiteral("checksum_mismatch"), QStringLiteral("update_integrity_failed")},
        // No digest could be computed: the package is as unverified as one whose digest differs.
        {QStringLiteral("checksum_failed"), QStringLiteral("update_integrity_failed")},
        {QStringLiteral("invalid_filename"), QStringLiteral("update_invalid_package")},
        {QStringLiteral("insecure_url"), QStringLiteral("update_invalid_package")},
        {QStringLiteral("missing_artifact"), QStringLiteral("update_invalid_package")},
        {QStringLiteral("cancelled"), QStringLiteral("update_cancelled")},
    };
    return keyOf(keys, error.code(), QStringLiteral("update_failed"));
}

TextKey subscriptionKey(const SubscriptionException &error) {
    switch (error.error()) {
    case SubscriptionError::invalidUrl:
        return {QStringLiteral("subscription_invalid")};
    case SubscriptionError::httpStatus:
        // The placeholder gets a value even when there is no status code: a status of 404 fills in
        // "404", a missing one fills in nothing, so a literal "{status}" is never left in the
        // text.
        return {QStringLiteral("subscription_http_error"),
                {{QStringLiteral("status"), error.statusCode() ? QString::number(*error.statusCode()) : QString()}}};
    case SubscriptionError::contentTooLarge:
        return {QStringLiteral("subscription_too_large")};
    case SubscriptionError::timeout:
        return {QStringLiteral("subscription_timeout")};
    case SubscriptionError::network:
        return {QStringLiteral("subscription_network_error")};
    case SubscriptionError::invalidContent:
        return {QStringLiteral("subscription_invalid_content")};
    case SubscriptionError::noNodes:
        return {QStringLiteral("subscription_no_nodes")};
    }
    // Reached only by a value outside the cases above; with no default case, a compiler can warn
    // when a new enumerator is left out.
    return {QStringLiteral("operation_failed")};
}

QString stateKey(const StateException &error) {
    static const QHash<QString, QString> keys{
        {QStringLiteral("subscription_required"), QStringLiteral("subscription_required")},
        {QStringLiteral("node_incomplete"), QStringLiteral("node_incomplete")},
    };
    // The lookup uses the exception's message, not a code, so rewording a message at the place
    // that throws it turns its specific text into the general one.
    return keyOf(keys, error.message(), QStringLiteral("operation_failed"));
}

QString controlKey(const ControlApiException &error) {
    // Several codes may share a key: a malformed response, JSON or lease all read as an invalid
    // response to the user.
    static const QHash<QString, QString> keys{
        {QStringLiteral("response_too_large"), QStringLiteral("control_response_too_large")},
        {QStringLiteral("invalid_response"), QStringLiteral("control_invalid_response")},
        {QStringLiteral("invalid_json"), QStringLiteral("control_invalid_response")},
        {QStringLiteral("invalid_lease"), QStringLiteral("control_invalid_response")},
        {QStringLiteral("timeout"), QStringLiteral("control_timeout")},
        {QStringLiteral("tls_error"), QStringLiteral("control_tls_error")},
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
        {QStringLiteral("rate_limited"), QStringLiteral("control_rate_limited")},
        {QStringLiteral("no_available_nodes"), QStringLiteral("control_reason_no_available_nodes")},
    };
    return keyOf(keys, error.code(), QStringLiteral("control_request_failed"));
}

} // namespace

// Handlers are tried from top to bottom, so a type derived from another one caught here has to
// stand before its base, or the base's handler takes it. The final return serves a null pointer as
// well as unlisted types.
TextKey errorTextKey(std::exception_ptr error) {
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, so null skips the rethrow and
        // falls through to the general key.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const ClientUpdateException &e) {
        return {updateKey(e)};
    } catch (const UpdateInstallException &) {
        return {QStringLiteral("update_install_failed")};
    } catch (const SubscriptionException &e) {
        return subscriptionKey(e);
    } catch (const StateException &e) {
        return {stateKey(e)};
    } catch (const ConnectionAdvice &e) {
        // The key is assembled from the action's name, so each action name needs a matching entry
        // in the text table; without one, the lookup shows the assembled key itself.
        return {QStringLiteral("network_action_") + connectionActionName(e.action()), {{QStringLiteral("name"), e.name()}}};
    } catch (const ControlApiException &e) {
        return {controlKey(e)};
    } catch (const ConnectionException &) {
        return {QStringLiteral("connection_failed")};
    } catch (...) {
    }
    return {QStringLiteral("operation_failed")};
}

QString fillPlaceholders(QString text, const TextValues &values) {
    // Each pass searches the whole text, including what earlier values inserted: "{a}" with a =
    // "{b}" and then b = "x" ends as "x". The order of the values therefore matters when one
    // contains another's placeholder.
    for (const auto &[name, value] : values) {
        text.replace(u'{' + name + u'}', value);
    }
    return text;
}

QString labelled(AppLanguage language, const QString &label, const QString &value) {
    return label + (language == AppLanguage::chinese ? QStringLiteral("：") : QStringLiteral(": ")) + value;
}

QString afterLabel(const QString &label, const QString &value) {
    return label.endsWith(u'：') ? label + value : label + u' ' + value;
}

QString clauseComma(AppLanguage language) {
    return language == AppLanguage::chinese ? QStringLiteral("，") : QStringLiteral(", ");
}

QString joinedWithDots(QStringList parts) {
    // The bound is written as i + 1 so that an empty list runs no pass; the last part is left out
    // and keeps its period.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        QString &part = parts[i];
        // A Latin period is cut only when it stands alone, so an ellipsis typed as dots survives:
        // "Saved.", "Loading..." and "Done." join as "Saved · Loading... · Done.".
        if ((part.endsWith(u'.') && !part.endsWith(QLatin1String(".."))) || part.endsWith(u'。')) {
            part.chop(1);
        }
    }
    return parts.join(QStringLiteral(" · "));
}

// The language is read from the scope at each call, not stored, so a text follows the language
// current at the time of the lookup.
QString AppTextContext::t(const QString &key) const { return AppText::value(language(), key); }

QString AppTextContext::tf(const QString &key, const TextValues &values) const {
    return fillPlaceholders(t(key), values);
}

QString AppTextContext::errorText(std::exception_ptr error) const {
    const TextKey text = errorTextKey(std::move(error));
    // Most keys carry no values, and filling none returns the looked-up text unchanged.
    return tf(text.key, text.values);
}

} // namespace tarvo::ui
