/*
 * Keeps diagnostic records on disk, one JSON file per record, until an upload takes them. A record
 * passed to `enqueue` is shrunk to the file size limit, wrapped in an envelope and written on a
 * worker, after which older files are removed if the folder exceeds its limits. `flush` lists the
 * folder, loads each wanted file, hands its payload to the caller's upload function and deletes
 * the file once that has completed. The folder itself is the only list of pending records, so
 * listing, counting and evicting all start from a fresh scan by `_entries`. Writing and counting
 * go through `_writes`, while uploading goes through `_walks`.
 */
#include "services/diagnostics/diagnostic_upload_queue.hpp"

#include "services/diagnostics/diagnostic_io.hpp"
#include "base/json/json_writer.hpp"
#include "base/time/iso8601.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace tarvo::diagnostics {
namespace {

using json::Json;

constexpr qsizetype kMinimalTextLimit = 4096;

// Each kind's name in queue files and the prefix of its file names.
struct KindNaming {
    DiagnosticRecordKind kind;
    const char *name;
    const char *filePrefix;
};

// The second column is written into envelopes and matched again on loading, so changing it makes
// files already queued unrecognisable. `kindByName` spells the file prefixes out itself and must
// change together with the third column.
constexpr std::array<KindNaming, 3> kKindNamings = {{
    {DiagnosticRecordKind::incident, "incident", "incident"},
    {DiagnosticRecordKind::appIncident, "app_incident", "app-incident"},
    {DiagnosticRecordKind::connectionResult, "connection_result", "result"},
}};

// The search result is dereferenced directly, so a kind needs its row in the table before it is
// used here.
const KindNaming &namingOf(DiagnosticRecordKind kind) {
    return *std::find_if(kKindNamings.begin(), kKindNamings.end(),
                         [kind](const KindNaming &naming) { return naming.kind == kind; });
}

QString filePrefix(DiagnosticRecordKind kind) { return QString::fromLatin1(namingOf(kind).filePrefix); }

// Judges by the name alone, so a listing need not open files. A `.json` name with neither incident
// prefix counts as a connection result, which also makes it one of the first to be evicted.
DiagnosticRecordKind kindByName(const QString &fileName) {
    if (fileName.startsWith(QLatin1String("incident-"))) {
        return DiagnosticRecordKind::incident;
    }
    if (fileName.startsWith(QLatin1String("app-incident-"))) {
        return DiagnosticRecordKind::appIncident;
    }
    return DiagnosticRecordKind::connectionResult;
}

// Reverse of `recordKindName`. An unknown name gives none, and `loadRecord` then treats the file
// as unusable.
std::optional<DiagnosticRecordKind> kindFromText(const std::string &text) {
    for (const KindNaming &naming : kKindNamings) {
        if (text == naming.name) {
            return naming.kind;
        }
    }
    return std::nullopt;
}

bool isIncidentKind(DiagnosticRecordKind kind) { return kind != DiagnosticRecordKind::connectionResult; }

struct _QueueEntry {
    QString path;
    // Taken from the file name; the upload itself uses the kind stored in the envelope.
    DiagnosticRecordKind kind;
    qint64 size;
    qint64 modifiedMs;
    // Time and counter from the file name: they order files written within one tick of the
    // file system's clock.
    qint64 nameMicros;
    qint64 nameCounter;
};

// The folder's queue files, oldest first; a missing folder gives an empty list. Eviction and
// upload both rely on this order.
std::vector<_QueueEntry> _entries(const QString &folder) {
    std::vector<_QueueEntry> entries;
    const QDir dir(folder);
    if (!dir.exists()) {
        return entries;
    }
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System)) {
        if (!info.isFile() || !info.filePath().toLower().endsWith(QLatin1String(".json"))) {
            continue;
        }
        const QDateTime modified = info.lastModified();
        // Without a valid time the file has no place in the order, so it is neither uploaded nor
        // counted towards the limits.
        if (!modified.isValid()) {
            continue;
        }
        // The last two dash-separated parts are time and counter, however many dashes the prefix
        // has: `app-incident-1700-3` gives 1700 and 3. Parts that are not numbers become 0.
        const QStringList parts = info.completeBaseName().split(u'-');
        const qint64 counter = parts.size() >= 2 ? parts.at(parts.size() - 1).toLongLong() : 0;
        const qint64 micros = parts.size() >= 2 ? parts.at(parts.size() - 2).toLongLong() : 0;
        entries.push_back({info.filePath(), kindByName(info.fileName()), info.size(),
                           modified.toMSecsSinceEpoch(), micros, counter});
    }
    // The counter is compared as a number, so 9 comes before 10, which a comparison of names would
    // reverse. The path comes last to settle remaining ties the same way on each scan.
    std::sort(entries.begin(), entries.end(), [](const _QueueEntry &a, const _QueueEntry &b) {
        return std::tie(a.modifiedMs, a.nameMicros, a.nameCounter, a.path) <
               std::tie(b.modifiedMs, b.nameMicros, b.nameCounter, b.path);
    });
    return entries;
}

