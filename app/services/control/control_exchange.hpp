#pragma once

#include "base/http/http_client.hpp"
#include "base/json/json_readers.hpp"
#include "base/time/clock.hpp"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// One HTTP exchange with the control server, below the client's operations.
namespace tarvo::control {

inline constexpr std::chrono::seconds kControlConnectTimeout{10};  // TCP connection made
inline constexpr std::chrono::seconds kControlOpenTimeout{12};     // name lookup, connection and TLS done
inline constexpr std::chrono::seconds kControlResponseTimeout{20}; // status and headers after sending
inline constexpr std::chrono::seconds kControlBodyIdleTimeout{20}; // longest pause between body chunks
inline constexpr std::chrono::seconds kControlExchangeTimeout{60}; // the whole exchange, however it trickles
inline constexpr qsizetype kControlMaxReplyBytes = 2'097'152;

struct ControlExchangeRequest {
    QByteArray method;
    QString path;                      // absolute, percent-encoded, with its query
    std::optional<QString> token;      // sent as a Bearer token, even when empty
    std::optional<QString> guestToken; // sent trimmed unless blank
    std::optional<json::Json> body;    // none: no body and no content type
    bool emailReceipt = false;         // asks for an e-mail delivery receipt
    http::ProxyRoute proxy = http::ProxyRoute::fromEnvironment();
};

// Receives the stage names of an exchange as it reaches them: "send_request" (the request is
// open), "wait_response" (it is sent), "read_response" (the reply head arrived), "parse_response"
// (the body is read), "response_status" (the body is parsed).
using ControlStageCallback = std::function<void(const QString &stage)>;

// Performs one exchange on `transport` (which the caller owns and closes; it is kept alive until
// the exchange ends) and returns the reply object of a 2xx status. Fails with HttpException for
// transport failures, ControlApiException for a refused request ("invalid_response",
// "response_too_large", the server's error envelope), FormatException for a reply that is JSON
// but not an object and TimeoutException when the whole exchange takes longer than
// kControlExchangeTimeout on `clock` (the caller's close of the transport then drops it).
[[nodiscard]] QCoro::Task<json::Json> exchangeControlRequest(QUrl baseUri, ControlExchangeRequest request,
                                                             std::shared_ptr<http::HttpClient> transport,
                                                             Clock &clock, ControlStageCallback onStage);

} // namespace tarvo::control
