#pragma once

#include "services/control/control_request_failure.hpp"
#include "domain/control/account_models.hpp"
#include "domain/control/device_models.hpp"
#include "domain/control/lease_models.hpp"
#include "domain/control/notification_models.hpp"
#include "domain/control/payment_models.hpp"
#include "domain/control/support_models.hpp"
#include "domain/update/client_update_models.hpp"
#include "base/http/http_client.hpp"
#include "base/json/json_readers.hpp"
#include "base/time/clock.hpp"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::control {

struct ControlExchangeRequest;

// Told about failed requests and about a network that works again (diagnostics sets both).
struct ControlApiHooks {
    // Awaited after a failed sign-in, account, device-binding or support request; whatever it
    // throws is ignored.
    std::function<QCoro::Task<void>(ControlRequestFailure)> onRequestFailure;
    // Called, not awaited, after each successful request outside the diagnostics uploads.
    std::function<void()> onNetworkAvailable;
};

// The tokens of a support call: the account's access token and/or a guest token.
struct SupportCredentials {
    std::optional<QString> accessToken;
    std::optional<QString> guestToken;
};

struct SupportMessageDraft {
    QString content;
    std::optional<QString> clientRequestId;
    std::optional<QString> conversationId; // none or blank: the server picks the conversation
    std::optional<QString> diagnosticId;
};

struct PaymentOrderRequest {
    std::int64_t paymentMethod = 0; // the method's id
    QString planId;
    std::optional<QString> replaces; // the number of the order this one replaces
    QString requestId;
};

struct ClientUpdateQuery {
    QString platform;
    QString architecture;
    QString version;
    std::int64_t buildNumber = 0;
    QString installationId;
};

// The HTTPS JSON client of the control server: one operation per endpoint, each given the token it
// needs. Every exchange uses an HTTP client of its own (no connection is reused) with fixed
// headers, time-outs and a 2 MiB reply limit; failures reach the caller as exceptions:
// ControlApiException for refused requests and transport failures, FormatException for replies
// that do not have the required shape.
//
// Clients are shared (std::shared_ptr); an operation keeps its client alive until it ends.
class ControlApiClient : public std::enable_shared_from_this<ControlApiClient> {
public:
    // Where exchanges come from: fresh HTTP clients, and the clock of retries and time limits.
    struct Services {
        std::shared_ptr<http::HttpClientFactory> transports;
        std::shared_ptr<Clock> clock;

        // libcurl clients with the control server's settings, and the system clock.
        [[nodiscard]] static Services standard();
    };

    // Fails with ArgumentException ("baseUri") unless the URL is https with a host, or http on
    // "localhost", "127.0.0.1" or "::1".
    [[nodiscard]] static std::shared_ptr<ControlApiClient>
    create(const QUrl &baseUri, Services services = Services::standard(), ControlApiHooks hooks = {});
    // Parses the text first; builds a client without hooks.
    [[nodiscard]] static std::shared_ptr<ControlApiClient> fromString(const QString &baseUrl,
                                                                      Services services = Services::standard());
    // The URL itself with its path ending in "/", or ArgumentException as above.
    [[nodiscard]] static QUrl validatedBaseUri(const QUrl &uri);

    ControlApiClient(const ControlApiClient &) = delete;
    ControlApiClient &operator=(const ControlApiClient &) = delete;

    // Its text form is the "server" of stored control records and the lease guard's base URL.
    [[nodiscard]] const QUrl &baseUri() const noexcept { return _baseUri; }
    // The trimmed username of the last sign-in, copied into failure reports.
    [[nodiscard]] const std::optional<QString> &reportedUsername() const noexcept { return _reportedUsername; }
    // Forgets it: the session ended or changed hands, so no later report names that person.
    void clearReportedUsername() { _reportedUsername.reset(); }

    // Sign-in, registration and e-mail codes (no token).
    [[nodiscard]] QCoro::Task<ControlLoginResult> login(QString username, QString password);
    [[nodiscard]] QCoro::Task<void> registerAccount(QString email, QString emailCode, QString password,
                                                    QString username);
    [[nodiscard]] QCoro::Task<void> resetPassword(QString email, QString emailCode, QString newPassword,
                                                  QString username);
    // A registration code without a username, a password-reset code with one; gives the delivery
    // status token when the server issued one.
    [[nodiscard]] QCoro::Task<std::optional<QString>> sendEmailCodeTracked(QString email,
                                                                           std::optional<QString> username);
    // The delivery status word, "unknown" when the server gave none.
    [[nodiscard]] QCoro::Task<QString> emailCodeStatus(QString statusToken);
    [[nodiscard]] QCoro::Task<std::optional<RegistrationTrialOffer>> registrationTrialOffer();

