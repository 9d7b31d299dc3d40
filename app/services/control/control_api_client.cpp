/*
 * Sends typed calls to the control server and turns the JSON replies into result types. Most calls
 * go through _request, which gives each attempt its own HTTP client, repeats support reads after
 * gateway errors, informs the hooks and rethrows the failure that mapFailure chose. Support calls
 * enter through _support, which adds the guest token, and uploads through _upload, which checks
 * the receipt. networkRegion bypasses all this and answers none on failure. Calls share the
 * services, the hooks and the user name kept since login for failure reports. A shared_ptr must
 * own the client, because running calls take one.
 */
#include "services/control/control_api_client.hpp"

#include "base/async/spawn.hpp"
#include "base/async/timeout.hpp"
#include "services/control/control_exchange.hpp"
#include "services/control/official_control_server.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/http/curl_http_client.hpp"
#include "base/time/system_clock.hpp"

#include <initializer_list>
#include <utility>

namespace tarvo::control {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Bounds the whole region exchange, not one phase of it.
constexpr auto kNetworkRegionLimit = 5s;
// Counts repeats after the first attempt, so 2 allows three attempts.
constexpr int kSupportReadRetries = 2;

Json text(const QString &value) { return Json(value.toStdString()); }

// A request body of texts, keys in the given order.
Json textBody(std::initializer_list<std::pair<const char *, QString>> entries) {
    Json body = Json::object();
    for (const auto &[key, value] : entries) {
        body[key] = text(value);
    }
    return body;
}

// An id placed in a path, percent-encoded as one component. Empty, "." and ".." are refused:
// they would change which endpoint the request reaches.
QString pathSegment(const QString &id, const char *argument) {
    // Percent-encoding leaves dots alone, so "." and ".." would reach the path as steps within it.
    // An empty id would leave two adjacent slashes, as in "/devices//remove".
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) {
        throw ArgumentException(QString::fromLatin1(argument),
                                QStringLiteral("an id in a request path must not be empty, \".\" or \"..\""));
    }
    // Separators inside the id are encoded too: "a/b?c" becomes "a%2Fb%3Fc", which can neither add
    // a path component nor start a query.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// The support conversation path, with the id when one is given and not blank.
QString conversationPath(const std::optional<QString> &conversationId) {
    QString path = QStringLiteral("/api/v1/support/conversation");
    if (conversationId && !conversationId->trimmed().isEmpty()) {
        path += QLatin1Char('/') + pathSegment(*conversationId, "conversationId");
    }
    return path;
}

// Encoding comes before the replacement, so a plus in the value is already "%2B" when spaces turn
// into "+": "1 2+3" gives "1+2%2B3". This form suits query strings; path components go through
// pathSegment, where a space stays "%20".
QByteArray formEncoded(const QString &value) { return QUrl::toPercentEncoding(value).replace("%20", "+"); }

// A missing body stays missing; callers that want an empty JSON object in the request pass
// Json::object() themselves.
ControlExchangeRequest request(QByteArray method, QString path, std::optional<QString> token = std::nullopt,
                               std::optional<Json> body = std::nullopt) {
    ControlExchangeRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.token = std::move(token);
    r.body = std::move(body);
    return r;
}

// Requests whose failures diagnostics records: sign-in, the account, device binding, support.
bool isReportedRequest(const QByteArray &method, const QString &path) {
    // Paths are compared whole, so they must come without a query. Sign-in and account requests
    // count with any method, while for devices the method matters: a POST that registers one is
    // reported, a GET that lists them is not.
    if (path == QLatin1String("/api/v1/login") || path == QLatin1String("/api/v1/me")) {
        return true;
    }
    if (method == "POST" &&
        (path == QLatin1String("/api/v1/devices") || path == QLatin1String("/api/v1/devices/session"))) {
        return true;
    }
    return path.startsWith(QLatin1String("/api/v1/support/"));
}

// Looks at the raw failure, before mapFailure. Gateway statuses count as passing trouble; a
// TimeoutException or HttpException is not repeated, nor is any other status.
bool isRetryableSupportFailure(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ControlApiException &e) {
        const auto status = e.httpStatus();
        return status == 502 || status == 503 || status == 504;
    } catch (...) {
        return false;
    }
}

