/*
 * Sends the tests' requests to a dev control server and turns each answer into a plain reply that
 * can be read as JSON. The client copies the server's URL and certificate setting once, at
 * construction, so it stays tied to that one server run. Each call waits for the whole response;
 * an HTTP error status comes back as an ordinary reply.
 */
#include "control_server_client.hpp"

#include "base/errors/app_exception.hpp"
#include "base/json/json_writer.hpp"

#include <gtest/gtest.h>

namespace tarvo::testing {
namespace {

http::HttpClientSettings trusting([[maybe_unused]] const DevControlServerProcess &server) {
    http::HttpClientSettings settings;
#ifdef TARVO_DEV_BUILD
    settings.extraCaFile = server.certificateFile();
#endif
    return settings;
}

} // namespace

json::Json ServerReply::json() const {
    try {
        // The view reads the body in place, without a copy; its signed size has to be cast.
        return json::parse(std::string_view(body.constData(), static_cast<size_t>(body.size())));
    } catch (const FormatException &) {
        // The failure is recorded without ending the test, and just the first 200 bytes are
        // printed.
        ADD_FAILURE() << "not JSON: " << body.left(200).toStdString();
        return {};
    }
}

std::string ServerReply::errorCode() const {
    const json::Json value = json();
    return value.is_object() && value.contains("error") ? value["error"].value("code", std::string())
                                                        : std::string();
}

ControlServerClient::ControlServerClient(const DevControlServerProcess &server)
    : _url(server.url()), _client(trusting(server)) {}

QCoro::Task<ServerReply> ControlServerClient::call(QByteArray method, QString path, std::optional<json::Json> body,
                                                   std::optional<QString> bearerToken, http::HttpHeaders headers,
                                                   http::HttpTimeouts timeouts) {
    http::HttpRequest request;
    request.method = std::move(method);
    request.url = QUrl(_url + path);
    request.proxy = http::ProxyRoute::direct();
    request.headers = std::move(headers);
    // Appended after the caller's own headers, which stay in front.
    request.headers.emplace_back("accept", "application/json");
    if (bearerToken) {
        request.headers.emplace_back("authorization", "Bearer " + bearerToken->toUtf8());
    }
    if (body) {
        request.headers.emplace_back("content-type", "application/json; charset=utf-8");
        request.body = QByteArray::fromStdString(json::writeCompact(*body));
    }
    request.timeouts = timeouts;
    // A caller's other limits stay: a 300 ms response limit still gains the 20 s total.
    if (!request.timeouts.total) {
        request.timeouts.total = std::chrono::seconds(20);
    }
    const http::HttpResponse response = co_await _client.send(std::move(request));
    co_return ServerReply{response.head.status, response.head.header("content-type").value_or(QByteArray()),
                          response.body};
}

} // namespace tarvo::testing