// A failed encoding gives none, which `_fits` counts as not fitting. `_boundPayload` then goes on
// shrinking, which may drop the member that could not be encoded.
std::optional<std::string> encodedEnvelope(DiagnosticRecordKind kind, const std::string &createdAt,
                                           const Json &payload) {
    Json envelope = Json::object();
    envelope["schemaVersion"] = kSchemaVersion;
    envelope["kind"] = recordKindName(kind).toStdString();
    envelope["createdAt"] = createdAt;
    envelope["payload"] = payload;
    try {
        return json::writeCompact(envelope);
    } catch (...) {
        return std::nullopt;
    }
}

// Measures the whole encoded envelope in bytes, not just the payload, and the limit itself is
// already too large. `writeRecord` repeats the same strict comparison before writing.
bool _fits(DiagnosticRecordKind kind, const std::string &createdAt, const Json &payload) {
    const auto encoded = encodedEnvelope(kind, createdAt, payload);
    return encoded && static_cast<qint64>(encoded->size()) < DiagnosticUploadQueue::kFileSizeLimit;
}

std::string textPrefix(const std::string &utf8, qsizetype units) {
    return DiagnosticSanitizer::prefix(QString::fromStdString(utf8), units).toStdString();
}

// Drops the first half of the list's entries (rounding up) until the payload fits or the list is
// empty. Works for lists and objects alike.
template <typename Fits>
void halveFromFront(Json &member, const Fits &fits) {
    while (!member.empty() && !fits()) {
        // Rounding up drops at least one entry per round, so the loop ends even with a single
        // entry left. Each check encodes the whole envelope again, and halving keeps those few:
        // 300 lines shrink to 150, 75, 37, 18, 9, 4, 2, 1 and 0 in nine rounds.
        const std::size_t drop = (member.size() + 1) / 2;
        Json kept = member.is_array() ? Json::array() : Json::object();
        std::size_t index = 0;
        for (auto it = member.begin(); it != member.end(); ++it, ++index) {
            if (index < drop) {
                continue;
            }
            if (member.is_array()) {
                kept.push_back(*it);
            } else {
                kept[it.key()] = *it;
            }
        }
        member = std::move(kept);
    }
}

// Keeps the start of the text and halves its length until the payload fits or the text is empty.
// The member must hold a string, since `get_ref` throws for other types. A length of 5 goes to 2,
// 1 and 0, or lower where a surrogate pair would be split.
template <typename Fits>
void halveText(Json &member, const Fits &fits) {
    while (!member.get_ref<const std::string &>().empty() && !fits()) {
        const QString text = QString::fromStdString(member.get<std::string>());
        member = DiagnosticSanitizer::prefix(text, text.size() / 2).toStdString();
    }
}

// Reduces the payload to a fixed set of short fields per kind, with the collections emptied. A
// missing or null field is written as null, while a listed field that holds an array or object is
// left out.
Json minimalPayload(DiagnosticRecordKind kind, const Json &payload) {
    static const std::vector<const char *> incidentKeys = {"schemaVersion", "incidentId", "attemptId",
                                                           "nodeId",        "severity",   "failureStage",
                                                           "errorCode",     "message",    "occurredAt"};
    static const std::vector<const char *> appKeys = {"schemaVersion", "incidentId", "severity",     "errorCode",
                                                      "message",       "occurredAt", "appVersion",   "appBuildNumber",
                                                      "platform",      "systemVersion"};
    static const std::vector<const char *> resultKeys = {
        "schemaVersion",  "attemptId",   "nodeId",   "result",        "startedAt", "finishedAt", "durationMs",
        "appVersion",     "appBuildNumber", "coreVersion", "platform", "systemVersion", "protocol"};
    const auto &keys = kind == DiagnosticRecordKind::incident      ? incidentKeys
                       : kind == DiagnosticRecordKind::appIncident ? appKeys
                                                                   : resultKeys;
    Json minimal = Json::object();
    for (const char *key : keys) {
        const auto found = payload.find(key);
        if (found == payload.end() || found->is_null()) {
            minimal[key] = nullptr;
        } else if (found->is_string()) {
            // The limit counts UTF-16 units, and one unit can take several bytes once encoded and
            // escaped. The minimal form can therefore still be too large, which is why
            // `_boundPayload` checks it again.
            minimal[key] = textPrefix(found->get<std::string>(), kMinimalTextLimit);
        } else if (found->is_number() || found->is_boolean()) {
            minimal[key] = *found;
        }
    }
    switch (kind) {
    case DiagnosticRecordKind::incident:
        minimal["timeline"] = Json::array();
        minimal["logTail"] = Json::array();
        break;
    case DiagnosticRecordKind::appIncident:
        minimal["logTail"] = Json::array();
        break;
    case DiagnosticRecordKind::connectionResult:
        minimal["stageTimings"] = Json::object();
        break;
    }
    minimal["metadata"] = Json::object();
    return minimal;
}