// A failure as the caller receives it, with what the failure report says about it.
struct MappedFailure {
    // What the caller receives: the original exception where it passes unchanged, otherwise the
    // mapped one.
    std::exception_ptr raised;
    // Has to be a ControlApiException for the report, so for a foreign failure it holds
    // requestFailed while raised keeps the original.
    ControlApiException reported;
    QString transportErrorType; // before mapping
    // Filled for socket failures; the other branches of mapFailure leave it empty.
    std::optional<int> systemErrorCode;
};

// Both kinds of failure reach the caller as networkError. The distinction matters for the report,
// which names a SocketException with its system error code or else an HttpException.
bool isSocketFailure(http::HttpFailureKind kind) {
    switch (kind) {
    case http::HttpFailureKind::dns:
    case http::HttpFailureKind::connectTimeout:
    case http::HttpFailureKind::connectionRefused:
    case http::HttpFailureKind::connectionReset:
        return true;
    default:
        return false;
    }
}

// The pointer is made from a copy first; the exception itself can then be moved into the report
// half.
MappedFailure mapped(ControlApiException exception, QString type, std::optional<int> systemErrorCode = std::nullopt) {
    auto raised = std::make_exception_ptr(exception);
    return {std::move(raised), std::move(exception), std::move(type), systemErrorCode};
}

// Time-outs, TLS failures and socket or protocol failures become the client's own codes; every
// other failure passes unchanged.
MappedFailure mapFailure(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ControlApiException &e) {
        return {failure, e, QStringLiteral("ControlApiException"), std::nullopt};
    } catch (const TimeoutException &) {
        return mapped(ControlApiException::timeout(), QStringLiteral("TimeoutException")); // the whole exchange
    } catch (const http::HttpException &e) {
        switch (e.kind()) {
        // Time-outs while opening the request or waiting for the response. A connectTimeout is not
        // among them: it counts as a socket failure and becomes networkError below.
        case http::HttpFailureKind::openTimeout:
        case http::HttpFailureKind::responseTimeout:
            return mapped(ControlApiException::timeout(), QStringLiteral("TimeoutException"));
        case http::HttpFailureKind::tls:
            return mapped(ControlApiException::tlsError(), QStringLiteral("HandshakeException"));
        default:
            if (isSocketFailure(e.kind())) {
                return mapped(ControlApiException::networkError(), QStringLiteral("SocketException"),
                              e.systemErrorCode());
            }
            return mapped(ControlApiException::networkError(), QStringLiteral("HttpException"));
        }
    } catch (const AppException &e) {
        // The caller still gets the original exception with its own type; requestFailed appears in
        // the report alone, beside that type's name.
        return {failure, ControlApiException::requestFailed(), QString::fromLatin1(e.typeName()), std::nullopt};
    } catch (...) {
        return {failure, ControlApiException::requestFailed(), QStringLiteral("Exception"), std::nullopt};
    }
}

// The upload's receipt: accepted, and naming the id that the record itself holds.
void checkDiagnosticReceipt(const Json &reply, const char *idKey, const Json &record) {
    const auto accepted = reply.find("accepted");
    // The type is checked before the value is read, so the text "true" or the number 1 does not
    // count as acceptance, and get<bool> cannot throw on a value of another type.
    const bool isAccepted = accepted != reply.end() && accepted->is_boolean() && accepted->get<bool>();
    // A missing id is read as null, so a reply without it does not match a record that has one.
    // The comparison includes the JSON type: the text "7" differs from the number 7.
    const auto valueOf = [idKey](const Json &object) {
        const auto found = object.is_object() ? object.find(idKey) : object.end();
        return found == object.end() ? Json(nullptr) : *found;
    };
    if (!isAccepted || valueOf(reply) != valueOf(record)) {
        throw ControlApiException::invalidDiagnosticReceipt();
    }
}

