// The client update service as the application builds it, against the real dev control server
// over HTTPS on 127.0.0.1 (its throwaway certificate trusted as the development build's extra CA
// file) and over the secure-storage plug-in's real store files: the check, the installation id,
// and the download with what each outcome leaves on disk.
#include "services/update/client_update_service.hpp"

#include "services/control/official_control_server.hpp"
#include "control_server_client.hpp"
#include "base/crypto/sha256_digest.hpp"
#include "dev_control_server_process.hpp"
#include "engine/plugins/scoped_environment.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/errors/file_system_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "loopback_ports.hpp"
#include "plugin_secure_store.hpp"
#include "progress_expectations.hpp"
#include "qt_app_fixture.hpp"
#include "app/services/control/scripted_transport.hpp"
#include "base/testing/fake_clock.hpp"
#include "tarvo/channel/messenger.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::update {
namespace {

using namespace std::chrono_literals;
using json::Json;
using plugins::test::ScopedEnvironment;
using tarvo::testing::ControlServerClient;
using tarvo::testing::DevControlServerProcess;

// 307200 bytes: more than the 50000 and 100000 bytes after which some served bodies drop or stall,
// and more than the 256 KiB chunk, so those tests really stop in the middle of the body.
constexpr std::int64_t kPackageBytes = 300 * 1024;

// Gives the same bytes on each call, so tests can compare a downloaded file with a fresh copy
// instead of keeping one.
QByteArray packageBytes() {
    QByteArray bytes(kPackageBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Byte 1 is 7919 >> 3 = 989, cut to its low eight bits: 221. Only the low eleven bits of
        // the product count, so the pattern repeats every 2048 bytes.
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    }
    return bytes;
}

// The digest in the text form of a release's sha256 field, so it can be compared with an offer or
// published as one.
std::string sha256Of(const QByteArray &bytes) {
    crypto::Sha256Digest digest;
    digest.update(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return *digest.finish();
}

// Replaces what the file held; the folder must exist already. A failed ASSERT leaves only this
// helper, so the calling test is marked failed but runs on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The marker text keeps a missing file apart from an empty one: it equals no content that a test
// expects.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// That `check` fails with a ClientUpdateException of the code `failure` and `message`, or with
// another error whose type is named `failure`.
void expectCheckFailure(const std::function<void()> &check, const char *failure, const QString &message) {
    // An exception of neither caught kind goes on to the caller, so an unexpected error is not
    // mistaken for a matching failure.
    try {
        check();
        ADD_FAILURE() << "the check succeeded";
    } catch (const ClientUpdateException &e) {
        EXPECT_EQ(e.code(), QLatin1String(failure));
        EXPECT_EQ(e.message(), message);
    } catch (const AppException &e) {
        // Only the type name is compared here, so table rows that expect another error type leave
        // their message empty.
        EXPECT_STREQ(e.typeName(), failure) << e.what();
    }
}

// Files of this process may grow to `bytes` at most while it lives: a write past that fails, as on
// a full disk.
class FileSizeLimit {
public:
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code under test can report. The former handler is kept for
    // the destructor.
    explicit FileSizeLimit(rlim_t bytes) : _signal(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &_saved);
        rlimit limited = _saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged
        // process may raise the soft one again in the destructor.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // A copy would restore the limit and the handler a second time, possibly while the first
    // object is still meant to hold them.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    ~FileSizeLimit() {
        // The limit goes back before the signal handler: in the other order, a write past the
        // limit between the two calls could end the process.
        setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _signal);
    }

private:
    void (*_signal)(int);
    rlimit _saved{};
};

// What a download ended with.
struct Outcome {
    // Set only when the download returned normally; otherwise `error` is set.
    std::optional<QString> path;
    // Holds the exception beyond its catch block, so a test can look at its type, code and message
    // after the download is over.
    std::exception_ptr error;
    // The reports in the order they came. It stays empty for downloads started by
    // cancelWhileTheHeadIsHeldBack, which passes no callback.
    std::vector<UpdateDownloadProgress> progress;

    // The failure's code, "" when none was raised, "<other>" for another error.
    [[nodiscard]] QString code() const {
        if (!error) {
            return {};
        }
        // An exception_ptr does not show its type; rethrowing it and catching by type is the way
        // to get at the code.
        try {
            std::rethrow_exception(error);
        } catch (const ClientUpdateException &e) {
            return e.code();
        } catch (...) {
            return QStringLiteral("<other>");
        }
    }
    // Needs an error to be held, since rethrowing a null exception_ptr is undefined. In an
    // assertion that expects an empty code it may follow <<, because that part is evaluated only
    // when the assertion fails, and then there is an error.
    [[nodiscard]] QString message() const {
        try {
            std::rethrow_exception(error);
        } catch (const ClientUpdateException &e) {
            return e.message();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    }
};

// Fixture with a real server process, a secure store, one folder for the published package and
// another for downloads. A test usually calls publish(), takes the result of offered() and hands
// it to download(), then compares the Outcome with leftOnDisk(). Tests that need other limits, or
// want to drop the service, build a second one with makeService() over the same store.
class ClientUpdateServiceTest : public testing::QtAppTest {
protected:
    ClientUpdateServiceTest() {
        // publish() names this file by default, so it has to exist before the first release is
        // published. The members are initialised by now, so the temporary folder is there.
        writeFile(packagePath(), packageBytes());
    }

