/*
 * Runs a signed-in shell over scripted server replies and a clock moved by hand, and reads back
 * what the diagnostics logged. rebuild() ends any earlier shell, gives the new one a fresh log and
 * queue, and leaves it with three cards and no lease. Helpers queue a server reply before the step
 * that asks for it, then let the loop settle. Reading events goes through drain(), because records
 * are still being written after the action itself has ended.
 */
#include "connection_test_fixture.hpp"

#include "base/errors/app_exception.hpp"
#include "ui/app_text_context.hpp"

#include <QObject>

namespace tarvo::testing {

using std::chrono::seconds;

namespace {

// The diagnostics' own clock: their writes and file reads run on after a test has ended.
FakeClock &diagnosticsClock() {
    static FakeClock clock(Instant::fromMilliseconds(1'767'225'600'000));
    return clock;
}

// One folder for the program's diagnostics: their writes run on after each test has ended.
QString diagnosticsFolder() {
    static QTemporaryDir folder;
    // Counts up for the whole run, so each rebuild gets a new folder ("1", "2", ...) and never
    // reads an earlier test's records.
    static int next = 0;
    return folder.filePath(QString::number(++next));
}

} // namespace

QCoro::Task<void> FakeCoreManager::install() {
    // Counted before the failure check, so a failed attempt counts too; rebuild() does not set the
    // count back.
    ++installs;
    if (failInstall) {
        throw platforms::CoreInstallException(QStringLiteral("the core cannot be copied"));
    }
    installed = true;
    co_return;
}

ConnectionTest::~ConnectionTest() {
    // The shell goes first, so that drain() also waits for what its end still writes.
    shell.reset();
    drain();
}

void ConnectionTest::drain() {
    // An outcome reads the log's tail, queues its records one after the other, then logs itself;
    // each count waits for the writes queued before it.
    for (int step = 0; step < 4; ++step) {
        settle();
        // No queue exists yet when the first rebuild() drains.
        if (_queue) {
            static_cast<void>(await(_queue->pendingCount()));
        }
    }
    settle();
}

void ConnectionTest::rebuild() {
    shell.reset();
    drain();
    // A lambda connected without a context object can only be cut through this handle; on the
    // first run the handle is empty and nothing is cut.
    QObject::disconnect(_noticeWatch);
    transport->clearReplies();
    notices.clear();
    core->installed = true;
    core->failInstall = false;
    const QString folder = diagnosticsFolder();
    _log = std::make_shared<diagnostics::AppDiagnosticLog>(folder + QStringLiteral("/log"), diagnosticsClock());
    _queue = std::make_shared<diagnostics::DiagnosticUploadQueue>(folder + QStringLiteral("/queue"), diagnosticsClock());
    auto signedIn = session();
    signedIn.refreshAccount = [this]() -> QCoro::Task<control::ControlUser> {
        ++accountRefreshes;
        co_return control::ControlUser{};
    };
    transport->add(leaseOf({"n1", "n2", "n3"}, seconds(900), false)); // the first node-list poll
    start(signedIn);
    context().services.coreManager = core;
    context().diagnosticsReporter = diagnostics::DiagnosticsReporter::create(
        {.client = nullptr, .deviceToken = QStringLiteral("d1"), .queuedHook = [] {}, .appVersion = QStringLiteral("1.6.0"),
         .buildNumber = 81, .systemVersion = QStringLiteral("Test OS")},
        {.log = _log, .queue = _queue, .clock = &diagnosticsClock()});
    _noticeWatch = QObject::connect(&fakes.notices, &ui::AppNoticeHost::changed, [this] {
        // The signal may come again for a notice already recorded, so a text equal to the last one
        // is skipped: A, A, B, A is kept as A, B, A.
        if (fakes.notices.shown() && (notices.isEmpty() || notices.back() != fakes.notices.text())) {
            notices.append(fakes.notices.text());
        }
    });
    // Cards with profiles, as after an earlier lease; the shell holds no lease now.
    transport->add(leaseOf({"n1", "n2", "n3"}));
    await(context().control.refreshControlNodes());
    context().control.stopLeaseRenewal();
    settle();
}

ScriptedReply ConnectionTest::leaseOf(std::initializer_list<const char *> ids, Duration grace, bool withLinks) const {
    QByteArray nodes;
    for (const char *id : ids) {
        const QByteArray country = QByteArray(id) == "n3" ? "FR" : "DE";
        nodes += (nodes.isEmpty() ? "" : ",") + QByteArray(R"({"id":")") + id + R"(","name":"Node )" + id +
                 R"(","protocol":"vless","countryCode":")" + country + '"';
        if (withLinks) {
            nodes += QByteArray(R"(,"config":"vless://uuid@)") + id + R"(.example:443")";
        }
        nodes += '}';
    }
    // With the default grace of 900 s the lease expires after 600 s and its grace ends 300 s
    // later. The id is "l1" each time, so the same reply also serves as a renewal.
    const Instant now = fakes.clock.now();
    return ScriptedReply::json(200, QByteArray(R"({"allowed":true,"leaseId":"l1","expiresAt":")") +
                                        iso(now + grace * 2 / 3) + R"(","graceEndsAt":")" + iso(now + grace) +
                                        R"(","nodes":[)" + nodes + "]}");
}

void ConnectionTest::replyConnect(ScriptedReply lease) {
    transport->add(std::move(lease));
    replyStatus(503); // the network region: unknown
}

QString ConnectionTest::notice() {
    // Moves the shared fake clock, so leases and timers age by this step as well.
    fakes.clock.advance(ui::AppNoticeHost::kHideAnimation);
    settle();
    return fakes.notices.text();
}

QString ConnectionTest::noticeTone() {
    static_cast<void>(notice());
    return fakes.notices.tone();
}

QString ConnectionTest::shown(const char *key) const {
    return ui::fillPlaceholders(context().text(QString::fromLatin1(key)), {{QStringLiteral("name"), QString()}});
}

void ConnectionTest::select(int index) {
    await(context().connection.selectNode(index));
}

std::shared_ptr<TaskOutcome> ConnectionTest::press() {
    // This toggles, so a press while connected asks for a disconnect. The outcome may still be
    // unfinished on return if something holds the task.
    auto outcome = started(context().connection.toggleConnection());
    settle();
    return outcome;
}

void ConnectionTest::connectTo(int index) {
    select(index);
    replyConnect(leaseOf({"n1", "n2", "n3"}));
    const auto pressed = press();
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(pressed->done);
    ASSERT_FALSE(pressed->error);
    ASSERT_EQ(state()._connectionState, connection::ConnectionState::connected);
}

void ConnectionTest::renewUntilPast(Instant instant) {
    while (!(instant < fakes.clock.now())) {
        ASSERT_TRUE(state()._leaseRenewTimer) << "the renewal chain has ended";
        transport->add(leaseOf({"n1", "n2", "n3"}));
        // A lease with 600 s left is renewed after 300 s, so 310 s takes in one renewal. The clock
        // may end up to 310 s past `instant`.
        fakes.clock.advance(seconds(310));
        settle();
    }
}

std::vector<json::Json> ConnectionTest::events(const char *event, std::size_t atLeast) {
    // An outcome reads the connection log's tail on a worker thread before it is queued and logged.
    std::vector<json::Json> found;
    spinUntil([&] {
        found = _events(event);
        return found.size() >= atLeast;
    });
    // After a timeout this returns what was found, so callers must check the size themselves.
    return found;
}

std::vector<json::Json> ConnectionTest::_events(const char *event) {
    drain();
    const QStringList lines = await(_log->tail());
    std::vector<json::Json> found;
    for (const QString &line : lines) {
        // Exceptions are off: a line that is not valid JSON gives a value that is no object and is
        // skipped.
        auto parsed = json::Json::parse(line.toStdString(), nullptr, false);
        if (parsed.is_object() && parsed.value("event", std::string()) == event) {
            found.push_back(std::move(parsed));
        }
    }
    return found;
}

} // namespace tarvo::testing