// Closes an exchange's own HTTP client when the exchange ends, abandoning whatever it still has
// open; an exchange that outlives its wait (a time limit) keeps the client alive until it ends.
struct ClosingTransport {
    std::shared_ptr<http::HttpClient> client;
    ~ClosingTransport() {
        // An exception leaving a destructor would end the program, so close does not run bare
        // here.
        async::invokeReportingErrors([this] { client->close(); });
    }
};

// Address, request and factory are taken by value, so the coroutine frame owns them while it is
// suspended. The clock is borrowed: _request keeps the client object, and with it the services,
// alive during the wait.
QCoro::Task<Json> exchangeOnOwnClient(QUrl baseUri, ControlExchangeRequest request,
                                      std::shared_ptr<http::HttpClientFactory> factory, Clock &clock,
                                      ControlStageCallback onStage) {
    // Lives in the coroutine frame, so the HTTP client is closed after a reply and after an
    // exception alike.
    const ClosingTransport transport{factory->create()};
    co_return co_await exchangeControlRequest(std::move(baseUri), std::move(request), transport.client, clock,
                                              std::move(onStage));
}

} // namespace

ControlApiClient::Services ControlApiClient::Services::standard() {
    return {std::make_shared<http::CurlHttpClientFactory>(controlHttpClientSettings()),
            std::make_shared<SystemClock>()};
}

ControlApiClient::ControlApiClient(QUrl baseUri, Services services, ControlApiHooks hooks)
    : _baseUri(std::move(baseUri)), _services(std::move(services)), _hooks(std::move(hooks)) {}

std::shared_ptr<ControlApiClient> ControlApiClient::create(const QUrl &baseUri, Services services,
                                                           ControlApiHooks hooks) {
    // A refused address throws before the constructor runs, so an existing client has an address
    // that passed the check.
    return std::shared_ptr<ControlApiClient>(
        new ControlApiClient(validatedBaseUri(baseUri), std::move(services), std::move(hooks)));
}

std::shared_ptr<ControlApiClient> ControlApiClient::fromString(const QString &baseUrl, Services services) {
    // Strict parsing turns malformed text into an invalid URL, which validatedBaseUri then
    // refuses.
    return create(QUrl(baseUrl, QUrl::StrictMode), std::move(services));
}

QUrl ControlApiClient::validatedBaseUri(const QUrl &uri) {
    // Plain http is allowed for these three spellings of loopback and nothing else; another name
    // that merely resolves to the local machine needs https. Tokens and passwords travel in these
    // requests, so a remote server must be reached over TLS.
    const QString host = uri.host();
    const bool loopback =
        host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
    const QString scheme = uri.scheme();
    if (!uri.isValid() || host.isEmpty() ||
        !(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopback))) {
        throw ArgumentException(QStringLiteral("baseUri"), QStringLiteral("控制服务器必须使用 HTTPS"));
    }
    QUrl validated = uri;
    // Gives every accepted address the same ending: an empty path becomes "/", "/control" becomes
    // "/control/", and "/control/" stays as it is.
    if (!validated.path().endsWith(QLatin1Char('/'))) {
        validated.setPath(validated.path() + QLatin1Char('/'));
    }
    return validated;
}