// The payload, shrunk in stages until its envelope fits; none when even the minimal form is too
// large.
std::optional<Json> _boundPayload(DiagnosticRecordKind kind, const std::string &createdAt, Json payload) {
    // Captures `payload` by reference, so each call measures its current state while the stages
    // below change it in place.
    const auto fits = [&] { return _fits(kind, createdAt, payload); };
    if (fits()) {
        return payload;
    }
    // Connection results skip the stages and go straight to the minimal form.
    if (isIncidentKind(kind) && payload.is_object()) {
        // Each stage shrinks one member, older content first, and stops as soon as it fits.
        const auto member = [&payload](const char *key) {
            const auto found = payload.find(key);
            return found == payload.end() ? nullptr : &*found;
        };
        if (Json *lines = member("logTail"); lines && lines->is_array()) {
            halveFromFront(*lines, fits);
        }
        if (Json *trace = member("stackTrace"); trace && trace->is_string()) {
            halveText(*trace, fits);
        }
        if (Json *timeline = member("timeline"); timeline && timeline->is_array()) {
            halveFromFront(*timeline, fits);
        }
        if (Json *entries = member("metadata"); entries && entries->is_object()) {
            halveFromFront(*entries, fits);
        }
        if (fits()) {
            return payload;
        }
    }
    Json minimal = minimalPayload(kind, payload);
    if (_fits(kind, createdAt, minimal)) {
        return minimal;
    }
    return std::nullopt;
}

// Ignores case, so two spellings of one path on a case-insensitive file system still protect the
// kept file.
bool samePath(const QString &a, const QString &b) {
    return QFileInfo(a).absoluteFilePath().compare(QFileInfo(b).absoluteFilePath(), Qt::CaseInsensitive) == 0;
}

// Removes files until both the count and the total size are within limits, sparing the file at
// `keptPath` even if the folder then stays over.
void _enforceLimits(const QString &folder, const QString &keptPath) {
    const auto entries = _entries(folder);
    std::size_t remainingCount = entries.size();
    qint64 remainingBytes = 0;
    for (const auto &entry : entries) {
        remainingBytes += entry.size;
    }
    const auto over = [&] {
        return remainingCount > static_cast<std::size_t>(DiagnosticUploadQueue::kMaxFiles) ||
               remainingBytes > DiagnosticUploadQueue::kMaxTotalBytes;
    };
    std::vector<bool> selected(entries.size(), false);
    // Connection results go first, oldest first; incidents follow only if that was not enough.
    // With an incident, a result and a newer incident queued and one file too many, the result
    // goes although the first incident is older.
    for (const bool resultsOnly : {true, false}) {
        for (std::size_t i = 0; i < entries.size() && over(); ++i) {
            const auto &entry = entries[i];
            if (selected[i] || (resultsOnly && entry.kind != DiagnosticRecordKind::connectionResult) ||
                samePath(entry.path, keptPath)) {
                continue;
            }
            selected[i] = true;
            --remainingCount;
            remainingBytes -= entry.size;
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (selected[i]) {
            QFile::remove(entries[i].path);
        }
    }
}

// Writes one envelope as a new file and enforces the limits; returns the next file counter.
int writeRecord(const QString &folder, DiagnosticRecordKind kind, Instant createdAt, Json payload, int counter) {
    if (!QDir().mkpath(folder)) {
        return counter;
    }
    const std::string created = formatIso8601Utc(createdAt);
    const auto bounded = _boundPayload(kind, created, std::move(payload));
    if (!bounded) {
        return counter;
    }
    const auto encoded = encodedEnvelope(kind, created, *bounded);
    // Eviction spares the new file, so a record larger than the total allowance could not be
    // brought within it and is refused here.
    if (!encoded || encoded->empty() || static_cast<qint64>(encoded->size()) > DiagnosticUploadQueue::kMaxTotalBytes ||
        static_cast<qint64>(encoded->size()) >= DiagnosticUploadQueue::kFileSizeLimit) {
        return counter;
    }
    const QDir dir(folder);
    const QString stem = filePrefix(kind) + u'-' + QString::number(createdAt.microseconds()) + u'-';
    QString path;
    // Skips names already taken, so an existing record is not overwritten. With counter 4 and a
    // file ending in `-4` present, the record gets `-5` and 6 is returned. The counter advances
    // even if the write below fails.
    do {
        path = dir.filePath(stem + QString::number(counter++) + QStringLiteral(".json"));
    } while (QFileInfo::exists(path));
    // The content goes to a temporary file that takes the final name only on `commit`, so a scan
    // does not pick up a half-written record. Without a commit the temporary file is discarded.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(encoded->data(), static_cast<qint64>(encoded->size())) != static_cast<qint64>(encoded->size()) ||
        !file.commit()) {
        return counter;
    }
    _enforceLimits(folder, path);
    return counter;
}

