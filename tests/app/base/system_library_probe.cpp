// Sends one request, hashes "abc" and unpacks a package that is not a ZIP archive, printing how
// each ended: "http: <kind> <detail>", "digest: <hex or none>" and "unpack: <error>". Run by
// system_library_test with a library path that puts other files in place of libcurl, libcrypto and
// libzip.
#include "base/crypto/sha256_digest.hpp"
#include "base/errors/app_exception.hpp"
#include "base/http/curl_http_client.hpp"
#include "platforms/files/qt_held_folder.hpp"
#include "platforms/update/release_package.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>

namespace {

// Runs the event loop until the request ends; rethrows its failure.
void sendAndWait(tarvo::http::HttpClient &client, tarvo::http::HttpRequest request) {
    std::exception_ptr failure;
    bool done = false;
    [](tarvo::http::HttpClient &http, tarvo::http::HttpRequest sent, std::exception_ptr &error,
       bool &finished) -> QCoro::Task<void> {
        try {
            (void)co_await http.send(std::move(sent));
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    }(client, std::move(request), failure, done);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: tarvo_system_library_probe URL\n", stderr);
        return 2;
    }
    {
        tarvo::http::CurlHttpClient client;
        tarvo::http::HttpRequest request;
        request.url = QUrl(QString::fromLocal8Bit(argv[1]));
        request.proxy = tarvo::http::ProxyRoute::direct();
        try {
            sendAndWait(client, std::move(request));
            std::puts("http: answered");
        } catch (const tarvo::http::HttpException &e) {
            std::printf("http: %s %s\n", qPrintable(tarvo::http::httpFailureKindName(e.kind())), qPrintable(e.detail()));
        }
    }
    tarvo::crypto::Sha256Digest digest;
    digest.update("abc");
    const auto hex = digest.finish();
    std::printf("digest: %s\n", hex ? hex->c_str() : "none");

    QTemporaryDir staging;
    const auto folder = tarvo::platforms::files::toPath(staging.path());
    try {
        const QByteArray bytes("not an archive");
        tarvo::platforms::ReleasePackageUnpacker unpacker(
            bytes, tarvo::platforms::files::HeldFolder::open(folder, folder, tarvo::platforms::files::HeldFolder::Missing::fail), {});
        std::puts("unpack: opened");
    } catch (const tarvo::AppException &e) {
        std::printf("unpack: %s\n", qPrintable(e.text()));
    }
    return 0;
}