QCoro::Task<Json> ControlApiClient::_request(ControlExchangeRequest request, bool retrySupportRead) {
    // Services, hooks and base address are used after suspensions, when the caller may already
    // have dropped its pointer. Methods that touch no member after awaiting _request can rely on
    // this one reference.
    const auto keep = shared_from_this();
    const Duration started = _services.clock->monotonic();
    // Taken before the first suspension, so a login or logout during the exchange does not change
    // whom a failure report names.
    const std::optional<QString> username = _reportedUsername;
    // Cuts the query off for the comparisons and the report:
    // "/api/v1/client-updates/check?platform=x" becomes "/api/v1/client-updates/check". The
    // request itself keeps its full path.
    const QString path = request.path.section(QLatin1Char('?'), 0, 0);
    // Owned jointly with the callback, which is copied into the exchange and so must not refer to
    // a local variable of this coroutine.
    const auto stage = std::make_shared<QString>();
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    const ControlStageCallback recordStage = [stage](const QString &reached) { *stage = reached; };
    std::exception_ptr failure;
    // Each round is a complete exchange on a new HTTP client. The stage starts again at "connect",
    // so a report names the stage that the last attempt reached, not one left over from an earlier
    // attempt.
    for (int retries = 0;; ++retries) {
        *stage = QStringLiteral("connect");
        std::optional<Json> reply;
        try {
            // The request is copied, not moved, because another round may send it again and the
            // failure report reads its method.
            reply = co_await exchangeOnOwnClient(_baseUri, request, _services.transports, *_services.clock, recordStage);
        } catch (...) {
            // A coroutine cannot suspend inside a catch handler, so the failure is stored and the
            // waiting and reporting happen outside.
            failure = std::current_exception();
        }
        if (reply) {
            // Uploads of diagnostics do not announce the network: a hook that starts such uploads
            // would otherwise be called again by the success of each one.
            if (_hooks.onNetworkAvailable && !path.startsWith(QLatin1String("/api/v1/diagnostics/"))) {
                // The reply has already arrived, so a throwing hook must not turn it into a
                // failure.
                try {
                    _hooks.onNetworkAvailable();
                } catch (...) {
                }
            }
            co_return std::move(*reply);
        }
        if (!retrySupportRead || retries >= kSupportReadRetries || !isRetryableSupportFailure(failure)) {
            break;
        }
        // Waits 1 s after the first failure and 2 s after the second; a third failure ends the
        // loop. Three 503 answers in a row thus add 3 s of waiting before the caller sees the
        // error.
        co_await sleep(*_services.clock, std::chrono::seconds(retries + 1));
    }

    MappedFailure outcome = mapFailure(failure);
    if (_hooks.onRequestFailure && isReportedRequest(request.method, path)) {
        try {
            // Measured from the start of the call, so it includes earlier attempts and the pauses
            // between them.
            const auto elapsed = _services.clock->monotonic() - started;
            // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
            ControlRequestFailure report{QString::fromLatin1(request.method),
                                         redactedControlEndpoint(path),
                                         outcome.reported,
                                         std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
                                         *stage,
                                         _baseUri.host(),
                                         outcome.transportErrorType,
                                         outcome.systemErrorCode,
                                         username};
            // Awaited, so the caller sees its error after the hook has finished. If the hook
            // itself fails, that is dropped and the request's own failure is still the one thrown
            // below.
            auto reported = _hooks.onRequestFailure(std::move(report));
            co_await std::move(reported);
        } catch (...) {
        }
    }
    std::rethrow_exception(outcome.raised);
}

QCoro::Task<ControlLoginResult> ControlApiClient::login(QString username, QString password) {
    // Set before the request, so that a failed sign-in is reported under this name. It is trimmed
    // for reports, while the body carries the name as it was typed. A failed login leaves it in
    // place until the next login or logout.
    _reportedUsername = username.trimmed();
    const Json body = textBody({{"username", username}, {"password", password}});
    const Json reply = co_await _request(request("POST", QStringLiteral("/api/v1/login"), std::nullopt, body));
    co_return ControlLoginResult::fromJson(reply);
}

QCoro::Task<void> ControlApiClient::registerAccount(QString email, QString emailCode, QString password,
                                                    QString username) {
    const Json body =
        textBody({{"username", username}, {"password", password}, {"email", email}, {"emailCode", emailCode}});
    // The reply's content is not examined: returning without an exception is the whole result.
    co_await _request(request("POST", QStringLiteral("/api/v1/register"), std::nullopt, body));
}

QCoro::Task<void> ControlApiClient::resetPassword(QString email, QString emailCode, QString newPassword,
                                                  QString username) {
    const Json body =
        textBody({{"username", username}, {"email", email}, {"emailCode", emailCode}, {"newPassword", newPassword}});
    co_await _request(request("POST", QStringLiteral("/api/v1/password-reset"), std::nullopt, body));
}

