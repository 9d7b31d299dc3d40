// Cost of reading a control-server reply with the JSON readers, and of writing it back.
#include "base/json/json_readers.hpp"
#include "base/json/json_writer.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using tarvo::json::Json;

// A node list like the control server's, with `count` entries and a few skipped non-objects.
std::string nodeListReply(int count) {
    // Every tenth index, starting with 0, is followed by a plain string, so a count of 10 gives 11
    // array elements and 1000 gives 1100.
    Json nodes = Json::array();
    for (int i = 0; i < count; ++i) {
        nodes.push_back(Json{{"id", "node-" + std::to_string(i)},
                             {"name", "Узел " + std::to_string(i)},
                             {"protocol", "vless"},
                             {"countryCode", "de"},
                             {"config", "vless://00000000-0000-0000-0000-000000000000@example.org:443?security=reality"}});
        if (i % 10 == 0) {
            nodes.push_back("skipped");
        }
    }
    return tarvo::json::writeCompact(Json{{"allowed", true},
                                          {"leaseId", "lease-1"},
                                          {"expiresAt", "2026-05-01T12:00:00.000Z"},
                                          {"graceEndsAt", "2026-05-01T12:10:00.000Z"},
                                          {"nodes", nodes}});
}

// The reply text is built once, before the loop. Each iteration then pays for a full parse and for
// the field reads on top of it, so the result is the cost of handling one whole reply, not of the
// readers alone.
void BM_ReadNodeList(benchmark::State &state) {
    const std::string text = nodeListReply(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const Json reply = tarvo::json::parse(text);
        auto expires = tarvo::json::lenientDate(reply, "expiresAt");
        benchmark::DoNotOptimize(expires);
        // The list holds pointers, so `reply` stays a named value for the whole walk.
        for (const Json *node : tarvo::json::objectList(reply, "nodes")) {
            auto id = tarvo::json::requireText(*node, "id");
            auto name = tarvo::json::requireText(*node, "name");
            auto country = tarvo::json::textIf(*node, "countryCode");
            auto config = tarvo::json::requireText(*node, "config");
            benchmark::DoNotOptimize(id);
            benchmark::DoNotOptimize(name);
            benchmark::DoNotOptimize(country);
            benchmark::DoNotOptimize(config);
        }
    }
    // Total bytes are the iterations times the size of one reply in bytes, not characters. The
    // library divides them by the elapsed time to report a rate, which makes the two reply sizes
    // comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadNodeList)->Arg(10)->Arg(1000);

// One object with `count` keys: parsing takes time close to linear in the text however wide an
// object is (the library's own builder is quadratic here: 150000 keys took half a minute).
void BM_ParseWideObject(benchmark::State &state) {
    Json object = Json::object();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        // The index makes each key unique, so the object really has `range(0)` members; a repeated
        // key would overwrite its value and narrow it.
        object["key-" + std::to_string(i)] = i;
    }
    const std::string text = tarvo::json::writeCompact(object);
    for (auto _ : state) {
        auto parsed = tarvo::json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
// The second width is a hundred times the first. With linear parsing the reported bytes per second
// stay about level between the two, while quadratic parsing would make that rate fall roughly a
// hundredfold.
BENCHMARK(BM_ParseWideObject)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Parsing happens once, outside the loop, so only the writing is timed.
void BM_WriteCompact(benchmark::State &state) {
    const Json reply = tarvo::json::parse(nodeListReply(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        auto text = tarvo::json::writeCompact(reply);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteCompact)->Arg(10)->Arg(1000);

void BM_StrictInteger(benchmark::State &state) {
    // The values cover zero, a negative, the largest signed 64-bit integer, a fraction, a number
    // far beyond that range and a string. One iteration reads all six, so the reported time is for
    // six calls.
    const Json values = tarvo::json::parse(R"([0, -17, 9223372036854775807, 1.5, 1e300, "5"])");
    for (auto _ : state) {
        for (const auto &value : values) {
            auto integer = tarvo::json::strictInteger(value);
            benchmark::DoNotOptimize(integer);
        }
    }
}
BENCHMARK(BM_StrictInteger);

} // namespace

BENCHMARK_MAIN();
