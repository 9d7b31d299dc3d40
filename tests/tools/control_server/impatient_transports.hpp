#pragma once

#include "base/http/http_client.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace tarvo::testing {

// The control server's HTTP clients with a reply head due within 500 ms instead of 20 s, so a slow
// answer runs into the client's time-out without a long wait.
class ImpatientTransports final : public http::HttpClientFactory {
public:
    explicit ImpatientTransports(std::shared_ptr<http::HttpClientFactory> inner) : _inner(std::move(inner)) {}

    std::unique_ptr<http::HttpClient> create() override { return std::make_unique<Client>(_inner->create()); }

private:
    class Client final : public http::HttpClient {
    public:
        explicit Client(std::unique_ptr<http::HttpClient> inner) : _inner(std::move(inner)) {}
        QCoro::Task<std::unique_ptr<http::HttpResponseStream>>
        open(http::HttpRequest request, std::optional<async::CancellationToken> cancellation) override {
            request.timeouts.response = std::chrono::milliseconds(500);
            return _inner->open(std::move(request), std::move(cancellation));
        }
        void close() override { _inner->close(); }

    private:
        std::unique_ptr<http::HttpClient> _inner;
    };

    std::shared_ptr<http::HttpClientFactory> _inner;
};

} // namespace tarvo::testing