// Serves two purposes, told apart by the user name: with one the code is for a password reset,
// without one for a registration. Each has its own endpoint.
QCoro::Task<std::optional<QString>> ControlApiClient::sendEmailCodeTracked(QString email,
                                                                           std::optional<QString> username) {
    Json body = textBody({{"email", email}});
    if (username) {
        body["username"] = text(*username);
    }
    auto r = request("POST",
                     username ? QStringLiteral("/api/v1/password-reset/email-code")
                              : QStringLiteral("/api/v1/register/email-code"),
                     std::nullopt, body);
    r.emailReceipt = true;
    const Json reply = co_await _request(std::move(r));
    auto token = json::textIf(reply, "statusToken");
    // An empty token counts as none, so a caller that gets a value has something to pass to
    // emailCodeStatus.
    co_return token && !token->isEmpty() ? token : std::nullopt;
}

QCoro::Task<QString> ControlApiClient::emailCodeStatus(QString statusToken) {
    const Json body = textBody({{"statusToken", statusToken}});
    const Json reply =
        co_await _request(request("POST", QStringLiteral("/api/v1/email-code/status"), std::nullopt, body));
    // A reply without a readable status does not fail the call; it gives "unknown", which callers
    // must expect beside the server's own words.
    co_return json::textIf(reply, "status").value_or(QStringLiteral("unknown"));
}

QCoro::Task<std::optional<RegistrationTrialOffer>> ControlApiClient::registrationTrialOffer() {
    const Json reply = co_await _request(request("GET", QStringLiteral("/api/v1/register/trial")));
    co_return RegistrationTrialOffer::fromJson(reply);
}

QCoro::Task<ControlUser> ControlApiClient::me(QString accessToken) {
    const Json reply = co_await _request(request("GET", QStringLiteral("/api/v1/me"), std::move(accessToken)));
    co_return ControlUser::fromJson(reply);
}

QCoro::Task<void> ControlApiClient::logout(QString accessToken) {
    // Cleared before the request goes out, so later reports no longer carry the name even when the
    // server cannot be reached.
    _reportedUsername.reset();
    co_await _request(request("POST", QStringLiteral("/api/v1/logout"), std::move(accessToken)));
}

QCoro::Task<ControlDeviceResult> ControlApiClient::registerDevice(QString accessToken,
                                                                  ControlDeviceRegistration registration) {
    const Json reply = co_await _request(
        request("POST", QStringLiteral("/api/v1/devices"), std::move(accessToken), registration.toJson()));
    co_return ControlDeviceResult::fromJson(reply);
}

QCoro::Task<ControlDevice> ControlApiClient::bindDeviceSession(QString accessToken, QString deviceToken) {
    const Json body = textBody({{"deviceToken", deviceToken}});
    const Json reply =
        co_await _request(request("POST", QStringLiteral("/api/v1/devices/session"), std::move(accessToken), body));
    // Here the device is nested under "device", unlike in registerDevice, which passes the whole
    // reply to its reader.
    co_return ControlDevice::fromJson(json::requireObject(reply, "device"));
}

QCoro::Task<std::vector<ControlDevice>> ControlApiClient::listDevices(QString accessToken) {
    const Json reply = co_await _request(request("GET", QStringLiteral("/api/v1/devices"), std::move(accessToken)));
    std::vector<ControlDevice> devices;
    // The list holds pointers to JSON objects, so reply has to stay a named local that outlives
    // the loop.
    for (const Json *entry : json::objectList(reply, "devices")) {
        devices.push_back(ControlDevice::fromJson(*entry));
    }
    co_return devices;
}

QCoro::Task<void> ControlApiClient::removeDevice(QString accessToken, QString deviceId) {
    // An id that pathSegment refuses ends the coroutine before any request is sent; the caller
    // gets the ArgumentException on awaiting the task, and no failure report is made.
    const QString path =
        QStringLiteral("/api/v1/devices/") + pathSegment(deviceId, "deviceId") + QStringLiteral("/remove");
    co_await _request(request("POST", path, std::move(accessToken), Json::object()));
}

// Lease and node list calls carry the device token, not the account's access token. Both are plain
// QString values, so the compiler does not notice when they are mixed up.
QCoro::Task<ControlLease> ControlApiClient::acquireLease(QString deviceToken) {
    const Json reply =
        co_await _request(request("POST", QStringLiteral("/api/v1/vpn/lease"), std::move(deviceToken), Json::object()));
    co_return ControlLease::fromJson(reply);
}