    // The service the shell builds: the application's control client and HTTP clients, from the
    // development settings that name this server.
    std::unique_ptr<ControlClientUpdateService> makeService(platforms::SecureStore &store,
                                                            PackageDownloadLimits limits = {}) const {
        // Both variables stay set until this function returns, so they cover the making of the
        // HTTP services as well as the lookup of the base URL below.
        const ScopedEnvironment url("TARVO_DEV_CONTROL_URL", server.url().toStdString());
        const ScopedEnvironment ca("TARVO_DEV_CA_FILE", server.certificateFile().toStdString());
        // The client and the update service get the same transports, so the check and the download
        // go out through one set-up.
        const auto services = control::ControlApiClient::Services::standard();
        // Platform, architecture and channel are fixed texts, so the tests behave the same on
        // whatever system they run.
        return std::make_unique<ControlClientUpdateService>(
            control::ControlApiClient::create(QUrl(control::officialControlBaseUrl()), services),
            QStringLiteral("windows"), QStringLiteral("x64"), QStringLiteral("stable"), InstallationIdStore(store),
            services.transports, std::move(limits));
    }

    [[nodiscard]] QString packagePath() const { return QDir(packages.path()).filePath(QStringLiteral("Tarvo-1.2.zip")); }
    // The fixture does not create this subfolder. Tests that plant something in it call mkpath
    // first; in the others a successful download has to create it.
    [[nodiscard]] QString folder() const { return QDir(downloads.path()).filePath(QStringLiteral("updates")); }
    [[nodiscard]] QString inFolder(const QString &name) const { return QDir(folder()).filePath(name); }
    // Hidden and system entries are listed too, so a leftover dot file or dangling link would show
    // up. A folder that does not exist gives an empty list, so "nothing left" also holds when the
    // download never got as far as creating it.
    [[nodiscard]] QStringList leftOnDisk() const {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }

    // Publishes build 12 of the package file (or of a generated body) with `extra` fields over the
    // defaults.
    Json publish(Json extra = Json::object()) {
        // Tests publish build 12 again and again with other fields, and count on the latest
        // publication being the one offered.
        Json release{{"version", "1.2.0"}, {"buildNumber", 12}, {"packagePath", packagePath().toStdString()},
                     {"notesEn", "Faster start."}};
        // Replaces whole top-level fields: {"size", 0} takes the place of the announced size,
        // while defaults not named in `extra` stay.
        release.update(extra);
        if (release.contains("generatedBytes")) {
            // `extra` can only add or replace fields, so the default path has to be taken out here
            // when the server is to generate the body.
            release.erase("packagePath");
        }
        // The server reads the whole package once for its digest: 1 GiB takes a while on a busy machine.
        const auto reply = await(admin.call("POST", QStringLiteral("/_dev/releases"), release), 120s);
        EXPECT_EQ(reply.status, 201) << reply.body.toStdString();
        // The release as the server describes it. Tests take the expected download URL from it, or
        // alter a copy to make a faulty answer.
        return reply.json();
    }

    // Download faults name the route by its pattern, "/downloads/{releaseId}", so a test need not
    // know the id of the release it published.
    void addFault(Json fault) {
        ASSERT_EQ(await(admin.call("POST", QStringLiteral("/_dev/faults"), std::move(fault))).status, 201);
    }

    // Asks as version 1.0.0, build 1, which is older than build 12, so a published release counts
    // as an update.
    ClientUpdateCheckResult offered() { return await(service->check(QStringLiteral("1.0.0"), 1)); }

