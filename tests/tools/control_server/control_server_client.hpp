#pragma once

#include "dev_control_server_process.hpp"
#include "base/http/curl_http_client.hpp"
#include "base/json/json_readers.hpp"

#include <QCoro/QCoroTask>

#include <optional>

namespace tarvo::testing {

// One answer of the dev control server.
struct ServerReply {
    int status = 0;
    QByteArray contentType;
    QByteArray body;

    // The body as JSON; a test failure (and null) when it is not.
    [[nodiscard]] json::Json json() const;
    // The code of an error envelope, or "".
    [[nodiscard]] std::string errorCode() const;
};

// Plain requests to a dev control server over the shared HTTP client, trusting the server's
// throwaway certificate.
class ControlServerClient {
public:
    explicit ControlServerClient(const DevControlServerProcess &server);

    [[nodiscard]] QCoro::Task<ServerReply> call(QByteArray method, QString path,
                                                std::optional<json::Json> body = std::nullopt,
                                                std::optional<QString> bearerToken = std::nullopt,
                                                http::HttpHeaders headers = {}, http::HttpTimeouts timeouts = {});

private:
    QString _url;
    http::CurlHttpClient _client;
};

} // namespace tarvo::testing