QCoro::Task<ControlLease> ControlApiClient::renewLease(QString deviceToken, QString leaseId) {
    const Json body = textBody({{"leaseId", leaseId}});
    const Json reply =
        co_await _request(request("POST", QStringLiteral("/api/v1/vpn/lease/renew"), std::move(deviceToken), body));
    co_return ControlLease::fromJson(reply);
}

QCoro::Task<ControlNodeList> ControlApiClient::listVPNNodes(QString deviceToken) {
    const Json reply = co_await _request(request("GET", QStringLiteral("/api/v1/vpn/nodes"), std::move(deviceToken)));
    co_return ControlNodeList::fromJson(reply);
}

QCoro::Task<std::vector<ControlNodeSummary>> ControlApiClient::publicNodeDirectory() {
    const Json reply = co_await _request(request("GET", QStringLiteral("/api/v1/vpn/catalog")));
    co_return ControlNodeSummary::listFromJson(reply);
}

QCoro::Task<std::optional<QString>> ControlApiClient::networkRegion() {
    const auto keep = shared_from_this();
    std::optional<Json> reply;
    try {
        // Belongs to the try block, so the client is closed as soon as the wait ends. After the
        // time limit this is what stops an exchange nobody waits for any more.
        const ClosingTransport transport{_services.transports->create()};
        auto r = request("GET", QStringLiteral("/api/v1/network/region"));
        // The question is where the client itself is, so the request must not pass through a
        // proxy: the server would then see the proxy's network in place of the client's.
        r.proxy = http::ProxyRoute::direct();
        auto exchange = exchangeControlRequest(_baseUri, std::move(r), transport.client, *_services.clock, {});
        reply = co_await async::withTimeout(*_services.clock, kNetworkRegionLimit, std::move(exchange));
    } catch (...) {
        // No region is the answer to every failure, the time limit included.
    }
    const auto code = reply ? json::textIf(*reply, "countryCode") : std::nullopt;
    // Codes other than these two become none, as does a reply without a code, so callers need not
    // tell an unlisted country from a failed lookup.
    co_return code == QLatin1String("CN") || code == QLatin1String("RU") ? code : std::nullopt;
}

QCoro::Task<ControlNotificationInbox> ControlApiClient::notifications(QString accessToken) {
    const Json reply =
        co_await _request(request("GET", QStringLiteral("/api/v1/notifications"), std::move(accessToken)));
    co_return ControlNotificationInbox::fromJson(reply);
}

QCoro::Task<void> ControlApiClient::markNotificationRead(QString accessToken, QString notificationId) {
    const QString path = QStringLiteral("/api/v1/notifications/") + pathSegment(notificationId, "notificationId") +
                         QStringLiteral("/read");
    co_await _request(request("POST", path, std::move(accessToken)));
}

QCoro::Task<void> ControlApiClient::markAllNotificationsRead(QString accessToken) {
    co_await _request(request("POST", QStringLiteral("/api/v1/notifications/read-all"), std::move(accessToken)));
}

QCoro::Task<PaymentCatalog> ControlApiClient::paymentCatalog(QString accessToken) {
    const Json reply =
        co_await _request(request("GET", QStringLiteral("/api/v1/payments/catalog"), std::move(accessToken)));
    co_return PaymentCatalog::fromJson(reply);
}

QCoro::Task<std::vector<PaymentOrder>> ControlApiClient::paymentOrders(QString accessToken) {
    const Json reply =
        co_await _request(request("GET", QStringLiteral("/api/v1/payments/orders"), std::move(accessToken)));
    std::vector<PaymentOrder> orders;
    for (const Json *entry : json::objectList(reply, "orders")) {
        orders.push_back(PaymentOrder::fromJson(*entry));
    }
    co_return orders;
}