// A queued file read back for upload: its kind and bounded payload, or none when the file is
// unusable and goes. An unreadable file or broken JSON throws.
struct LoadedRecord {
    std::optional<DiagnosticRecordKind> kind;
    Json payload;
};

// Records nest a few levels deep. A file nested far deeper is damaged, and copying or encoding
// its JSON would recurse once per level until the worker's stack runs out.
constexpr int kMaxRecordDepth = 32;

// The file's JSON, or none when it nests deeper than any record. Broken JSON throws.
std::optional<Json> parseQueued(const QByteArray &bytes) {
    // Stays set once a depth of 33 is seen, so everything parsed afterwards is refused too. What
    // remains is only a fragment, hence none is returned instead of it.
    bool tooDeep = false;
    const auto shallow = [&tooDeep](int depth, Json::parse_event_t, Json &) {
        tooDeep = tooDeep || depth > kMaxRecordDepth;
        return !tooDeep; // drops the deep parts instead of building them
    };
    Json content = Json::parse(bytes.begin(), bytes.end(), shallow);
    if (tooDeep) {
        return std::nullopt;
    }
    return content;
}

// The two kinds of failure matter to `_flushNow`: an exception leaves the file in place and
// consults the stop rule, while an empty record makes it delete the file without uploading.
LoadedRecord loadRecord(const QString &path, Instant now) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("queued diagnostic record unreadable: " + path.toStdString());
    }
    const std::optional<Json> parsed = parseQueued(file.readAll());
    if (!parsed) {
        return {};
    }
    const Json &content = *parsed;
    if (!content.is_object() || !content.contains("payload") || !content["payload"].is_object()) {
        return {};
    }
    const auto kindField = content.find("kind");
    const auto kind = kindField != content.end() && kindField->is_string()
                          ? kindFromText(kindField->get<std::string>())
                          : std::nullopt;
    if (!kind) {
        return {};
    }
    // Needed only to measure the envelope, since the upload receives the payload alone; the
    // current time stands in when the field is missing.
    const auto createdField = content.find("createdAt");
    const std::string createdAt = createdField != content.end() && createdField->is_string()
                                      ? createdField->get<std::string>()
                                      : formatIso8601Utc(now);
    auto bounded = _boundPayload(*kind, createdAt, content["payload"]);
    if (!bounded) {
        return {};
    }
    return {kind, std::move(*bounded)};
}

// Failure to delete is ignored and does not end the walk; a file that remains is listed again by
// the next one.
QCoro::Task<void> removeQuietly(QString path) {
    try {
        auto removing = io::onWorker([path] { QFile::remove(path); });
        co_await removing;
    } catch (...) {
    }
}

// No set means every kind is wanted, whereas an empty set matches none.
bool inSet(const std::optional<DiagnosticKindSet> &kinds, DiagnosticRecordKind kind) {
    return !kinds || kinds->contains(kind);
}

} // namespace

QString recordKindName(DiagnosticRecordKind kind) { return QString::fromLatin1(namingOf(kind).name); }

DiagnosticUploadQueue::DiagnosticUploadQueue(QString folder, Clock &clock)
    : _folder(std::move(folder)), _clock(clock) {}

// The record is converted to JSON before this returns, so the task does not depend on the caller's
// reference.
QCoro::Task<void> DiagnosticUploadQueue::enqueueIncident(const DiagnosticIncident &incident) {
    return enqueue(DiagnosticRecordKind::incident, incident.toJson());
}

