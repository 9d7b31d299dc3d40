#pragma once

#include "base/async/future.hpp"
#include "base/http/http_client.hpp"

#include <memory>
#include <utility>

namespace tarvo::testing {

// The HTTP seam with a hand on it: while held, every exchange that opens waits until the test
// releases it, then goes on to the transport below (scripted replies or a real server). Lets a
// test look at a page while its calls are under way without a reply that never ends.
class HeldTransport final : public http::HttpClientFactory {
public:
    explicit HeldTransport(std::shared_ptr<http::HttpClientFactory> inner) : _inner(std::move(inner)) {}
    ~HeldTransport() override { release(); }

    // Holds the exchanges that open from now on.
    void hold() {
        release();
        _gate = std::make_shared<async::Promise<void>>();
    }
    // Lets the held exchanges go on, and those that open later.
    void release() {
        if (_gate) {
            _gate->complete();
            _gate.reset();
        }
    }

    [[nodiscard]] std::unique_ptr<http::HttpClient> create() override {
        return std::make_unique<Client>(_inner->create(), _gate ? std::optional(_gate->future()) : std::nullopt);
    }

private:
    class Client final : public http::HttpClient {
    public:
        Client(std::unique_ptr<http::HttpClient> inner, std::optional<async::Future<void>> gate)
            : _inner(std::move(inner)), _gate(std::move(gate)) {}

        [[nodiscard]] QCoro::Task<std::unique_ptr<http::HttpResponseStream>>
        open(http::HttpRequest request, std::optional<async::CancellationToken> cancellation) override {
            if (_gate) {
                co_await *_gate;
            }
            auto opening = _inner->open(std::move(request), std::move(cancellation));
            co_return co_await opening;
        }
        void close() override { _inner->close(); }

    private:
        std::unique_ptr<http::HttpClient> _inner;
        std::optional<async::Future<void>> _gate;
    };

    std::shared_ptr<http::HttpClientFactory> _inner;
    std::shared_ptr<async::Promise<void>> _gate;
};

} // namespace tarvo::testing