QCoro::Task<PaymentOrder> ControlApiClient::createPaymentOrder(QString accessToken, PaymentOrderRequest order) {
    Json body = Json::object();
    body["planId"] = text(order.planId);
    body["paymentMethod"] = order.paymentMethod;
    // The id comes from the caller, so repeating a call with the same order sends the same id
    // again and not a fresh one.
    body["requestId"] = text(order.requestId);
    // Present in every order: null says that nothing is replaced, where the optional ids of a
    // support message are left out instead.
    body["replaces"] = order.replaces ? text(*order.replaces) : Json(nullptr);
    const Json reply =
        co_await _request(request("POST", QStringLiteral("/api/v1/payments/orders"), std::move(accessToken), body));
    co_return PaymentOrder::fromJson(reply);
}

QCoro::Task<PaymentOrder> ControlApiClient::confirmPaymentOrder(QString accessToken, QString orderNumber) {
    const QString path = QStringLiteral("/api/v1/payments/orders/") + pathSegment(orderNumber, "orderNumber") +
                         QStringLiteral("/confirm");
    const Json reply = co_await _request(request("POST", path, std::move(accessToken), Json::object()));
    co_return PaymentOrder::fromJson(reply);
}

// A POST to a "/delete" path, not an HTTP DELETE; the reply is read as an order, just as for a
// confirmation.
QCoro::Task<PaymentOrder> ControlApiClient::deletePaymentOrder(QString accessToken, QString orderNumber) {
    const QString path = QStringLiteral("/api/v1/payments/orders/") + pathSegment(orderNumber, "orderNumber") +
                         QStringLiteral("/delete");
    const Json reply = co_await _request(request("POST", path, std::move(accessToken), Json::object()));
    co_return PaymentOrder::fromJson(reply);
}

// Puts both tokens of the credentials into the request as they are, without choosing between
// account and guest. retryRead is meant for reads: a 502, 503 or 504 does not tell whether the
// server has already acted, so repeating a POST could send a message twice.
QCoro::Task<Json> ControlApiClient::_support(QByteArray method, QString path, SupportCredentials credentials,
                                             std::optional<Json> body, bool retryRead) {
    auto r = request(std::move(method), std::move(path), std::move(credentials.accessToken), std::move(body));
    r.guestToken = std::move(credentials.guestToken);
    co_return co_await _request(std::move(r), retryRead);
}

QCoro::Task<SupportConversationSnapshot> ControlApiClient::supportConversation(SupportCredentials credentials,
                                                                               std::optional<QString> conversationId) {
    const auto keep = shared_from_this(); // the clock is read after the exchange
    const Json reply =
        co_await _support("GET", conversationPath(conversationId), std::move(credentials), std::nullopt, true);
    co_return SupportConversationSnapshot::fromJson(reply, _services.clock->now());
}

QCoro::Task<SupportConversationSnapshot> ControlApiClient::createSupportConversation(SupportCredentials credentials) {
    const auto keep = shared_from_this(); // the clock is read after the exchange
    const Json reply = co_await _support("POST", QStringLiteral("/api/v1/support/conversation"), std::move(credentials),
                                         Json::object());
    co_return SupportConversationSnapshot::fromJson(reply, _services.clock->now());
}

QCoro::Task<SupportConversationSnapshot> ControlApiClient::sendSupportMessage(SupportCredentials credentials,
                                                                              SupportMessageDraft message) {
    const auto keep = shared_from_this(); // the clock is read after the exchange
    const QString content = message.content.trimmed();
    // A message of blanks alone is refused before any request is made, so the failure hook does
    // not hear of it.
    if (content.isEmpty()) {
        throw ControlApiException::invalidSupportMessage();
    }
    Json body = textBody({{"content", content}});
    // Both optional ids are trimmed, and a blank one is left out of the body instead of being sent
    // as an empty text.
    if (const QString id = message.clientRequestId.value_or(QString()).trimmed(); !id.isEmpty()) {
        body["clientRequestId"] = text(id);
    }
    if (const QString id = message.diagnosticId.value_or(QString()).trimmed(); !id.isEmpty()) {
        body["diagnosticId"] = text(id);
    }
    // With an id the message goes to that conversation's "/messages" path; a missing or blank one
    // selects the general endpoint, which names no conversation.
    const bool hasConversation = message.conversationId && !message.conversationId->trimmed().isEmpty();
    const QString path = hasConversation ? conversationPath(message.conversationId) + QStringLiteral("/messages")
                                         : QStringLiteral("/api/v1/support/messages");
    const Json reply = co_await _support("POST", path, std::move(credentials), std::move(body));
    co_return SupportConversationSnapshot::fromJson(reply, _services.clock->now());
}

