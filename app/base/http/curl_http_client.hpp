#pragma once

#include "base/http/http_client.hpp"

#include <memory>

namespace tarvo::http {

struct HttpClientSettings {
#ifdef TARVO_DEV_BUILD
    // Development builds only: one more CA certificate file (PEM) trusted besides the system's,
    // for the local development control server. Release builds have no such setting.
    QString extraCaFile;
#endif
};

// HttpClient over libcurl's multi interface, driven by the Qt event loop of the thread that
// creates it. Connections are HTTP/1.1 and are kept for reuse within this client only. libcurl is
// loaded by the first request; where it cannot be, requests fail with an HttpException naming it.
class CurlHttpClient final : public HttpClient {
public:
    // In a development build with an extra CA file, libcurl is loaded here for the system's CA
    // bundle: a file that cannot be read throws StateException, a libcurl that cannot be loaded
    // HttpException.
    explicit CurlHttpClient(const HttpClientSettings &settings = {});
    ~CurlHttpClient() override;

    [[nodiscard]] QCoro::Task<std::unique_ptr<HttpResponseStream>>
    open(HttpRequest request, std::optional<async::CancellationToken> cancellation) override;
    void close() override;

    class Engine;

private:
    Engine &engine();

    QByteArray _trustBundle;
    std::shared_ptr<Engine> _engine; // made by the first request after construction or close()
};

class CurlHttpClientFactory final : public HttpClientFactory {
public:
    explicit CurlHttpClientFactory(HttpClientSettings settings = {});
    [[nodiscard]] std::unique_ptr<HttpClient> create() override;

private:
    HttpClientSettings _settings;
};

} // namespace tarvo::http
