#pragma once

#include "base/async/future.hpp"
#include "base/http/http_client.hpp"

#include <QByteArray>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::testing {

// One scripted exchange: a failure while opening, an answer that never comes (until the client is
// closed), or a reply head followed by body chunks and optionally a failure instead of the end.
// A held reply comes only once its release has been given.
struct ScriptedReply {
    int status = 200;
    std::vector<QByteArray> chunks;
    std::optional<http::HttpException> openFailure;
    std::optional<http::HttpException> bodyFailure; // raised after the chunks
    bool stall = false;
    std::optional<async::Future<void>> release;

    [[nodiscard]] static ScriptedReply json(int status, QByteArray body) {
        return ScriptedReply{status, {std::move(body)}, std::nullopt, std::nullopt, false, std::nullopt};
    }
    [[nodiscard]] static ScriptedReply failingOpen(http::HttpException failure) {
        ScriptedReply reply;
        reply.openFailure = std::move(failure);
        return reply;
    }
    [[nodiscard]] ScriptedReply heldUntil(async::Future<void> released) && {
        release = std::move(released);
        return std::move(*this);
    }
    [[nodiscard]] static ScriptedReply stalled() {
        ScriptedReply reply;
        reply.stall = true;
        return reply;
    }
};

// The HTTP seam of code that talks to a server: every client it creates answers the next scripted
// reply in turn and records what it was asked. An exchange without a scripted reply fails.
class ScriptedTransport final : public http::HttpClientFactory {
public:
    struct Log {
        std::deque<ScriptedReply> replies;
        std::vector<http::HttpRequest> requests;
        int clientsCreated = 0;
        int clientsClosed = 0;
        int streamsDroppedEarly = 0; // replies whose body was not read to its end
        bool unscriptedFails = false; // a request beyond the script fails without failing the test
    };

    void add(ScriptedReply reply) { _log->replies.push_back(std::move(reply)); }
    // Requests beyond the script fail as a refused connection, as on a network without the server.
    void failUnscripted() { _log->unscriptedFails = true; }
    // Drops the replies nobody asked for.
    void clearReplies() { _log->replies.clear(); }
    [[nodiscard]] const Log &log() const { return *_log; }
    [[nodiscard]] const http::HttpRequest &lastRequest() const { return _log->requests.back(); }

    [[nodiscard]] std::unique_ptr<http::HttpClient> create() override;

private:
    std::shared_ptr<Log> _log = std::make_shared<Log>();
};

} // namespace tarvo::testing
