/*
 * Exercises the on-disk queue of diagnostic records with real files in a temporary folder and a
 * fake clock. Records go in through enqueue, and the tests read the JSON files back to see what
 * was kept, evicted or shrunk; place writes files by hand where a test needs damaged, oversized or
 * oddly named ones. A walk hands usable records to a coroutine that accepts, refuses or holds
 * them, and the fixture's uploads vector collects what arrived. The work is asynchronous, so tasks
 * are awaited before their effects are checked, except where a test deliberately holds one open.
 */
#include "services/diagnostics/diagnostic_upload_queue.hpp"

#include "base/async/future.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/json/json_writer.hpp"
#include "qt_app_fixture.hpp"
#include "base/testing/fake_clock.hpp"
#include "base/time/iso8601.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace tarvo::diagnostics {
namespace {

using json::Json;
using namespace std::chrono_literals;
using Kind = DiagnosticRecordKind;

struct Uploaded {
    Kind kind;
    Json payload;
};

// A free coroutine keeps its parameters in its own frame. The lambdas given to flush merely
// forward to it, so the upload does not depend on a lambda's captures once it has started.
QCoro::Task<void> accept(std::vector<Uploaded> *uploads, Kind kind, Json payload) {
    uploads->push_back({kind, std::move(payload)});
    co_return;
}

// The payload is recorded before the throw, so uploads counts attempts here, not successes.
QCoro::Task<void> refuse(std::vector<Uploaded> *uploads, Kind kind, Json payload, int status) {
    uploads->push_back({kind, std::move(payload)});
    throw ControlApiException(QStringLiteral("rejected"), QStringLiteral("no"), status);
    // Control does not get here, but the keyword makes the function a coroutine: the exception is
    // stored in the task and rethrown when it is awaited, instead of escaping from the call
    // itself.
    co_return;
}

// Nothing is recorded until release completes, so an empty uploads vector shows that the upload is
// still held. Several uploads can share one future; those that start after its completion pass
// straight through.
QCoro::Task<void> acceptAfter(async::Future<void> release, std::vector<Uploaded> *uploads, Kind kind, Json payload) {
    co_await release;
    uploads->push_back({kind, std::move(payload)});
}

bool neverStop(std::exception_ptr) { return false; }
bool alwaysStop(std::exception_ptr) { return true; }

// Each unit of padding adds exactly one byte to the serialized record, since x needs no escaping.
// The size tests rely on this to land on a chosen byte count.
Json record(const char *idKey, const QString &id, qsizetype padding = 0) {
    Json payload = Json::object();
    payload["schemaVersion"] = 1;
    payload[idKey] = id.toStdString();
    payload["metadata"] = Json::object({{"pad", std::string(static_cast<std::size_t>(padding), 'x')}});
    return payload;
}

class DiagnosticUploadQueueTest : public testing::QtAppTest {
protected:
    QString queueFolder() const { return QDir(root.path()).filePath(QStringLiteral("queue")); }

    void enqueue(Kind kind, const QString &id, qsizetype padding = 0) {
        // A step of 1 ms gives each record its own time, so age order follows call order.
        clock.advance(1ms);
        const char *key = kind == Kind::connectionResult ? "attemptId" : "incidentId";
        await(queue.enqueue(kind, record(key, id, padding)));
    }

    // The ids of the queued records, oldest first.
    std::vector<std::string> queuedIds() const {
        std::vector<std::pair<QString, std::string>> named;
        const QDir dir(queueFolder());
        for (const QFileInfo &info : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
            QFile file(info.filePath());
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            const Json content = Json::parse(file.readAll().toStdString());
            const Json &payload = content["payload"];
            const std::string id = payload.contains("incidentId") ? payload["incidentId"].get<std::string>()
                                                                  : payload["attemptId"].get<std::string>();
            // The name ends in two numbers and is read from the right, because the kind may
            // contain a dash itself: app-incident-5-0 yields 5 and 0. Zero padding to 20 and 6
            // digits makes text order equal numeric order; without it, 10 would sort before 9.
            const auto stem = info.completeBaseName().split(u'-');
            named.emplace_back(stem.at(stem.size() - 2).rightJustified(20, u'0') + stem.last().rightJustified(6, u'0'),
                               id);
        }
        std::sort(named.begin(), named.end());
        std::vector<std::string> ids;
        for (const auto &entry : named) {
            ids.push_back(entry.second);
        }
        return ids;
    }