    // The account and its devices (access token).
    [[nodiscard]] QCoro::Task<ControlUser> me(QString accessToken);
    // Also forgets the reported username: the session ends.
    [[nodiscard]] QCoro::Task<void> logout(QString accessToken);
    [[nodiscard]] QCoro::Task<ControlDeviceResult> registerDevice(QString accessToken,
                                                                  ControlDeviceRegistration registration);
    [[nodiscard]] QCoro::Task<ControlDevice> bindDeviceSession(QString accessToken, QString deviceToken);
    [[nodiscard]] QCoro::Task<std::vector<ControlDevice>> listDevices(QString accessToken);
    [[nodiscard]] QCoro::Task<void> removeDevice(QString accessToken, QString deviceId);

    // Leases and nodes (device token), the public directory and the network region (no token).
    [[nodiscard]] QCoro::Task<ControlLease> acquireLease(QString deviceToken);
    [[nodiscard]] QCoro::Task<ControlLease> renewLease(QString deviceToken, QString leaseId);
    [[nodiscard]] QCoro::Task<ControlNodeList> listVPNNodes(QString deviceToken);
    [[nodiscard]] QCoro::Task<std::vector<ControlNodeSummary>> publicNodeDirectory();
    // "CN" or "RU", else none; asked directly (never through a proxy) within 5 s, and never fails.
    [[nodiscard]] QCoro::Task<std::optional<QString>> networkRegion();

    // Notifications (access token).
    [[nodiscard]] QCoro::Task<ControlNotificationInbox> notifications(QString accessToken);
    [[nodiscard]] QCoro::Task<void> markNotificationRead(QString accessToken, QString notificationId);
    [[nodiscard]] QCoro::Task<void> markAllNotificationsRead(QString accessToken);

    // Payments (access token).
    [[nodiscard]] QCoro::Task<PaymentCatalog> paymentCatalog(QString accessToken);
    [[nodiscard]] QCoro::Task<std::vector<PaymentOrder>> paymentOrders(QString accessToken);
    [[nodiscard]] QCoro::Task<PaymentOrder> createPaymentOrder(QString accessToken, PaymentOrderRequest order);
    [[nodiscard]] QCoro::Task<PaymentOrder> confirmPaymentOrder(QString accessToken, QString orderNumber);
    [[nodiscard]] QCoro::Task<PaymentOrder> deletePaymentOrder(QString accessToken, QString orderNumber);

    // Support (access and/or guest token). Reads are tried again after 1 s and 2 s on 502–504.
    [[nodiscard]] QCoro::Task<SupportConversationSnapshot> supportConversation(SupportCredentials credentials,
                                                                               std::optional<QString> conversationId);
    [[nodiscard]] QCoro::Task<SupportConversationSnapshot> createSupportConversation(SupportCredentials credentials);
    // Content that is empty after trimming fails with "invalid_input" before any request.
    [[nodiscard]] QCoro::Task<SupportConversationSnapshot> sendSupportMessage(SupportCredentials credentials,
                                                                              SupportMessageDraft message);
    [[nodiscard]] QCoro::Task<void> markSupportRead(SupportCredentials credentials, QString conversationId);
    [[nodiscard]] QCoro::Task<void> sendSupportIssueFeedback(SupportCredentials credentials, QString conversationId,
                                                             QString issueId, bool resolved);

    // Diagnostics uploads: the records are built by diagnostics and sent unchanged; each succeeds
    // only when the server's receipt names the record's own id ("attemptId", "incidentId").
    [[nodiscard]] QCoro::Task<void> uploadConnectionResult(QString deviceToken, json::Json record);
    [[nodiscard]] QCoro::Task<void> uploadAppIncident(QString deviceToken, json::Json record);
    [[nodiscard]] QCoro::Task<void> uploadPublicAppIncident(json::Json record);
    [[nodiscard]] QCoro::Task<void> uploadDiagnosticIncident(QString deviceToken, json::Json record);

    // The update check (no token, channel "stable"): the reply object, which the client update
    // service reads into its check result.
    [[nodiscard]] QCoro::Task<update::ClientUpdateCheckResult> checkClientUpdate(ClientUpdateQuery query);

private:
    ControlApiClient(QUrl baseUri, Services services, ControlApiHooks hooks);

    // One operation: the exchange, support-read retries, failure mapping, hooks.
    [[nodiscard]] QCoro::Task<json::Json> _request(ControlExchangeRequest request, bool retrySupportRead = false);
    [[nodiscard]] QCoro::Task<void> _upload(QString path, std::optional<QString> deviceToken, json::Json record,
                                            const char *idKey);
    [[nodiscard]] QCoro::Task<json::Json> _support(QByteArray method, QString path, SupportCredentials credentials,
                                                   std::optional<json::Json> body, bool retryRead = false);

    QUrl _baseUri;
    Services _services;
    ControlApiHooks _hooks;
    std::optional<QString> _reportedUsername;
};

} // namespace tarvo::control
