// Overhead of one HTTP exchange through CurlHttpClient against a minimal server on 127.0.0.1.
// Bounded: each benchmark runs a fixed number of requests, all to the loopback address.
#include "base/http/curl_http_client.hpp"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <string>

namespace {

using namespace tarvo::http;

// Answers every request on a connection with a small fixed body, keeping the connection open.
class TinyServer : public QTcpServer {
public:
    TinyServer() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
                    *buffer += socket->readAll();
                    qsizetype end = 0;
                    while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                        buffer->remove(0, end + 4);
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
                    }
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// Runs one exchange to its end on the event loop; returns whether it succeeded. A failed exchange
// ends the benchmark with an error instead of being timed as if it were one.
bool exchange(benchmark::State &state, HttpClient &client, const HttpRequest &request) {
    bool done = false;
    std::string failure;
    [](HttpClient &c, HttpRequest r, bool &finished, std::string &error) -> QCoro::Task<void> {
        try {
            auto response = co_await c.send(std::move(r));
            if (response.head.status != 200) {
                error = "unexpected status " + std::to_string(response.head.status);
            }
            benchmark::DoNotOptimize(response);
        } catch (const std::exception &e) {
            error = e.what();
        }
        finished = true;
    }(client, request, done, failure);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (!failure.empty()) {
        state.SkipWithError(("exchange failed: " + failure).c_str());
        return false;
    }
    return true;
}

HttpRequest requestFor(const TinyServer &server) {
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/me").arg(server.serverPort()));
    request.proxy = ProxyRoute::direct();
    request.timeouts.connect = std::chrono::seconds(2);
    request.timeouts.response = std::chrono::seconds(2);
    return request;
}

// A fresh client per exchange (new connection each time), as the control client does.
void BM_FreshClientPerRequest(benchmark::State &state) {
    TinyServer server;
    const HttpRequest request = requestFor(server);
    for (auto _ : state) {
        CurlHttpClient client;
        if (!exchange(state, client, request)) {
            break;
        }
    }
}
BENCHMARK(BM_FreshClientPerRequest)->Iterations(300);

// One client reusing its kept-alive connection.
void BM_ReusedClient(benchmark::State &state) {
    TinyServer server;
    const HttpRequest request = requestFor(server);
    CurlHttpClient client;
    for (auto _ : state) {
        if (!exchange(state, client, request)) {
            break;
        }
    }
}
BENCHMARK(BM_ReusedClient)->Iterations(1000);

} // namespace
