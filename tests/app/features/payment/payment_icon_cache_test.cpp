// The method icons against a TLS server on 127.0.0.1: what is stored and under which name, every
// answer that is refused, the size limit, stalls, one download per URL shared by every view, a
// later run reading the disk, the decoder that trusts only an image's content, the provider that
// decodes away from the UI thread, and the tile with rounded corners it draws the icon into.
#include "features/payment/payment_icon_cache.hpp"
#include "features/payment/payment_icon_provider.hpp"

#include "base/http/curl_http_client.hpp"
#include "loopback_servers.hpp"
#include "qt_app_fixture.hpp"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tarvo::app {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
using testing::ReceivedRequest;

// Encodes a plain red image in memory. The tests rely on the same format and size giving the same
// bytes each time, since they compare a stored file with a fresh encoding. The save fails the test
// when Qt has no writer for the format.
QByteArray imageBytes(const char *format, QSize size = {8, 8}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

// The expected file name without its extension: lowercase hex of the SHA-256 over the URL's UTF-8
// bytes, computed here independently of the cache.
QByteArray sha256Name(const QString &url) {
    return QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// What the icon server answers by path.
void serve(QTcpSocket &socket, const ReceivedRequest &request) {
    // The query is cut off before the path is compared. Any path starting with "/png" gets a valid
    // image, so each test can use a URL of its own and count the requests for it.
    const QByteArray path = request.path.left(request.path.indexOf('?') < 0 ? request.path.size() : request.path.indexOf('?'));
    if (path.startsWith("/png")) {
        LoopbackHttpServer::respond(socket, 200, imageBytes("PNG"), {"Content-Type: image/png"});
    } else if (path == "/page.html") {
        // Status 200 with a type that is no image: the content type alone has to refuse it.
        LoopbackHttpServer::respond(socket, 200, "<html></html>", {"Content-Type: text/html"});
    } else if (path == "/untyped.png") {
        LoopbackHttpServer::respond(socket, 200, imageBytes("PNG"));
    } else if (path == "/exact.png") {
        // Exactly at the limit and therefore still accepted. The body is no image at all, yet the
        // test below expects it to be stored: the cache judges status, type and size, and the
        // content is left to the decoder.
        LoopbackHttpServer::respond(socket, 200, QByteArray(PaymentIconCache::kMaxIconBytes, 'x'),
                                    {"Content-Type: image/png"});
    } else if (path == "/over.png") {
        LoopbackHttpServer::respond(socket, 200, QByteArray(PaymentIconCache::kMaxIconBytes + 1, 'x'),
                                    {"Content-Type: image/png"});
    } else if (path == "/chunked-over.png") {
        // No length given: the limit is found while the body arrives.
        socket.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
        // The head carries no Content-Length, so the body ends when the connection closes, and the
        // one byte too many can only be noticed by counting.
        socket.write(QByteArray(PaymentIconCache::kMaxIconBytes + 1, 'x'));
        // Closes only after the bytes still waiting have been sent, so the client gets the whole
        // oversized body.
        socket.disconnectFromHost();
    } else if (path == "/empty.png") {
        // Status and type are right, so only the missing content can be the reason for refusal.
        LoopbackHttpServer::respond(socket, 200, {}, {"Content-Type: image/png"});
    } else if (path == "/stall-head.png") {
        // Nothing at all.
    } else if (path == "/stall-body.png") {
        // Promises 4000 bytes, sends 100 and leaves the connection open. The download can end only
        // through the limit on an idle body.
        socket.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 4000\r\n\r\n" + QByteArray(100, 'x'));
    } else {
        // Labelled as an image on purpose, so that the 404 status is what refuses it.
        LoopbackHttpServer::respond(socket, 404, "missing", {"Content-Type: image/png"});
    }
}

// Gives each test its own TLS server, certificate and folder, so request counts and stored files
// start from nothing. Nothing is cached until a test makes a cache with newCache().
class PaymentIconCacheTest : public testing::QtAppTest {
protected:
    void SetUp() override {
        // The server needs TLS from Qt. Without a backend the tests are skipped, not failed,
        // because that says nothing about the cache.
        if (!QSslSocket::supportsSsl()) {
            GTEST_SKIP() << "Qt has no TLS backend for the test server";
        }
        certificate = testing::TestCertificate::create();
        ASSERT_TRUE(certificate.has_value()) << "openssl could not make a test certificate";
        // The certificate has to exist first, as the server takes its certificate and key at
        // construction.
        server = std::make_unique<LoopbackHttpServer>(serve, certificate->certificate, certificate->key);
    }

    // A cache on the test folder, as a new run of the application makes it; its stall limits short.
    [[nodiscard]] std::unique_ptr<PaymentIconCache> newCache() const {
        http::HttpClientSettings settings;
        // Makes the client accept the test server's certificate; without it the TLS handshake
        // would fail and every download with it.
        settings.extraCaFile = certificate->certificateFile;
        // Starts from the cache's own limits and shortens only the two that the stall cases run
        // into: the wait for a response and the pause within a body. Each stall then costs about
        // 400 ms.
        auto timeouts = PaymentIconCache::downloadTimeouts();
        timeouts.response = 400ms;
        timeouts.bodyIdle = 400ms;
        // Every call uses the same folder but starts with an empty memory, so a second cache can
        // know of an icon only from the disk.
        return std::make_unique<PaymentIconCache>(folder.filePath(QStringLiteral("payment-icons")),
                                                  std::make_shared<http::CurlHttpClientFactory>(settings), timeouts);
    }
    [[nodiscard]] QString url(const char *path) const { return QString::fromLatin1(server->url(path)); }
    // Runs the event loop until the lookup settles and returns the file path, or nothing after a
    // failure. The future is a parameter of the coroutine and not a capture, so the coroutine
    // keeps its own copy while it is suspended.
    std::optional<QString> load(PaymentIconCache &cache, const QString &iconUrl) {
        auto lookup = cache.load(iconUrl);
        return await([](async::Future<std::optional<QString>> f) -> QCoro::Task<std::optional<QString>> {
            co_return co_await f;
        }(lookup));
    }
    // Lists every file whatever its extension, so a leftover ".tmp" would show up as well. A
    // folder that does not exist yet gives an empty list.
    [[nodiscard]] QStringList storedFiles() const {
        return QDir(folder.filePath(QStringLiteral("payment-icons"))).entryList(QDir::Files);
    }

    std::optional<testing::TestCertificate> certificate;
    std::unique_ptr<LoopbackHttpServer> server;
    QTemporaryDir folder;
};

// Follows one download to its end: the path returned, the name, the bytes on disk, a single
// request and the closed connection.
TEST_F(PaymentIconCacheTest, StoresAnImageUnderTheHashOfItsUrl) {
    auto cache = newCache();
    const QString icon = url("/png/logo.png");
    const auto file = load(*cache, icon);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(QFileInfo(*file).fileName(), QString::fromLatin1(sha256Name(icon)) + QStringLiteral(".png"));
    QFile stored(*file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // The bytes are kept exactly as received, without being encoded again.
    EXPECT_EQ(stored.readAll(), imageBytes("PNG"));
    EXPECT_EQ(storedFiles(), QStringList{QFileInfo(*file).fileName()}); // no ".tmp" left
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_TRUE(spinUntil([&] { return server->closedConnections() == 1; })); // the client was closed
}

TEST_F(PaymentIconCacheTest, RefusesEveryAnswerThatIsNoIconOfTheAllowedSize) {
    struct Case {
        const char *path;
        bool stored;
    };
    // Every row but one fails for a single reason: type, status, size or a stall. "/exact.png"
    // marks the border, as it passes at the very size that "/over.png" exceeds by one byte.
    const Case cases[] = {
        {"/page.html", false},     {"/missing.png", false}, {"/untyped.png", false},
        {"/exact.png", true},      {"/over.png", false},    {"/chunked-over.png", false},
        {"/empty.png", false},     {"/stall-head.png", false}, {"/stall-body.png", false},
    };
    auto cache = newCache();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const auto file = load(*cache, url(c.path));
        EXPECT_EQ(file.has_value(), c.stored);
        // fileFor only computes the name, so it can also be asked about a refused icon, which must
        // have left no file there.
        EXPECT_EQ(QFile::exists(cache->fileFor(url(c.path))), c.stored);
        if (file) {
            EXPECT_EQ(QFileInfo(*file).size(), PaymentIconCache::kMaxIconBytes);
        }
    }
    // Only "/exact.png" remains, so none of the refused downloads left a partial file under
    // another name either.
    EXPECT_EQ(storedFiles().size(), 1);
}

// Such a URL is no error for the caller: the lookup settles with no file, just like a failed
// download, and nothing is written.
TEST_F(PaymentIconCacheTest, UrlsThatAreNotHttpsWithAHostAreNeverFetched) {
    auto cache = newCache();
    const QString plain = QStringLiteral("http://127.0.0.1:%1/png/a.png").arg(server->port());
    for (const QString &icon : {plain, QStringLiteral("https:///png/a.png"), QString(), QStringLiteral("not a url")}) {
        SCOPED_TRACE(icon.toStdString());
        EXPECT_FALSE(load(*cache, icon).has_value());
    }
    EXPECT_TRUE(server->requests().empty());
    EXPECT_TRUE(storedFiles().isEmpty());
}

TEST_F(PaymentIconCacheTest, NamesTheFileByTheLastSegmentsExtension) {
    // Naming needs neither network nor disk, so a cache without a client factory and with a folder
    // that need not exist is enough here.
    PaymentIconCache cache(QStringLiteral("/icons"), nullptr);
    const auto extension = [&](const char *icon) {
        return QFileInfo(cache.fileFor(QString::fromLatin1(icon))).suffix();
    };
    // The extension is read from the path without its query and regardless of case, and "jpeg" is
    // written as "jpg". A missing or unsupported one becomes "png", and the ".test" of a bare host
    // name is not taken for an extension.
    EXPECT_EQ(extension("https://cdn.test/a/logo.JPEG?size=2"), QStringLiteral("jpg"));
    EXPECT_EQ(extension("https://cdn.test/logo.jpg"), QStringLiteral("jpg"));
    EXPECT_EQ(extension("https://cdn.test/logo.WebP"), QStringLiteral("webp"));
    EXPECT_EQ(extension("https://cdn.test/logo"), QStringLiteral("png"));
    EXPECT_EQ(extension("https://cdn.test/logo.svg"), QStringLiteral("png"));
    EXPECT_EQ(extension("https://cdn.test"), QStringLiteral("png"));
    EXPECT_EQ(QFileInfo(cache.fileFor(QStringLiteral(" https://cdn.test/x.png"))).completeBaseName(),
              QString::fromLatin1(sha256Name(QStringLiteral(" https://cdn.test/x.png")))); // untrimmed
}

TEST_F(PaymentIconCacheTest, OneUrlIsFetchedOnceAndAFailureIsRemembered) {
    auto cache = newCache();
    const QString icon = url("/png/shared.png");
    // Both calls come before the event loop runs again, so the download is still pending and the
    // second one has to join it.
    auto first = cache->load(icon);
    auto second = cache->load(icon);
    EXPECT_TRUE(load(*cache, icon).has_value());
    // The earlier lookups must have settled along with the awaited one, as all three share one
    // download.
    EXPECT_TRUE(first.isSettled() && second.isSettled());
    EXPECT_EQ(server->requests().size(), 1u);

    // The first try costs one request, the second is answered from memory. Together with the
    // shared icon that makes two requests, not three.
    EXPECT_FALSE(load(*cache, url("/missing.png")).has_value());
    EXPECT_FALSE(load(*cache, url("/missing.png")).has_value());
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(PaymentIconCacheTest, ALaterRunShowsTheStoredIconWithoutARequest) {
    const QString icon = url("/png/kept.png");
    auto firstRun = newCache();
    ASSERT_TRUE(load(*firstRun, icon).has_value());
    // The new cache has no memory of the first download, so a count that stays at 1 proves the
    // icon came from the folder.
    auto secondRun = newCache();
    EXPECT_EQ(load(*secondRun, icon), firstRun->fileFor(icon));
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(PaymentIconCacheTest, AFileLeftHalfWrittenIsNeverTakenForTheIcon) {
    auto cache = newCache();
    const QString icon = url("/missing.png");
    QDir().mkpath(cache->folder());
    // The leftover holds a complete, valid PNG while the server answers 404 for this URL. If the
    // ".tmp" file were ever picked up, the lookup would succeed and the test would notice.
    QFile leftover(cache->fileFor(icon) + QStringLiteral(".tmp"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write(imageBytes("PNG"));
    leftover.close();
    // A final name is no proof of a finished icon: this file is there but has no bytes.
    QFile empty(cache->fileFor(url("/png/empty-final.png")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();

    EXPECT_FALSE(load(*cache, icon).has_value());
    EXPECT_EQ(server->requests().size(), 1u); // looked for again, and the server has none
    // An empty final file counts as absent and is fetched again.
    EXPECT_TRUE(load(*cache, url("/png/empty-final.png")).has_value());
    EXPECT_EQ(server->requests().size(), 2u);
}

// A stored icon asked for through the provider at the size the view shows.
TEST_F(PaymentIconCacheTest, TheProviderDecodesAwayFromTheUiThread) {
    auto cache = newCache();
    const QString icon = url("/png/square.png");
    QDir().mkpath(cache->folder());
    // Puts the icon straight under the cache's own name for it, so that the lookup succeeds
    // without the server.
    QFile stored(cache->fileFor(icon));
    ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
    stored.write(imageBytes("PNG", {200, 200}));
    stored.close();

    // Asked for from a loader thread of its own, as the engine does; the answer settles once the
    // UI thread runs the cache's lookup.
    PaymentIconProvider provider(*cache);
    // The provider hands out a raw pointer and leaves its deletion to the caller, normally the
    // engine; here this pointer takes that part.
    std::unique_ptr<QQuickImageResponse> response;
    // Written on the thread that emits the signal and read on the test's thread, hence atomic. The
    // pointer is only compared, never followed.
    std::atomic<QThread *> finishedOn = nullptr;
    std::unique_ptr<QThread> loader(QThread::create([&] {
        // The icon's URL serves as the image id and is percent-encoded, so that its slashes and
        // colon pass through as plain text.
        response.reset(provider.requestImageResponse(QString::fromLatin1(QUrl::toPercentEncoding(icon)), QSize(92, 92)));
        // The direct connection runs the lambda on whichever thread emits the signal, and that
        // thread is what the test wants to know. A queued one would report the receiver's thread
        // instead.
        QObject::connect(response.get(), &QQuickImageResponse::finished, response.get(),
                         [&] { finishedOn = QThread::currentThread(); }, Qt::DirectConnection);
    }));
    loader->start();
    // Blocks the UI thread until the loader has connected. The lookup needs that thread, so the
    // response cannot finish before the connection exists and the signal cannot be missed.
    loader->wait();
    ASSERT_TRUE(spinUntil([&] { return finishedOn.load() != nullptr; }));
    QThreadPool::globalInstance()->waitForDone(); // the decoding thread is done with the response
    EXPECT_NE(finishedOn.load(), QCoreApplication::instance()->thread());
    EXPECT_TRUE(response->errorString().isEmpty());
    // The file on disk was enough; no download was started.
    EXPECT_EQ(server->requests().size(), 0u);
}

// The source has no transparency, so the transparent pixels checked below can only come from the
// tile.
TEST(PaymentIconTileTest, CentresTheIconInASquareWithRoundedCorners) {
    QImage square(92, 92, QImage::Format_RGB32);
    square.fill(Qt::red);
    const QImage tile = roundedPaymentTile(square, {92, 92});
    ASSERT_EQ(tile.size(), QSize(92, 92));
    EXPECT_EQ(tile.pixelColor(0, 0).alpha(), 0); // the corners are cut
    EXPECT_EQ(tile.pixelColor(91, 91).alpha(), 0);
    EXPECT_EQ(tile.pixelColor(46, 46), QColor(Qt::red));
    EXPECT_EQ(tile.pixelColor(46, 0), QColor(Qt::red)); // an edge between them is not

    // The icon is now 92 by 46 and is centred in 92 rows, which leaves 23 above and 23 below. Row
    // 10 therefore lies in the empty part and row 46 inside the icon.
    const QImage wide = roundedPaymentTile(square.scaled(92, 46), {92, 92});
    ASSERT_EQ(wide.size(), QSize(92, 92));
    EXPECT_EQ(wide.pixelColor(46, 10).alpha(), 0); // above the centred icon
    EXPECT_EQ(wide.pixelColor(46, 46), QColor(Qt::red));
}

TEST(PaymentIconDecodeTest, DecodesPngJpegAndWebpByContentAtTheSizeShown) {
    QTemporaryDir folder;
    // Returns the path of the written file. The file object closes when the lambda returns, so the
    // bytes are on disk before the decoder opens it.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // The size is a box to fit into, not a size to stretch to: 200 by 100 scaled by 0.23 gives 46
    // by 23.
    const QSize shown(46, 46);
    for (const char *format : {"PNG", "JPEG", "WEBP"}) {
        SCOPED_TRACE(format);
        // Named as something else: the content decides.
        const QImage image = decodePaymentIcon(write("icon.gif", imageBytes(format, {200, 100})), shown);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(46, 23));
    }
    // A one-pixel GIF, which Qt reads but the payment views do not accept.
    const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    // Makes sure Qt itself can read this GIF. Otherwise the refusal in the next check could simply
    // mean that Qt has no reader for it.
    ASSERT_FALSE(QImage::fromData(gif).isNull());
    EXPECT_TRUE(decodePaymentIcon(write("gif.png", gif), shown).isNull());
    // Like the other refused files it is named ".png", so a decoder that went by the name would be
    // caught here.
    EXPECT_TRUE(decodePaymentIcon(write("bmp.png", imageBytes("BMP")), shown).isNull());
    EXPECT_TRUE(decodePaymentIcon(write("text.png", "<svg xmlns='http://www.w3.org/2000/svg'/>"), shown).isNull());
    // A missing file gives a null image like refused content does, so callers need only one check.
    EXPECT_TRUE(decodePaymentIcon(folder.filePath(QStringLiteral("absent.png")), shown).isNull());
}

} // namespace
} // namespace tarvo::app