    Outcome download(ClientUpdateService &updates, ClientUpdateCheckResult result,
                     UpdateCancellationToken token = {}, std::function<void(UpdateDownloadProgress)> watch = {}) {
        Outcome outcome;
        // Holds `outcome` by reference, which works because the await below ends before this
        // function returns. `watch` is copied into the callback.
        auto report = [&outcome, watch](UpdateDownloadProgress progress) {
            // Recorded before `watch` runs, so a report that triggers a cancel or drops the
            // service is still counted.
            outcome.progress.push_back(progress);
            if (watch) {
                watch(progress);
            }
        };
        try {
            // The long limit leaves room for the packages of 1 GiB; the small ones end far sooner.
            outcome.path = await(updates.download(std::move(result), std::move(token), folder(), report), 240s);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }
    Outcome download(ClientUpdateCheckResult result) { return download(*service, std::move(result)); }

    // Starts a download whose answer head the server holds back; once the server has the request,
    // runs `meanwhile` and cancels the download.
    Outcome cancelWhileTheHeadIsHeldBack(ClientUpdateService &updates, const ClientUpdateCheckResult &result,
                                         const std::function<void()> &meanwhile = {}) {
        // A minute is far longer than the steps below take, so the head cannot arrive before the
        // cancel.
        addFault(Json{{"route", "/downloads/{releaseId}"}, {"kind", "slow"}, {"delayMs", 60000}});
        UpdateCancellationToken token;
        Outcome outcome;
        bool done = false;
        // The coroutine starts at once and returns here at its first suspension. It takes what it
        // needs as parameters, not captures: the lambda object is gone at the end of this
        // statement, while the parameters live on in the coroutine frame. The two references point
        // to locals of this function, which waits for `done` below.
        [](QCoro::Task<QString> running, Outcome &out, bool &finished) -> QCoro::Task<void> {
            try {
                out.path = co_await std::move(running);
            } catch (...) {
                out.error = std::current_exception();
            }
            // Set last, on success and on failure alike, so whoever sees it true may read the
            // outcome.
            finished = true;
        }(updates.download(result, token, folder(), {}), outcome, done);
        // Waiting for the log line makes sure that the request has reached the server. Cancelling
        // earlier could hit the connection attempt instead of the wait for the head.
        EXPECT_NE(server.waitForLog(QStringLiteral("GET (/downloads/\\S+) -> fault")), QString());
        // The download must still be running, or the cancel below would test nothing.
        EXPECT_FALSE(done);
        if (meanwhile) {
            meanwhile();
        }
        token.cancel();
        // Turns the event loop until the coroutine has taken in the cancel; only then is the
        // outcome complete.
        EXPECT_TRUE(spinUntil([&done] { return done; }));
        return outcome;
    }

    // The order of these members matters. `admin` takes `server`, and the initialiser of `service`
    // calls makeService(), which reads the server's URL and certificate file and uses the secure
    // store. Destruction runs the other way, so the service goes before what it was built on.
    QTemporaryDir packages;
    QTemporaryDir downloads;
    DevControlServerProcess server;
    ControlServerClient admin{server};
    testing::PluginSecureStore secureStore;
    std::unique_ptr<ControlClientUpdateService> service = makeService(secureStore.store());
};

// ---- the check ----

TEST_F(ClientUpdateServiceTest, CheckOffersANewerBuildOfThisPlatformOnly) {
    const Json published = publish();
    const auto result = offered();
    EXPECT_TRUE(result.updateAvailable);
    EXPECT_EQ(result.version, QStringLiteral("1.2.0"));
    EXPECT_EQ(result.buildNumber, 12);
    EXPECT_EQ(result.notesFor(QStringLiteral("english")), QStringLiteral("Faster start."));
    ASSERT_TRUE(result.artifact.has_value());
    EXPECT_EQ(result.artifact->size, kPackageBytes);
    // The published fields hold no digest or size, so the server worked both out from the package
    // file; they must match what this process computes.
    EXPECT_EQ(result.artifact->sha256.toStdString(), sha256Of(packageBytes()));
    EXPECT_EQ(result.artifact->downloadUrl.toString().toStdString(),
              published["artifact"]["downloadUrl"].get<std::string>());

    // Asking with the published build number itself: 12 is not newer than 12, so there is no
    // update and no artifact.
    const auto current = await(service->check(QStringLiteral("1.2.0"), 12));
    EXPECT_FALSE(current.updateAvailable);
    EXPECT_FALSE(current.artifact.has_value());
}

TEST_F(ClientUpdateServiceTest, CheckFailuresReachTheCallerAsTheirKind) {
    Json offer = publish();
    offer.erase("publishedAt");
    struct Case {
        const char *what;
        Json answer;             // the exact answer of every check; null: the fault below
        Json fault;
        const char *failure;     // "invalid_response", "TypeException" or "ControlApiException"
        QString message;
    };
    // Each altered copy differs from the offer in one field, so a failure can be traced to that
    // field alone.
    Json capitalised = offer;
    capitalised["platform"] = "Windows";
    Json otherChannel = offer;
    otherChannel["channel"] = "beta";
    Json noFlag = offer;
    noFlag.erase("updateAvailable");
    Json textMandatory = offer;
    textMandatory["mandatory"] = "yes";
    const Json route = "/api/v1/client-updates/check";
    // Three groups: well-formed answers with wrong content fail as "invalid_response", or as a
    // TypeException for a field of the wrong type; error answers and unreadable bodies stay
    // ControlApiException; a dropped connection becomes the check's own "network" failure.
    const Case cases[] = {
        {"platform Windows", capitalised, nullptr, "invalid_response", QStringLiteral("更新平台信息与当前设备不匹配。")},
        {"channel beta", otherChannel, nullptr, "invalid_response", QStringLiteral("更新平台信息与当前设备不匹配。")},
        {"no updateAvailable", noFlag, nullptr, "invalid_response", QStringLiteral("更新检查结果缺少 updateAvailable。")},
        {"mandatory as a text", textMandatory, nullptr, "TypeException", {}},
        {"malformed body", nullptr, Json{{"route", route}, {"kind", "malformed_json"}, {"times", 1}},
         "ControlApiException", {}},
        {"503", nullptr, Json{{"route", route}, {"kind", "status"}, {"status", 503}, {"times", 1}},
         "ControlApiException", {}},
        // The server's own answer, not a time-out of the exchange.
        {"504 timeout", nullptr,
         Json{{"route", route}, {"kind", "status"}, {"status", 504}, {"code", "timeout"}, {"times", 1}},
         "ControlApiException", {}},
        {"connection dropped", nullptr, Json{{"route", route}, {"kind", "drop"}, {"times", 1}}, "network",
         QStringLiteral("无法连接更新服务器。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.answer.is_null()) {
            // A plain release takes the place of the scripted answer of an earlier case, so that
            // the fault alone makes this check fail.
            publish();
            addFault(c.fault);
        } else {
            publish(Json{{"answer", c.answer}});
        }
        expectCheckFailure([this] { (void)offered(); }, c.failure, c.message);
    }
}

// Stands apart from the fixture above because its replies are scripted: no server process is
// started.
class ClientUpdateCheckTransportTest : public testing::QtAppTest {};

TEST_F(ClientUpdateCheckTransportTest, TimeOutsAndNetworkFailuresAreTheChecksOwn) {
    struct Case {
        http::HttpFailureKind kind;
        const char *failure; // a ClientUpdateException code, or "ControlApiException"
        QString message;
    };
    // Both kinds of time-out end as one "timeout" code and a refused connection as "network". A
    // TLS failure is not translated and reaches the caller as the control client's own exception.
    const Case cases[] = {
        {http::HttpFailureKind::responseTimeout, "timeout", QStringLiteral("更新服务器响应超时。")},
        {http::HttpFailureKind::openTimeout, "timeout", QStringLiteral("更新服务器响应超时。")},
        {http::HttpFailureKind::connectionRefused, "network", QStringLiteral("无法连接更新服务器。")},
        {http::HttpFailureKind::tls, "ControlApiException", {}},
    };
    testing::PluginSecureStore secureStore;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failure);
        // A new transport for each case holds just the one failure, so nothing scripted for an
        // earlier case can answer.
        auto transport = std::make_shared<testing::ScriptedTransport>();
        transport->add(testing::ScriptedReply::failingOpen(http::HttpException(c.kind, QStringLiteral("failed"))));
        // The fake clock keeps the client's sense of time apart from the real one; the time-outs
        // here are scripted, not waited for.
        const auto client = control::ControlApiClient::create(QUrl(QStringLiteral("https://control.test/")),
                                                              {transport, std::make_shared<testing::FakeClock>()});
        ControlClientUpdateService service(client, QStringLiteral("windows"), QStringLiteral("x64"),
                                           QStringLiteral("stable"), InstallationIdStore(secureStore.store()),
                                           transport);
        expectCheckFailure([&] { (void)await(service.check(QStringLiteral("1.0.0"), 1)); }, c.failure, c.message);
    }
}

TEST_F(ClientUpdateServiceTest, InstallationIdIsCreatedOnceAndKeptInTheStoreFiles) {
    // Nothing is published, and build 900 would be newer than the usual 12 anyway. The check is
    // run for its side effect: the installation id it creates.
    const auto check = [this] { return await(service->check(QStringLiteral("9.0.0"), 900)); };
    EXPECT_FALSE(check().updateAvailable);
    const auto stored = await(secureStore.store().read(InstallationIdStore::key));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 32);
    // Thirty-two characters of the URL-safe Base64 alphabet, the length that 24 bytes take in that
    // encoding without padding.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{32}$")).match(*stored).hasMatch()) << stored->toStdString();

