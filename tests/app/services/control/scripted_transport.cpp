/*
 * Plays back scripted HTTP exchanges without a network. The factory, its clients and their streams
 * share one `Log`: `open` records the request and takes the front reply, which then fails, stalls
 * or becomes a stream, and streams and clients count their early drops and closes there. The log
 * is held by shared pointer, so it can be read after a client or stream is gone.
 */
#include "scripted_transport.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tarvo::testing {
namespace {

class ScriptedStream final : public http::HttpResponseStream {
public:
    ScriptedStream(std::shared_ptr<ScriptedTransport::Log> log, ScriptedReply reply)
        : _log(std::move(log)), _reply(std::move(reply)) {
        _head.status = _reply.status;
    }
    // Only a delivered end marks the stream as ended. Reading the last chunk without asking for
    // the next one counts as dropped early, and so does a body failure.
    ~ScriptedStream() override {
        if (!_ended) {
            ++_log->streamsDroppedEarly;
        }
    }

    [[nodiscard]] const http::HttpResponseHead &head() const override { return _head; }

    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> nextChunk() override {
        if (_next < _reply.chunks.size()) {
            co_return _reply.chunks[_next++];
        }
        // The failure takes the place of the end and is thrown again on a repeated call, since
        // `_next` stays past the chunks.
        if (_reply.bodyFailure) {
            throw *_reply.bodyFailure;
        }
        _ended = true;
        co_return std::nullopt;
    }

private:
    std::shared_ptr<ScriptedTransport::Log> _log;
    ScriptedReply _reply;
    http::HttpResponseHead _head;
    std::size_t _next = 0;
    bool _ended = false;
};

class ScriptedClient final : public http::HttpClient {
public:
    explicit ScriptedClient(std::shared_ptr<ScriptedTransport::Log> log) : _log(std::move(log)) {}

    [[nodiscard]] QCoro::Task<std::unique_ptr<http::HttpResponseStream>>
    open(http::HttpRequest request, std::optional<async::CancellationToken>) override {
        // Recorded before a reply is looked up, so requests beyond the script appear in the log
        // too.
        _log->requests.push_back(request);
        if (_log->replies.empty() && _log->unscriptedFails) {
            throw http::HttpException(http::HttpFailureKind::connectionRefused, QStringLiteral("no server"));
        }
        if (_log->replies.empty()) {
            ADD_FAILURE() << "no scripted reply for " << request.url.toString().toStdString();
            throw http::HttpException(http::HttpFailureKind::other, QStringLiteral("no scripted reply"));
        }
        // The reply leaves the queue before the first suspension, so overlapping requests get
        // different replies in the order they were opened, even if the first one is held.
        ScriptedReply reply = std::move(_log->replies.front());
        _log->replies.pop_front();
        if (reply.release) {
            co_await *reply.release;
        }
        // Checked after the release, so a held reply can still stall or fail. Only `close` ends a
        // stall.
        if (reply.stall) {
            co_await _closed.future();
            throw http::HttpException(http::HttpFailureKind::cancelled, QStringLiteral("the client was closed"));
        }
        if (reply.openFailure) {
            throw *reply.openFailure;
        }
        co_return std::make_unique<ScriptedStream>(_log, std::move(reply));
    }

    void close() override {
        // A repeated close neither counts twice nor completes the promise again.
        if (!_closed.isSettled()) {
            ++_log->clientsClosed;
            _closed.complete();
        }
    }

private:
    std::shared_ptr<ScriptedTransport::Log> _log;
    async::Promise<void> _closed;
};

} // namespace

std::unique_ptr<http::HttpClient> ScriptedTransport::create() {
    ++_log->clientsCreated;
    return std::make_unique<ScriptedClient>(_log);
}

} // namespace tarvo::testing
