// The verified download of a 256 MiB package over HTTPS on loopback from the dev control server,
// against its floor measured in the same run: a bare libcurl fetch of the same bytes from the same
// server into the same SHA-256, with no file and no progress. Counters: download_overhead_ratio
// (goal at most 1.25) and download_max_stall_ms, the longest the event loop stood still during the
// download beyond a 10 ms timer's interval (goal at most 100 ms).
#include "services/control/official_control_server.hpp"
#include "control_server_client.hpp"
#include "base/crypto/sha256_digest.hpp"
#include "dev_control_server_process.hpp"
#include "platforms/secure_store/channel_secure_store.hpp"
#include "tarvo/channel/messenger.hpp"
#include "services/update/client_update_service.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

using namespace tarvo;
using json::Json;

constexpr std::int64_t kPackageBytes = 256LL * 1024 * 1024;

// Drives a coroutine to its end from plain blocking code by turning the Qt event loop, then
// returns its value or rethrows its exception. T must not be void, since the result is held in a
// std::optional<T>.
template <typename T>
T run(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    // The lambda captures nothing on purpose: parameters live in the coroutine frame, while
    // captures would die with the temporary closure at the end of this statement. The two
    // references stay valid because the loop below does not leave before one of them is set.
    [](QCoro::Task<T> awaited, std::optional<T> &out, std::exception_ptr &failure) -> QCoro::Task<void> {
        try {
            out.emplace(co_await awaited);
        } catch (...) {
            failure = std::current_exception();
        }
    }(std::move(task), value, error);
    while (!value && !error) {
        // Sleeps until an event arrives instead of spinning, so waiting adds little CPU load to
        // the transfer being measured.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

// The floor: the same bytes through libcurl alone into the digest. Gives the digest.
std::string bareFetch(const QString &url, const QString &certificateFile) {
    CURL *curl = curl_easy_init();
    crypto::Sha256Digest digest;
    const QByteArray address = url.toUtf8();
    const QByteArray ca = certificateFile.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &digest);
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. Returning any count other than the bytes received would make libcurl
    // abort the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char *data, size_t size, size_t count, void *sink) {
        static_cast<crypto::Sha256Digest *>(sink)->update(data, size * count);
        return size * count;
    });
    // Blocks this thread without turning the event loop. An HTTP error status still counts as
    // CURLE_OK here, so it shows up only when the caller compares digests.
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        throw std::runtime_error(std::string("bare fetch failed: ") + curl_easy_strerror(code));
    }
    return digest.finish().value_or(std::string());
}

void BM_VerifiedDownload(benchmark::State &state) {
    testing::DevControlServerProcess server;
    testing::ControlServerClient admin(server);
    const Json release{{"version", "9.0.0"}, {"buildNumber", 900}, {"generatedBytes", kPackageBytes},
                       {"fileName", "Tarvo-9.0.0.zip"}, {"serve", {{"chunkBytes", 256 * 1024}}}};
    const testing::ServerReply published = run(admin.call("POST", QStringLiteral("/_dev/releases"), release));
    if (published.status != 201) {
        state.SkipWithError("the release was not published");
        return;
    }
    // The reply to the publishing request is parsed as the offer itself, which gives both fetches
    // the same URL and expected digest without running an update check.
    const update::ClientUpdateCheckResult offer = update::ClientUpdateCheckResult::fromJson(published.json());
    const QString url = offer.artifact->downloadUrl.toString();
    qputenv("TARVO_DEV_CONTROL_URL", server.url().toUtf8());
    qputenv("TARVO_DEV_CA_FILE", server.certificateFile().toUtf8());
    // libcurl takes proxies from these variables, and a proxy would add its own cost to a loopback
    // transfer. It does not read HTTP_PROXY in upper case.
    for (const char *proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        qunsetenv(proxy);
    }
    const auto services = control::ControlApiClient::Services::standard();
    // The check is not measured: its store is never reached.
    channel::LocalMessengerPair unattended;
    platforms::ChannelSecureStore store(unattended.app());
    update::ControlClientUpdateService service(
        control::ControlApiClient::create(QUrl(control::officialControlBaseUrl()), services),
        QStringLiteral("windows"), QStringLiteral("x64"), QStringLiteral("stable"), update::InstallationIdStore(store),
        services.transports);

    QTemporaryDir folder;
    double floorSeconds = 0;
    double downloadSeconds = 0;
    std::int64_t maxStallMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (bareFetch(url, server.certificateFile()) != offer.artifact->sha256.toStdString()) {
            state.SkipWithError("the bare fetch read other bytes");
            return;
        }
        floorSeconds += static_cast<double>(clock.nsecsElapsed()) / 1e9;

        QElapsedTimer gap;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // Ticks run only when the event loop turns, so a late tick shows how long it was held:
            // one arriving after 35 ms records 25. The maximum starts at 0 and spans the
            // iterations, so early ticks count for nothing.
            maxStallMs = std::max<std::int64_t>(maxStallMs, gap.restart() - 10);
        });
        std::int64_t reports = 0;
        clock.restart();
        gap.start();
        ticker.start(10);
        const QString path = run(service.download(offer, update::UpdateCancellationToken(), folder.path(),
                                                  [&reports](update::UpdateDownloadProgress) { ++reports; }));
        ticker.stop();
        downloadSeconds += static_cast<double>(clock.nsecsElapsed()) / 1e9;
        benchmark::DoNotOptimize(reports);
        // Each iteration starts without the previous package, and the folder holds at most one at
        // a time.
        QFile::remove(path);
    }
    state.counters["floor_ms"] = floorSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["download_ms"] = downloadSeconds * 1000 / static_cast<double>(state.iterations());
    // A ratio of sums over equal iteration counts equals the ratio of the means: 3.6 s over 3.0 s
    // gives 1.2, within the goal.
    state.counters["download_overhead_ratio"] = floorSeconds > 0 ? downloadSeconds / floorSeconds : 0;
    state.counters["download_overhead_goal"] = 1.25;
    state.counters["download_max_stall_ms"] = static_cast<double>(maxStallMs);
    state.counters["download_max_stall_goal"] = 100;
}
// The time the library itself reports covers the bare fetch and the download together; only the
// counters tell them apart.
BENCHMARK(BM_VerifiedDownload)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