    Json onlyPayload() const {
        const auto names = QDir(queueFolder()).entryList({QStringLiteral("*.json")}, QDir::Files);
        // ASSERT_EQ cannot be used in a function that returns a value. A wrong count therefore
        // does not stop the helper, and value(0) yields an empty name for an empty list where
        // at(0) would be out of range.
        EXPECT_EQ(names.size(), 1);
        QFile file(QDir(queueFolder()).filePath(names.value(0)));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return Json::parse(file.readAll().toStdString())["payload"];
    }

    void place(const QString &name, const QByteArray &content, int ageMinutes) const {
        QDir().mkpath(queueFolder());
        QFile file(QDir(queueFolder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Ages are taken from the system clock, not the fake one, so they are unaffected by how
        // far a test has advanced its clock.
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-60LL * ageMinutes), QFileDevice::FileModificationTime);
    }

    // The size of a queue file holding `payload`, written now.
    std::size_t envelopeSize(Kind kind, const Json &payload) const {
        // Rebuilds the envelope around the payload, with createdAt from the clock the queue uses.
        // A field added to the queue's envelope has to be added here as well, or the tests at the
        // file limit miss their byte.
        Json envelope = {{"schemaVersion", 1},
                         {"kind", recordKindName(kind).toStdString()},
                         {"createdAt", formatIso8601Utc(clock.now())},
                         {"payload", payload}};
        return json::writeCompact(envelope).size();
    }

    // With the defaults a walk covers all kinds and carries on after a failed upload.
    QCoro::Task<QueueWalkResult> flushAll(std::optional<DiagnosticKindSet> kinds = std::nullopt,
                                          DiagnosticUploadQueue::StopRule stop = neverStop) {
        return queue.flush([this](Kind kind, Json payload) { return accept(&uploads, kind, std::move(payload)); },
                           std::move(kinds), std::move(stop));
    }