QCoro::Task<void> ControlApiClient::markSupportRead(SupportCredentials credentials, QString conversationId) {
    const QString path = QStringLiteral("/api/v1/support/conversation/") +
                         pathSegment(conversationId, "conversationId") + QStringLiteral("/read");
    co_await _support("POST", path, std::move(credentials), Json::object());
}

QCoro::Task<void> ControlApiClient::sendSupportIssueFeedback(SupportCredentials credentials, QString conversationId,
                                                             QString issueId, bool resolved) {
    const QString path = QStringLiteral("/api/v1/support/conversation/") +
                         pathSegment(conversationId, "conversationId") + QStringLiteral("/issues/") +
                         pathSegment(issueId, "issueId") + QStringLiteral("/feedback");
    // The issue id is sent twice: percent-encoded in the path and unchanged in the body. An issue
    // that is not resolved is reported as "tracking".
    Json body = textBody(
        {{"issueId", issueId}, {"status", resolved ? QStringLiteral("resolved") : QStringLiteral("tracking")}});
    co_await _support("POST", path, std::move(credentials), std::move(body));
}

// idKey is a bare pointer used after the exchange, so it must point to text that lives that long,
// as the string literals passed by the upload methods do.
QCoro::Task<void> ControlApiClient::_upload(QString path, std::optional<QString> deviceToken, Json record,
                                            const char *idKey) {
    // The record is copied into the request, because the receipt is compared with it afterwards.
    // Returning normally therefore means that the server accepted this very record, not merely
    // that it answered.
    const Json reply = co_await _request(request("POST", std::move(path), std::move(deviceToken), record));
    checkDiagnosticReceipt(reply, idKey, record);
}

QCoro::Task<void> ControlApiClient::uploadConnectionResult(QString deviceToken, Json record) {
    co_await _upload(QStringLiteral("/api/v1/diagnostics/connection-results"), std::move(deviceToken),
                     std::move(record), "attemptId");
}

QCoro::Task<void> ControlApiClient::uploadAppIncident(QString deviceToken, Json record) {
    co_await _upload(QStringLiteral("/api/v1/diagnostics/app-incidents"), std::move(deviceToken), std::move(record),
                     "incidentId");
}

// Needs no device token, so an incident can be sent while none is held; the receipt is checked as
// for the other uploads.
QCoro::Task<void> ControlApiClient::uploadPublicAppIncident(Json record) {
    co_await _upload(QStringLiteral("/api/v1/diagnostics/public-app-incidents"), std::nullopt, std::move(record),
                     "incidentId");
}

QCoro::Task<void> ControlApiClient::uploadDiagnosticIncident(QString deviceToken, Json record) {
    co_await _upload(QStringLiteral("/api/v1/diagnostics/incidents"), std::move(deviceToken), std::move(record),
                     "incidentId");
}

// A reply that does not describe a result fails with the reader's own error, unchanged.
QCoro::Task<update::ClientUpdateCheckResult> ControlApiClient::checkClientUpdate(ClientUpdateQuery query) {
    // The values taken from the query's texts are form-encoded, so an "&" or "=" inside one cannot
    // begin another parameter: version "1.2+5" is sent as "1.2%2B5". The result is plain ASCII,
    // which fromLatin1 converts without loss. The channel is fixed to "stable".
    const QByteArray pairs =
        "platform=" + formEncoded(query.platform) + "&architecture=" + formEncoded(query.architecture) +
        "&channel=stable" + "&version=" + formEncoded(query.version) +
        "&build=" + QByteArray::number(query.buildNumber) + "&installationId=" + formEncoded(query.installationId);
    const Json reply =
        co_await _request(request("GET", QStringLiteral("/api/v1/client-updates/check?") + QString::fromLatin1(pairs)));
    co_return update::ClientUpdateCheckResult::fromJson(reply);
}

} // namespace tarvo::control