QCoro::Task<void> DiagnosticUploadQueue::enqueueAppIncident(const AppIncident &incident) {
    return enqueue(DiagnosticRecordKind::appIncident, incident.toJson());
}

QCoro::Task<void> DiagnosticUploadQueue::enqueueConnectionResult(const ConnectionDiagnosticResult &result) {
    return enqueue(DiagnosticRecordKind::connectionResult, result.toJson());
}

QCoro::Task<void> DiagnosticUploadQueue::enqueue(DiagnosticRecordKind kind, json::Json payload) {
    // The creation time is read when this lambda runs, not when `enqueue` is called. `_enqueueNow`
    // takes its arguments by value, so its coroutine frame owns them and needs neither the lambda
    // nor its captures afterwards.
    return _writes.enqueue([this, kind, payload = std::move(payload)] {
        return _enqueueNow(_folder, _clock.now(), _fileCounter, kind, payload);
    });
}

// The counter is read before the worker starts and stored after it finishes, so runs must not
// overlap, or two would start from the same number. The shared pointer keeps it alive while the
// task is suspended.
QCoro::Task<void> DiagnosticUploadQueue::_enqueueNow(QString folder, Instant createdAt,
                                                     std::shared_ptr<int> fileCounter, DiagnosticRecordKind kind,
                                                     json::Json payload) {
    try {
        auto writing = io::onWorker(
            [folder, kind, createdAt, payload = std::move(payload), counter = *fileCounter]() mutable {
                return writeRecord(folder, kind, createdAt, std::move(payload), counter);
            });
        *fileCounter = co_await writing;
    } catch (...) {
        // Given up: diagnostics never fail the work they record.
    }
}

QCoro::Task<QueueWalkResult> DiagnosticUploadQueue::flush(Upload upload, std::optional<DiagnosticKindSet> kinds,
                                                          StopRule stop) {
    return _walks.enqueue([this, upload = std::move(upload), kinds = std::move(kinds), stop = std::move(stop)] {
        return _flushNow(_folder, _clock, upload, kinds, stop);
    });
}

// Walks over one listing, so records queued later wait for the next call. A failed listing returns
// a result without `stoppedBy`. `clock` is held by reference and must outlive the task.
QCoro::Task<QueueWalkResult> DiagnosticUploadQueue::_flushNow(QString folder, Clock &clock, Upload upload,
                                                              std::optional<DiagnosticKindSet> kinds, StopRule stop) {
    QueueWalkResult result;
    std::vector<_QueueEntry> entries;
    try {
        auto listing = io::onWorker([folder] { return _entries(folder); });
        entries = co_await listing;
    } catch (...) {
        co_return result;
    }
    // Incidents go before connection results, each group still oldest first: a result, an incident
    // and an app incident, in order of age, are visited as incident, app incident, result.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const _QueueEntry &entry) { return isIncidentKind(entry.kind); });
    for (const auto &entry : entries) {
        if (!inSet(kinds, entry.kind)) {
            continue;
        }
        try {
            auto loading = io::onWorker([path = entry.path, now = clock.now()] { return loadRecord(path, now); });
            LoadedRecord record = co_await loading;
            // A record without a kind is unusable: it skips the upload and is deleted below.
            if (record.kind) {
                auto uploading = upload(*record.kind, std::move(record.payload));
                co_await uploading;
            }
            // Reached only when the upload completed without an exception, so a record that failed
            // to upload keeps its file for a later walk.
            auto removing = removeQuietly(entry.path);
            co_await removing;
        } catch (...) {
            const auto error = std::current_exception();
            // Starts as true so that a stop rule which itself throws ends the walk. `stoppedBy`
            // then holds the original error, not the one from the rule.
            bool ends = true;
            try {
                ends = stop(error);
            } catch (...) {
            }
            if (ends) {
                result.stoppedBy = error;
                break;
            }
        }
    }
    co_return result;
}

// Counts by file name, without loading, so files that `flush` would discard as unusable are
// included.
QCoro::Task<int> DiagnosticUploadQueue::pendingCount(std::optional<DiagnosticKindSet> kinds) {
    return _writes.enqueue([folder = _folder, kinds = std::move(kinds)]() -> QCoro::Task<int> {
        return io::onWorker([folder, kinds] {
            int count = 0;
            for (const auto &entry : _entries(folder)) {
                count += inSet(kinds, entry.kind) ? 1 : 0;
            }
            return count;
        });
    });
}

} // namespace tarvo::diagnostics