    // After the restart the id has to come from the store files. Had it lived only in memory, the
    // next check would create another one and the comparisons below would fail.
    secureStore.restartPlugin();
    (void)check();
    const InstallationIdStore ids(secureStore.store());
    EXPECT_EQ(await(ids.readOrCreate()), *stored);
    EXPECT_EQ(await(secureStore.store().read(InstallationIdStore::key)), stored);

    // White space around a stored id is dropped on reading, and an id of another length than 32 is
    // accepted as it is.
    await(secureStore.store().write(InstallationIdStore::key, QStringLiteral("  kept-id \n")));
    EXPECT_EQ(await(ids.readOrCreate()), QStringLiteral("kept-id"));
    // An id of white space only counts as none, so a new one is created, different from the first.
    await(secureStore.store().write(InstallationIdStore::key, QStringLiteral("   ")));
    const QString fresh = await(ids.readOrCreate());
    EXPECT_EQ(fresh.size(), 32);
    EXPECT_NE(fresh, *stored);
}

TEST_F(ClientUpdateServiceTest, AFailingStoreEndsTheCheckUnchanged) {
    // Nothing answers on the other end of this pair, so reading the id fails. The pair, the store
    // and the service are declared in this order because each is built on the one before.
    channel::LocalMessengerPair unattended;
    platforms::ChannelSecureStore missing(unattended.app());
    const auto broken = makeService(missing);
    // The store's own exception arrives, not a ClientUpdateException: the check does not translate
    // failures of the secure store.
    EXPECT_THROW((void)await(broken->check(QStringLiteral("1.0.0"), 1)), platforms::SecureStoreException);
}

// ---- the download ----

TEST_F(ClientUpdateServiceTest, DownloadsTheVerifiedPackageUnderItsLastNameSegment) {
    // The digest in capitals must still match, so letter case plays no part in the comparison.
    const std::string upperCaseDigest = QString::fromStdString(sha256Of(packageBytes())).toUpper().toStdString();
    // The folder part of the name must be dropped: "releases/Tarvo-1.2.zip" is saved as
    // "Tarvo-1.2.zip". At 16384 bytes a chunk the body goes out in 19 pieces, 18 full ones and a
    // last of 12288 bytes, with pauses that let progress be reported more than once.
    publish(Json{{"fileName", "releases/Tarvo-1.2.zip"},
                 {"sha256", upperCaseDigest},
                 {"serve", {{"chunkBytes", 16384}, {"pauseMs", 5}}}});
    const Outcome outcome = download(offered());
    ASSERT_EQ(outcome.code(), QString()) << outcome.message().toStdString();
    EXPECT_EQ(outcome.path, folder() + QDir::separator() + QStringLiteral("Tarvo-1.2.zip"));
    EXPECT_EQ(readFile(*outcome.path), packageBytes());
    // One entry in the folder means that the temporary ".part" file is gone too.
    EXPECT_EQ(leftOnDisk(), QStringList{QStringLiteral("Tarvo-1.2.zip")});

    // Progress: the counts rise chunk by chunk to the total.
    EXPECT_GT(outcome.progress.size(), 1U);
    expectProgressRisingTo(outcome.progress, kPackageBytes);
}