    // Members are initialized in declaration order, so root and clock have to stay above queue,
    // whose initializer uses both.
    QTemporaryDir root;
    tarvo::testing::FakeClock clock;
    DiagnosticUploadQueue queue{queueFolder(), clock};
    std::vector<Uploaded> uploads;
};

TEST_F(DiagnosticUploadQueueTest, TheTwentyFirstRecordEvictsConnectionResultsFirst) {
    // Two results and 18 incidents fill the queue to 20. Adding a1 makes 21 and pushes out r1, the
    // oldest result, which leaves r2, i1 to i18 and a1.
    enqueue(Kind::connectionResult, QStringLiteral("r1"));
    enqueue(Kind::connectionResult, QStringLiteral("r2"));
    for (int i = 1; i <= 18; ++i) {
        enqueue(Kind::incident, QStringLiteral("i%1").arg(i));
    }
    enqueue(Kind::appIncident, QStringLiteral("a1"));
    auto ids = queuedIds();
    ASSERT_EQ(ids.size(), 20U);
    EXPECT_EQ(ids.front(), "r2");

    enqueue(Kind::appIncident, QStringLiteral("a2"));
    enqueue(Kind::appIncident, QStringLiteral("a3"));
    ids = queuedIds();
    ASSERT_EQ(ids.size(), 20U);
    EXPECT_EQ(ids.front(), "i2"); // r2 went, then the oldest incident
    EXPECT_EQ(ids.back(), "a3");
}

TEST_F(DiagnosticUploadQueueTest, TheNewFileIsNeverEvictedByItsOwnWrite) {
    for (int i = 1; i <= 20; ++i) {
        enqueue(Kind::appIncident, QStringLiteral("a%1").arg(i));
    }
    // A connection result would normally be the first to go, but this one is the file just
    // written, so the oldest app incident, a1, makes room for it.
    enqueue(Kind::connectionResult, QStringLiteral("r-new"));
    const auto ids = queuedIds();
    ASSERT_EQ(ids.size(), 20U);
    EXPECT_EQ(ids.front(), "a2");
    EXPECT_EQ(ids.back(), "r-new");
}

TEST_F(DiagnosticUploadQueueTest, TotalSizeEvictsConnectionResultsOldestFirst) {
    // Four such files hold about 14 million bytes. Dropping result-1 leaves 10.5 million, still
    // too much; dropping result-2 leaves 7 million plus the new record, which fits.
    const QByteArray big = "{\"payload\":{}," + QByteArray(3'500'000, ' ') + "}";
    place(QStringLiteral("result-1-0.json"), big, 40);
    place(QStringLiteral("incident-1-0.json"), big, 35);
    place(QStringLiteral("result-2-0.json"), big, 30);
    place(QStringLiteral("result-3-0.json"), big, 20);
    enqueue(Kind::incident, QStringLiteral("new"));
    const auto names = QDir(queueFolder()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 3);
    // It is older than result-2 yet survives, because results are given up before incidents
    // whatever their age.
    EXPECT_EQ(names.at(0), QStringLiteral("incident-1-0.json"));
    // In name order this follows incident-1-0.json, since a dash sorts before the digit 7.
    EXPECT_TRUE(names.at(1).startsWith(QLatin1String("incident-17")));
    EXPECT_EQ(names.at(2), QStringLiteral("result-3-0.json"));
}

TEST_F(DiagnosticUploadQueueTest, ARecordJustUnderTheFileLimitIsKeptWhole) {
    const Json probe = record("attemptId", QStringLiteral("r"));
    clock.advance(1ms);
    // The probe has an empty pad, so base is the file size with zero padding, and base + (524,286
    // - base) gives a file of 524,286 bytes. The queue is called directly because the fixture's
    // enqueue would move the clock after the measurement.
    const auto base = envelopeSize(Kind::connectionResult, probe);
    await(queue.enqueue(Kind::connectionResult, record("attemptId", QStringLiteral("r"), 524'286 - base)));
    EXPECT_EQ(onlyPayload()["metadata"]["pad"].get<std::string>().size(), 524'286 - base);
}

TEST_F(DiagnosticUploadQueueTest, ARecordAtTheFileLimitIsShrunkToItsMinimalForm) {
    const Json probe = record("attemptId", QStringLiteral("r"));
    clock.advance(1ms);
    const auto base = envelopeSize(Kind::connectionResult, probe);
    // The padding alone brings the file to 524,287 bytes, one more than the largest size kept
    // whole above; durationMs and result then add a little more.
    Json payload = record("attemptId", QStringLiteral("r"), 524'287 - base);
    payload["durationMs"] = 12;
    payload["result"] = Json::array();
    await(queue.enqueue(Kind::connectionResult, payload));
    // The id and durationMs keep their values, absent fields appear as null, metadata is emptied,
    // and result is dropped altogether.
    EXPECT_EQ(onlyPayload().dump(),
              R"({"schemaVersion":1,"attemptId":"r","nodeId":null,"startedAt":null,"finishedAt":null,"durationMs":12,)"
              R"("appVersion":null,"appBuildNumber":null,"coreVersion":null,"platform":null,"systemVersion":null,)"
              R"("protocol":null,"stageTimings":{},"metadata":{}})");
}

TEST_F(DiagnosticUploadQueueTest, ALongLogTailKeepsItsNewestLines) {
    Json payload = record("incidentId", QStringLiteral("i"));
    payload["logTail"] = Json::array();
    // 150 lines of roughly 4,100 bytes make about 615,000 bytes, over the file limit. Each line
    // starts with its index, so the survivors can be identified.
    for (int i = 0; i < 150; ++i) {
        payload["logTail"].push_back(std::to_string(i) + std::string(4096, 'l'));
    }
    await(queue.enqueue(Kind::incident, payload));
    const Json tail = onlyPayload()["logTail"];
    ASSERT_EQ(tail.size(), 75U);
    EXPECT_TRUE(tail.front().get<std::string>().starts_with("75l"));
}

TEST_F(DiagnosticUploadQueueTest, AStackTraceIsCutOnceTheLogTailIsEmpty) {
    Json payload = record("incidentId", QStringLiteral("i"));
    payload["logTail"] = Json::array({"a", "b", "c"});
    // The trace alone exceeds the limit, so emptying the log tail cannot help. Halving 600,000
    // characters to 300,000 does, and the timeline is then left untouched.
    payload["stackTrace"] = std::string(600'000, 's');
    payload["timeline"] = Json::array({Json::object({{"stage", "x"}})});
    await(queue.enqueue(Kind::incident, payload));
    const Json kept = onlyPayload();
    EXPECT_EQ(kept["logTail"], Json::array());
    EXPECT_EQ(kept["stackTrace"].get<std::string>().size(), 300'000U);
    EXPECT_EQ(kept["timeline"].size(), 1U);
}

TEST_F(DiagnosticUploadQueueTest, RecordsSurviveARestartAndGoIncidentsFirst) {
    enqueue(Kind::connectionResult, QStringLiteral("r1"));
    enqueue(Kind::appIncident, QStringLiteral("a1"));
    enqueue(Kind::incident, QStringLiteral("i1"));
    // A second queue on the same folder stands in for a restart; it has only the files to learn
    // from.
    DiagnosticUploadQueue restarted(queueFolder(), clock);
    EXPECT_EQ(await(restarted.pendingCount()), 3);
    const auto walk = await(restarted.flush(
        [this](Kind kind, Json payload) { return accept(&uploads, kind, std::move(payload)); }, std::nullopt,
        neverStop));
    EXPECT_FALSE(walk.stoppedBy);
    ASSERT_EQ(uploads.size(), 3U);
    // r1 was queued first but is uploaded last, behind both kinds of incident. Between a1 and i1
    // the older one leads.
    EXPECT_EQ(uploads[0].payload["incidentId"], "a1");
    EXPECT_EQ(uploads[1].payload["incidentId"], "i1");
    EXPECT_EQ(uploads[2].kind, Kind::connectionResult);
    EXPECT_EQ(await(restarted.pendingCount()), 0);
}

TEST_F(DiagnosticUploadQueueTest, UnusableFilesGoAndBrokenOnesStayWithoutBlockingTheRest) {
    // The first three files parse as JSON but cannot form a record: an array, a missing payload
    // and an unknown kind. The walk deletes them without an upload.
    place(QStringLiteral("incident-1-0.json"), "[1,2]", 50);
    place(QStringLiteral("incident-2-0.json"), R"({"kind":"incident"})", 49);
    place(QStringLiteral("incident-3-0.json"), R"({"kind":"other","payload":{}})", 48);
    // This text is cut off and does not parse. Unlike the unusable files it stays on disk and is
    // still counted as pending, while the walk moves on to incident-5.
    place(QStringLiteral("incident-4-0.json"), R"({"kind":"incident","payload":)", 47);
    place(QStringLiteral("incident-5-0.json"), R"({"kind":"incident","payload":{"incidentId":"ok"}})", 46);
    const auto walk = await(flushAll());
    EXPECT_FALSE(walk.stoppedBy);
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0].payload["incidentId"], "ok");
    EXPECT_EQ(QDir(queueFolder()).entryList({QStringLiteral("*.json")}, QDir::Files),
              QStringList{QStringLiteral("incident-4-0.json")});
    EXPECT_EQ(await(queue.pendingCount()), 1);
}

// A damaged file nested far deeper than any record goes without an upload; reading it must not
// exhaust the worker's stack.
TEST_F(DiagnosticUploadQueueTest, ADeeplyNestedFileIsDroppedWithoutAnUpload) {
    constexpr int kDepth = 200'000;
    // The brackets balance, so the file is well-formed JSON and differs from the truncated file
    // that stays queued: its depth alone gets it removed.
    const QByteArray nested = QByteArray(kDepth, '[') + QByteArray(kDepth, ']');
    place(QStringLiteral("incident-1-0.json"), R"({"kind":"incident","payload":{"incidentId":"deep","x":)" + nested + "}}",
          10);
    enqueue(Kind::incident, QStringLiteral("fine"));
    const auto walk = await(flushAll());
    EXPECT_FALSE(walk.stoppedBy);
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0].payload["incidentId"], "fine");
    EXPECT_EQ(await(queue.pendingCount()), 0);
}

TEST_F(DiagnosticUploadQueueTest, AKindSetLeavesOtherKindsQueued) {
    enqueue(Kind::connectionResult, QStringLiteral("r1"));
    enqueue(Kind::incident, QStringLiteral("i1"));
    enqueue(Kind::appIncident, QStringLiteral("a1"));
    await(flushAll(DiagnosticKindSet{Kind::appIncident}));
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0].kind, Kind::appIncident);
    EXPECT_EQ(queuedIds(), (std::vector<std::string>{"r1", "i1"}));
}

TEST_F(DiagnosticUploadQueueTest, TheStopRuleDecidesWhetherTheWalkGoesOn) {
    for (const bool stops : {true, false}) {
        uploads.clear();
        enqueue(Kind::incident, QStringLiteral("i1"));
        enqueue(Kind::incident, QStringLiteral("i2"));
        // Both records are refused. When the rule says stop, the walk ends after i1 and reports
        // the failure in stoppedBy; otherwise it also tries i2 and stoppedBy stays empty.
        const auto walk = await(queue.flush(
            [this](Kind kind, Json payload) { return refuse(&uploads, kind, std::move(payload), 400); },
            std::nullopt, stops ? alwaysStop : neverStop));
        EXPECT_EQ(uploads.size(), stops ? 1U : 2U) << stops;
        EXPECT_EQ(static_cast<bool>(walk.stoppedBy), stops);
        EXPECT_EQ(await(queue.pendingCount()), 2) << "failed uploads stay queued";
        // Failed records remain on disk, so the folder is cleared to let the second pass start
        // with its own two records only.
        QDir(queueFolder()).removeRecursively();
    }
}

TEST_F(DiagnosticUploadQueueTest, KindsByFileName) {
    place(QStringLiteral("result-1-0.json"), "{}", 3);
    // An unrecognized prefix counts as a connection result, which is why that kind totals 2.
    place(QStringLiteral("other-1-0.json"), "{}", 2);
    // The extension matches regardless of case, and the longer prefix is not mistaken for a plain
    // incident. The .tmp file below is not counted at all.
    place(QStringLiteral("app-incident-1-0.JSON"), "{}", 1);
    place(QStringLiteral("incident-1-0.json.tmp"), "{}", 1);
    EXPECT_EQ(await(queue.pendingCount(DiagnosticKindSet{Kind::connectionResult})), 2);
    EXPECT_EQ(await(queue.pendingCount(DiagnosticKindSet{Kind::appIncident})), 1);
    EXPECT_EQ(await(queue.pendingCount(DiagnosticKindSet{Kind::incident})), 0);
}

TEST_F(DiagnosticUploadQueueTest, QueueingDoesNotWaitForAWalkInProgress) {
    enqueue(Kind::incident, QStringLiteral("i1"));
    async::Promise<void> release;
    auto walk = queue.flush(
        [this, future = release.future()](Kind kind, Json payload) {
            return acceptAfter(future, &uploads, kind, std::move(payload));
        },
        std::nullopt, neverStop);
    ASSERT_TRUE(spinUntil([this] { return QDir(queueFolder()).exists(); }));
    enqueue(Kind::appIncident, QStringLiteral("a1")); // completes while the upload is held
    EXPECT_TRUE(uploads.empty());
    release.complete();
    // The walk finishes with i1 alone; a1 arrived after it had begun and stays queued for a later
    // one.
    await(std::move(walk));
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(queuedIds(), std::vector<std::string>{"a1"});
}

// The queue's owner may go while a write or a walk is under way: the operation finishes on its
// own and its caller still gets the outcome.
TEST_F(DiagnosticUploadQueueTest, AWriteUnderWayOutlivesItsQueue) {
    auto doomed = std::make_unique<DiagnosticUploadQueue>(queueFolder(), clock);
    auto writing = doomed->enqueue(Kind::incident, record("incidentId", QStringLiteral("kept")));
    // The queue is destroyed before its task is awaited, so the write may rely only on state it
    // holds itself, not on the queue object.
    doomed.reset();
    await(std::move(writing));
    EXPECT_EQ(queuedIds(), std::vector<std::string>{"kept"});
}

TEST_F(DiagnosticUploadQueueTest, AWalkUnderWayOutlivesItsQueue) {
    enqueue(Kind::incident, QStringLiteral("i1"));
    enqueue(Kind::incident, QStringLiteral("i2"));
    auto doomed = std::make_unique<DiagnosticUploadQueue>(queueFolder(), clock);
    async::Promise<void> release;
    int started = 0;
    auto walk = doomed->flush(
        [this, &started, future = release.future()](Kind kind, Json payload) {
            ++started;
            return acceptAfter(future, &uploads, kind, std::move(payload));
        },
        std::nullopt, neverStop);
    // Waiting for the first upload to start ensures that the walk is in the middle of i1 when the
    // queue goes. Reading and uploading i2, and deleting both files, then happen without the queue
    // object.
    ASSERT_TRUE(spinUntil([&started] { return started == 1; }));
    doomed.reset();
    release.complete();
    EXPECT_FALSE(await(std::move(walk)).stoppedBy);
    EXPECT_EQ(uploads.size(), 2U);
    EXPECT_TRUE(queuedIds().empty());
}

TEST_F(DiagnosticUploadQueueTest, AnUnwritableFolderCostsTheRecordOnly) {
    // A regular file where the parent folder should be makes it impossible to create the queue
    // folder beneath it.
    QFile blocker(QDir(root.path()).filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DiagnosticUploadQueue blocked(QDir(blocker.fileName()).filePath(QStringLiteral("queue")), clock);
    // The await returns normally: a failed write loses the record but raises no exception for the
    // caller. Counting and walking the nonexistent folder then behave as for an empty queue.
    await(blocked.enqueue(Kind::incident, record("incidentId", QStringLiteral("lost"))));
    EXPECT_EQ(await(blocked.pendingCount()), 0);
    EXPECT_FALSE(await(blocked.flush([this](Kind kind, Json payload) { return accept(&uploads, kind, std::move(payload)); },
                                     std::nullopt, neverStop))
                     .stoppedBy);
    EXPECT_TRUE(uploads.empty());
}

} // namespace
} // namespace tarvo::diagnostics