TEST_F(ClientUpdateServiceTest, DownloadOutcomesAndWhatTheyLeaveOnDisk) {
    // As long as a real SHA-256 in hex, so the package is refused for a digest that differs, not
    // for a malformed one.
    const std::string wrongDigest(64, 'a');
    struct Case {
        const char *what;
        Json release; // fields over the default release
        const char *code;
        QString message;
        std::optional<std::chrono::milliseconds> bodyIdle;
    };
    // Without a content length, a wrong size shows only in the bytes counted. Of 307200 announced,
    // a body of 307201 fails as it crosses the limit, while one of 307199 fails only when it ends.
    // With a size of 0 nothing is announced, and the digest alone decides.
    const Case cases[] = {
        {"no size announced, no content length: the digest decides",
         Json{{"size", 0}, {"serve", {{"contentLength", false}}}}, "", {}, {}},
        {"one byte over without content length", Json{{"serve", {{"contentLength", false}, {"bodyDelta", 1}}}},
         "too_large", QStringLiteral("更新安装包大小超出发布信息。"), {}},
        {"one byte short without content length", Json{{"serve", {{"contentLength", false}, {"bodyDelta", -1}}}},
         "size_mismatch", QStringLiteral("更新安装包下载不完整。"), {}},
        {"wrong digest", Json{{"sha256", wrongDigest}}, "checksum_mismatch",
         QStringLiteral("更新安装包校验失败，已拒绝安装。"), {}},
        {"another status", Json{{"serve", {{"status", 503}}}}, "http_status", QStringLiteral("更新服务器返回 HTTP 503。"), {}},
        {"stall after some bytes", Json{{"serve", {{"stallAfterBytes", 100000}}}}, "timeout",
         QStringLiteral("更新下载安装超时，请稍后重试。"), 300ms},
        {"connection dropped after some bytes", Json{{"serve", {{"dropAfterBytes", 100000}}}}, "network",
         QStringLiteral("无法连接更新下载服务器。"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears away what an earlier case left, so the listing below speaks for this case only.
        QDir(folder()).removeRecursively();
        PackageDownloadLimits limits;
        if (c.bodyIdle) {
            // Only the stalling case shortens the idle limit, so that it need not sit out the
            // default; the others keep theirs, so a slow machine does not turn them into
            // time-outs.
            limits.timeouts.bodyIdle = *c.bodyIdle;
        }
        // The limits are handed over at construction, so each case needs a service of its own; the
        // secure store is shared.
        const auto updates = makeService(secureStore.store(), limits);
        publish(c.release);
        const Outcome outcome = download(*updates, offered());
        EXPECT_EQ(outcome.code(), QLatin1String(c.code)) << outcome.message().toStdString();
        // An empty code stands for success. The one such row announces neither size nor content
        // length, so its reports can give no total and no fraction.
        if (*c.code == '\0') {
            EXPECT_EQ(leftOnDisk(), QStringList{QStringLiteral("Tarvo-1.2.zip")});
            for (const auto &progress : outcome.progress) {
                EXPECT_EQ(progress.totalBytes, std::nullopt);
                EXPECT_EQ(progress.fraction(), std::nullopt);
            }
        } else {
            EXPECT_EQ(outcome.message(), c.message);
            EXPECT_EQ(leftOnDisk(), QStringList());
        }
        // The chunk that crosses the announced size is neither written nor reported.
        for (const auto &progress : outcome.progress) {
            EXPECT_LE(progress.receivedBytes, kPackageBytes);
        }
    }
}

TEST_F(ClientUpdateServiceTest, AResponseHeadLaterThanItsLimitIsATimeout) {
    PackageDownloadLimits limits;
    // The server holds the head back for 60 seconds, so this limit of 300 ms runs out first. It is
    // separate from the idle limit on the body, yet ends in the same code and message.
    limits.timeouts.response = 300ms;
    const auto updates = makeService(secureStore.store(), limits);
    publish();
    addFault(Json{{"route", "/downloads/{releaseId}"}, {"kind", "slow"}, {"delayMs", 60000}});
    const Outcome outcome = download(*updates, offered());
    EXPECT_EQ(outcome.code(), QStringLiteral("timeout"));
    EXPECT_EQ(outcome.message(), QStringLiteral("更新下载安装超时，请稍后重试。"));
    EXPECT_EQ(leftOnDisk(), QStringList());
}

TEST_F(ClientUpdateServiceTest, AContentLengthThatDiffersFailsBeforeTheTemporaryFile) {
    // The release announces 307210 bytes while the response head gives 307200, so the two can be
    // compared before any of the body is read.
    publish(Json{{"size", kPackageBytes + 10}});
    // Creating the temporary file would trip over a folder at its path.
    ASSERT_TRUE(QDir().mkpath(inFolder(QStringLiteral("Tarvo-1.2.zip.part/inside"))));
    const Outcome outcome = download(offered());
    EXPECT_EQ(outcome.code(), QStringLiteral("size_mismatch"));
    EXPECT_EQ(outcome.message(), QStringLiteral("更新安装包大小与发布信息不一致。"));
    // No report means that the download ended before taking in the body; the planted folder, still
    // there below, was not cleaned away either.
    EXPECT_TRUE(outcome.progress.empty());
    EXPECT_EQ(leftOnDisk(), QStringList{QStringLiteral("Tarvo-1.2.zip.part")});
}

TEST_F(ClientUpdateServiceTest, ARedirectIsAFailureAndNotFollowed) {
    // The target lies on the same server, so a request that followed the redirect would show in
    // its log.
    publish(Json{{"serve", {{"redirect", (server.url() + QStringLiteral("/never-followed")).toStdString()}}}});
    const Outcome outcome = download(offered());
    EXPECT_EQ(outcome.code(), QStringLiteral("http_status"));
    EXPECT_EQ(outcome.message(), QStringLiteral("更新服务器返回 HTTP 302。"));
    EXPECT_EQ(leftOnDisk(), QStringList());
    (void)await(admin.call("GET", QStringLiteral("/_dev/faults"))); // the server has logged the download
    // Shows that the download is in the log at all; without this, the missing "never-followed"
    // line would prove nothing.
    EXPECT_TRUE(server.log().contains(QStringLiteral("GET /downloads/")));
    EXPECT_FALSE(server.log().contains(QStringLiteral("never-followed")));
}

TEST_F(ClientUpdateServiceTest, AnEarlierVerifiedFileIsReplacedOnlyByAVerifiedOne) {
    // The folder has to be made by hand here, as writeFile() does not create folders.
    ASSERT_TRUE(QDir().mkpath(folder()));
    writeFile(inFolder(QStringLiteral("Tarvo-1.2.zip")), "earlier release");

    // The whole body arrives and only the final comparison fails, which is the latest point at
    // which the earlier file could be lost by mistake.
    publish(Json{{"sha256", std::string(64, '0')}});
    EXPECT_EQ(download(offered()).code(), QStringLiteral("checksum_mismatch"));
    EXPECT_EQ(readFile(inFolder(QStringLiteral("Tarvo-1.2.zip"))), QByteArray("earlier release"));

    // Here the body breaks off after 50000 of 307200 bytes, with part of the package already
    // received.
    publish(Json{{"serve", {{"dropAfterBytes", 50000}}}});
    EXPECT_EQ(download(offered()).code(), QStringLiteral("network"));
    EXPECT_EQ(readFile(inFolder(QStringLiteral("Tarvo-1.2.zip"))), QByteArray("earlier release"));
    EXPECT_EQ(leftOnDisk(), QStringList{QStringLiteral("Tarvo-1.2.zip")});

    publish();
    // Taken before the limit is set, so only the download runs with little room.
    const ClientUpdateCheckResult offer = offered();
    // The disk fills within the first of the writer's batches, or only at the package's last byte,
    // in the batch that finishing the download writes.
    for (const rlim_t room : {rlim_t{kPackageBytes / 4}, rlim_t{kPackageBytes - 1}}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        Outcome full;
        {
            // The limit covers all files this process writes, so it lives only in this block and
            // is lifted before the results are checked.
            const FileSizeLimit disk(room);
            full = download(*service, offer);
        }
        // Stops the test here if nothing was raised, since the rethrow below needs an exception.
        ASSERT_TRUE(full.error);
        // Outcome::code() would say only "<other>" for this error. Rethrowing it gives access to
        // the path, which must be that of the temporary file and not of the earlier package.
        try {
            std::rethrow_exception(full.error);
        } catch (const FileSystemException &e) {
            EXPECT_EQ(e.path(), inFolder(QStringLiteral("Tarvo-1.2.zip.part")));
        } catch (...) {
            ADD_FAILURE() << "not a failed write: " << full.code().toStdString();
        }
        EXPECT_EQ(readFile(inFolder(QStringLiteral("Tarvo-1.2.zip"))), QByteArray("earlier release"));
        EXPECT_EQ(leftOnDisk(), QStringList{QStringLiteral("Tarvo-1.2.zip")});
    }

    // With the limit gone the same release downloads, and only now is the earlier file replaced.
    EXPECT_EQ(download(offered()).code(), QString());
    EXPECT_EQ(readFile(inFolder(QStringLiteral("Tarvo-1.2.zip"))), packageBytes());
    EXPECT_EQ(leftOnDisk(), QStringList{QStringLiteral("Tarvo-1.2.zip")});
}

// A link planted at the temporary path or at the package path is replaced, never written through.
TEST_F(ClientUpdateServiceTest, ALinkPlantedAtTheTemporaryOrPackagePathIsReplacedNotFollowed) {
    // Lies outside the download folder, so it does not appear in leftOnDisk().
    const QString victim = QDir(packages.path()).filePath(QStringLiteral("precious.txt"));
    publish();
    const auto result = offered();
    for (const char *planted : {"Tarvo-1.2.zip.part", "Tarvo-1.2.zip"}) {
        SCOPED_TRACE(planted);
        QDir(folder()).removeRecursively();
        writeFile(victim, "not the user's to change");
        ASSERT_TRUE(QDir().mkpath(folder()));
        // The link leads to an existing, writable file, so writing through it would succeed and
        // show as changed content in the victim.
        std::filesystem::create_symlink(victim.toStdString(), inFolder(QLatin1String(planted)).toStdString());

        const Outcome outcome = download(result);
        ASSERT_EQ(outcome.code(), QString()) << outcome.message().toStdString();
        EXPECT_EQ(readFile(victim), QByteArray("not the user's to change"));
        // The final path must be a plain file: a link left in place could still give the right
        // bytes when read through it.
        EXPECT_FALSE(QFileInfo(*outcome.path).isSymLink());
        EXPECT_EQ(readFile(*outcome.path), packageBytes());
        EXPECT_EQ(leftOnDisk(), QStringList{QStringLiteral("Tarvo-1.2.zip")});
    }
}

TEST_F(ClientUpdateServiceTest, CancellingWhileWaitingForTheHeadBetweenChunksOrAfterTheLastLeavesNothing) {
    // Between chunks: with pauses the next piece arrives after the cancel; without them the rest of
    // the body may already be in hand, so only the check before each chunk stops it.
    const Json servings[] = {Json{{"chunkBytes", 16384}, {"pauseMs", 20}}, Json{{"chunkBytes", 256 * 1024}}};
    for (const Json &serve : servings) {
        SCOPED_TRACE("between chunks, served as " + serve.dump());
        publish(Json{{"serve", serve}});
        // Copies of a token share one cancelled state: the callback cancels its own copy, and the
        // download sees it.
        UpdateCancellationToken token;
        const Outcome outcome =
            download(*service, offered(), token, [token](UpdateDownloadProgress) { token.cancel(); });
        EXPECT_TRUE(outcome.error && outcome.code() == QStringLiteral("cancelled")) << outcome.code().toStdString();
        // The cancel comes within the first report, and no second one may follow, even when more
        // of the body has already arrived.
        EXPECT_EQ(outcome.progress.size(), 1U);
        EXPECT_EQ(leftOnDisk(), QStringList());
    }
    {
        // The last chunk is in hand and the body has ended: what is still written and hashed then
        // must not make a cancelled download a verified package.
        SCOPED_TRACE("after the last chunk");
        publish(Json{{"serve", {{"chunkBytes", 16384}}}});
        UpdateCancellationToken token;
        const Outcome outcome = download(*service, offered(), token, [token](UpdateDownloadProgress progress) {
            // The total is optional, and an empty one equals no number; the release announces its
            // size, so the two do meet at 307200.
            if (progress.receivedBytes == progress.totalBytes) {
                token.cancel();
            }
        });
        EXPECT_TRUE(outcome.error && outcome.code() == QStringLiteral("cancelled")) << outcome.code().toStdString();
        EXPECT_EQ(leftOnDisk(), QStringList());
    }
    {
        // A cancel on the turn after the last report lands while the last batches are still written
        // and hashed, unless finishing needed no turn at all: the rename is the download's last
        // step, so a cancel that finds the package in place came after the end, too late to count.
        SCOPED_TRACE("after the last chunk, on the next turn");
        UpdateCancellationToken token;
        // Empty until the timer has run, which keeps "not yet known" apart from "the package was
        // not there".
        std::optional<bool> tooLate;
        const QString package = inFolder(QStringLiteral("Tarvo-1.2.zip"));
        const Outcome outcome = download(*service, offered(), token, [&](UpdateDownloadProgress progress) {
            if (progress.receivedBytes == progress.totalBytes) {
                // A zero timer runs on a later turn of the event loop, after this callback has
                // returned to the download.
                QTimer::singleShot(0, [&] {
                    // Looked up right before the cancel in the same callback, so the download
                    // cannot rename the package between the two.
                    tooLate = QFileInfo::exists(package);
                    token.cancel();
                });
            }
        });
        // The download may end before the timer fires. The callback refers to locals of this
        // block, so the test waits for it before using its result.
        ASSERT_TRUE(spinUntil([&tooLate] { return tooLate.has_value(); }));
        if (*tooLate) {
            EXPECT_EQ(outcome.code(), QString()) << outcome.message().toStdString();
            // The package was rightly kept. It is removed so that both branches end in the same
            // check for an empty folder.
            QFile::remove(package);
        } else {
            EXPECT_TRUE(outcome.error && outcome.code() == QStringLiteral("cancelled")) << outcome.code().toStdString();
        }
        EXPECT_EQ(leftOnDisk(), QStringList());
    }
    // The offer is fetched first, so that only the download request remains for the step below.
    const auto result = offered();
    {
        SCOPED_TRACE("waiting for the head");
        const Outcome outcome = cancelWhileTheHeadIsHeldBack(*service, result);
        EXPECT_EQ(outcome.code(), QStringLiteral("cancelled"));
        EXPECT_EQ(leftOnDisk(), QStringList());
    }
}

// The shell may drop its service while a download runs: the download goes on to its end on its
// own (the sanitisers of the debug lane catch any use of the dropped service).
TEST_F(ClientUpdateServiceTest, ADownloadOutlivesItsService) {
    // The pauses spread the body out, so the service is gone while most of it is still to come.
    publish(Json{{"serve", {{"chunkBytes", 16384}, {"pauseMs", 5}}}});
    const auto result = offered();
    {
        SCOPED_TRACE("dropped between chunks");
        auto updates = makeService(secureStore.store());
        // The first report destroys the service; later resets find an empty pointer and do
        // nothing.
        const Outcome outcome = download(*updates, result, {}, [&updates](UpdateDownloadProgress) { updates.reset(); });
        ASSERT_EQ(outcome.code(), QString()) << outcome.message().toStdString();
        EXPECT_EQ(readFile(*outcome.path), packageBytes());
        // The reports must go on to the full size after the service is gone, not just the writing
        // of the file.
        expectProgressRisingTo(outcome.progress, kPackageBytes);
    }
    {
        SCOPED_TRACE("dropped while waiting for the head, then cancelled");
        // Removes the package of the block above, so an empty folder afterwards speaks for the
        // cancelled download.
        QDir(folder()).removeRecursively();
        auto updates = makeService(secureStore.store());
        // The service is dropped once the request is on its way and before the cancel, so the
        // cancel has to reach the download through the token alone.
        const Outcome outcome = cancelWhileTheHeadIsHeldBack(*updates, result, [&updates] { updates.reset(); });
        EXPECT_EQ(outcome.code(), QStringLiteral("cancelled"));
        EXPECT_EQ(leftOnDisk(), QStringList());
    }
}

TEST_F(ClientUpdateServiceTest, DownloadRefusesBeforeAnyRequest) {
    // With no listener on this port, a URL that passes the checks ends in "network", which tells
    // it apart from one that was refused.
    const quint16 closed = testing::unusedLoopbackPort();
    struct Case {
        const char *what;
        std::optional<ClientUpdateArtifact> artifact;
        bool cancelled;
        const char *code;
        QString message;
    };
    // The defaults pass the name and size checks, so a row needs to spell out only what it tests.
    // No body ever arrives to be compared with the size or digest.
    const auto artifact = [](const char *url, const char *name = "Tarvo-1.2.zip", std::int64_t size = 10) {
        return ClientUpdateArtifact{QString::fromUtf8(name), size, QString(64, QLatin1Char('a')),
                                    QUrl(QString::fromLatin1(url))};
    };
    const QByteArray loopbackUrl = "http://127.0.0.1:" + QByteArray::number(closed) + "/p.zip";
    const QByteArray localhostUrl = "http://localhost:" + QByteArray::number(closed) + "/p.zip";
    const QByteArray ipv6Url = "http://[::1]:" + QByteArray::number(closed) + "/p.zip";
    const QString badName = QStringLiteral("更新安装包文件名无效。");
    const QString insecure = QStringLiteral("更新下载地址必须使用 HTTPS。");
    const Case cases[] = {
        {"no artifact", std::nullopt, false, "missing_artifact", QStringLiteral("更新安装包信息不完整。")},
        {"http elsewhere", artifact("http://downloads.example/p.zip"), false, "insecure_url", insecure},
        {"http on another loopback address", artifact("http://127.0.0.2/p.zip"), false, "insecure_url", insecure},
        {"ftp on loopback", artifact("ftp://127.0.0.1/p.zip"), false, "insecure_url", insecure},
        {"http on a name that begins with 127.0.0.1", artifact("http://127.0.0.1.evil/p.zip"), false, "insecure_url",
         insecure},
        {"http on an IPv4-mapped loopback address", artifact("http://[::ffff:127.0.0.1]/p.zip"), false, "insecure_url",
         insecure},
        {"http elsewhere behind a loopback user name", artifact("http://127.0.0.1@downloads.example/p.zip"), false,
         "insecure_url", insecure},
        {"announced above 1 GiB", artifact("https://downloads.example/p.zip", "p.zip", 1073741825), false,
         "too_large", QStringLiteral("更新安装包超过允许的大小。")},
        {"leading hyphen", artifact("https://downloads.example/p.zip", "-Tarvo.zip"), false, "invalid_filename", badName},
        {"two dots", artifact("https://downloads.example/p.zip", "Tarvo..zip"), false, "invalid_filename", badName},
        // Folder parts, dots and all, are dropped: the name passes and the cancelled token ends it.
        {"folder parts dropped", artifact("https://downloads.example/p.zip", "a\\..\\..\\Tarvo.zip"), true, "cancelled",
         QStringLiteral("更新下载已取消。")},
        {"empty last segment", artifact("https://downloads.example/p.zip", "releases/"), false, "invalid_filename", badName},
        {"dot dot", artifact("https://downloads.example/p.zip", "releases\\.."), false, "invalid_filename", badName},
        {"other characters", artifact("https://downloads.example/p.zip", "Tarvo$1.zip"), false, "invalid_filename", badName},
        {"letters beyond ASCII", artifact("https://downloads.example/p.zip", "Тарво.zip"), false, "invalid_filename",
         badName},
        {"already cancelled", artifact("https://downloads.example/p.zip"), true, "cancelled", QStringLiteral("更新下载已取消。")},
        // Plain HTTP is allowed on the loopback names: nothing listens there, so the connection fails.
        {"http on 127.0.0.1", artifact(loopbackUrl.constData()), false, "network", QStringLiteral("无法连接更新下载服务器。")},
        {"http on localhost", artifact(localhostUrl.constData()), false, "network", QStringLiteral("无法连接更新下载服务器。")},
        {"http on ::1", artifact(ipv6Url.constData()), false, "network", QStringLiteral("无法连接更新下载服务器。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built by hand instead of coming from a check, so a row can hold an artifact that the
        // server would not have to offer.
        ClientUpdateCheckResult result;
        result.updateAvailable = true;
        result.artifact = c.artifact;
        UpdateCancellationToken token;
        if (c.cancelled) {
            // Cancelled before the download starts, so rows with this flag show what happens when
            // the other checks pass but the token is already spent.
            token.cancel();
        }
        const Outcome outcome = download(*service, result, token);
        EXPECT_EQ(outcome.code(), QLatin1String(c.code)) << outcome.message().toStdString();
        EXPECT_EQ(outcome.message(), c.message);
        EXPECT_EQ(leftOnDisk(), QStringList());
    }
}

// The most memory a process has held (VmHWM), in bytes; 0 when unknown.
std::int64_t peakResidentBytes(qint64 processId) {
    // The proc file system is particular to Linux; where the file cannot be opened the answer is
    // 0.
    QFile status(QStringLiteral("/proc/%1/status").arg(processId));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // The line reads like "VmHWM:   2048 kB". Dropping the six characters of the label and
            // taking the first word gives 2048, and times 1024 that is 2097152 bytes.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return 0;
}

// The true limit, once: exactly 1 GiB passes, one byte more fails on the chunk that crosses it.
// The server sends these bodies without ever holding one whole.
TEST_F(ClientUpdateServiceTest, TheLargestPackageIsExactlyOneGibibyte) {
    constexpr std::int64_t kLimit = 1073741824;
    // The body is generated, so no package of this size has to lie on disk for the server. In
    // chunks of 1 MiB it takes 1024 of them.
    publish(Json{{"generatedBytes", kLimit}, {"fileName", "Large.zip"}, {"serve", {{"chunkBytes", 1 << 20}}}});
    Outcome outcome = download(offered());
    ASSERT_EQ(outcome.code(), QString()) << outcome.message().toStdString();
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(QFileInfo(*outcome.path).size(), kLimit);
    EXPECT_EQ(outcome.progress.back().receivedBytes, kLimit);
    // Frees the space before the second body, and lets the empty listing at the end speak for that
    // one alone.
    QFile::remove(*outcome.path);

    // With size 0 and no content length, neither the offer nor the response head gives the excess
    // away; only counting the received bytes can find the one byte too many.
    publish(Json{{"generatedBytes", kLimit + 1}, {"size", 0}, {"fileName", "Large.zip"},
                 {"serve", {{"chunkBytes", 1 << 20}, {"contentLength", false}}}});
    outcome = download(offered());
    EXPECT_EQ(outcome.code(), QStringLiteral("too_large"));
    EXPECT_EQ(outcome.message(), QStringLiteral("更新安装包大小超出发布信息。"));
    ASSERT_FALSE(outcome.progress.empty());
    // The last report stays within the limit, because the chunk that crosses it is refused before
    // it is reported.
    EXPECT_LE(outcome.progress.back().receivedBytes, kLimit);
    EXPECT_EQ(leftOnDisk(), QStringList());

    // The peak covers the server's whole life, so it takes in both large bodies.
    const std::int64_t serverPeak = peakResidentBytes(server.processId());
    // A peak of 0 means unknown and would pass the comparison below without showing anything.
    EXPECT_GT(serverPeak, 0);
    EXPECT_LT(serverPeak, kLimit);
}

} // namespace
} // namespace tarvo::update
