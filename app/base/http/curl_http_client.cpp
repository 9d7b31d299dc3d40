#include "base/http/curl_http_client.hpp"

#include "base/async/future.hpp"
#include "base/library/lazy_library.hpp"

#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tarvo::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Body bytes buffered before curl is asked to pause the transfer until the reader catches up.
constexpr qint64 kPauseAboveBytes = 1 << 20;
// The most a reader gets in one chunk: enough that a reader behind pays its per-chunk work (a
// write, a progress report) rarely, little enough that it can still stop between chunks.
constexpr qint64 kLargestChunkBytes = 256 * 1024;

// The functions of libcurl this client calls.
#define TARVO_CURL_FUNCTIONS(F)                                                                         \
    F(curl_global_init) F(curl_easy_init) F(curl_easy_cleanup) F(curl_easy_setopt) F(curl_easy_getinfo) \
    F(curl_easy_pause) F(curl_easy_strerror) F(curl_multi_init) F(curl_multi_cleanup)                   \
    F(curl_multi_setopt) F(curl_multi_add_handle) F(curl_multi_remove_handle)                           \
    F(curl_multi_socket_action) F(curl_multi_info_read) F(curl_slist_append) F(curl_slist_free_all)
TARVO_LIBRARY_TABLE(CurlFunctions, "libcurl.so.4", TARVO_CURL_FUNCTIONS);

// The body bytes curl delivered and the reader has not taken yet, in blocks of up to
// kLargestChunkBytes filled in turn. A reader takes a whole block a chunk: after curl's piece is
// copied in, no byte moves again, and a reader that falls behind gets few large chunks, not curl's
// many small pieces. A reader that keeps up takes what came in a block of its size; once one fills,
// the next ones are made whole at once, and one the reader has dropped again is filled anew instead
// of a fresh allocation (and its page faults) per chunk.
class BodyBuffer {
public:
    [[nodiscard]] qint64 size() const noexcept { return _size; }
    [[nodiscard]] bool isEmpty() const noexcept { return _size == 0; }

    void append(const char *data, qint64 bytes) {
        _size += bytes;
        if (_blocks.empty()) {
            _blocks.emplace_back();
        }
        while (bytes > 0) {
            if (_blocks.back().size() == kLargestChunkBytes) {
                _blocks.push_back(wholeBlock());
            }
            QByteArray &block = _blocks.back();
            const qint64 part = std::min(bytes, kLargestChunkBytes - block.size());
            block.append(data, part);
            data += part;
            bytes -= part;
        }
    }

    // The oldest block; the buffer is not empty.
    QByteArray take() {
        QByteArray chunk = std::move(_blocks.front());
        _blocks.pop_front();
        _size -= chunk.size();
        if (chunk.capacity() >= kLargestChunkBytes) {
            _lent.push_back(chunk);
            if (_lent.size() > kLentBlocksWatched) {
                _lent.pop_front();
            }
        }
        return chunk;
    }

private:
    // Readers drop their chunks in the order they got them: the oldest block lent is the first to
    // be free again. A reader that keeps more than these is left the older ones.
    static constexpr std::size_t kLentBlocksWatched = 16;

    QByteArray wholeBlock() {
        if (!_lent.empty() && _lent.front().isDetached()) {
            QByteArray block = std::move(_lent.front());
            _lent.pop_front();
            block.resize(0); // keeps its capacity
            return block;
        }
        QByteArray block;
        block.reserve(kLargestChunkBytes);
        return block;
    }

    std::deque<QByteArray> _blocks;
    std::deque<QByteArray> _lent;
    qint64 _size = 0;
};

// A failure before any of the request was written.
HttpException unsent(HttpFailureKind kind, QString detail) {
    return HttpException(kind, std::move(detail), 0, std::nullopt, false);
}

// libcurl, loaded and set up once when the first request needs it (from any thread): a start that
// sends nothing does not load it, nor the TLS, name and authentication libraries it pulls in. Without
// it a request fails as any request that could not be sent.
const CurlFunctions &curl() {
    const auto &library = library::LazyLibrary<CurlFunctions>::instance();
    const CurlFunctions *functions = library.functions();
    if (!functions) {
        throw unsent(HttpFailureKind::other, QString::fromStdString(library.failure()));
    }
    static std::once_flag once;
    std::call_once(once, [functions] { functions->curl_global_init(CURL_GLOBAL_DEFAULT); });
    return *functions;
}

#ifdef TARVO_DEV_BUILD
// The system's CA bundle followed by the extra CA file, cached per file path.
QByteArray trustBundleWithExtraCa(const QString &extraCaFile) {
    static std::map<QString, QByteArray> cache;
    if (const auto it = cache.find(extraCaFile); it != cache.end()) {
        return it->second;
    }
    QFile extra(extraCaFile);
    if (!extra.open(QIODevice::ReadOnly)) {
        throw StateException(QStringLiteral("cannot read the extra CA file ") + extraCaFile);
    }
    QByteArray bundle;
    const CurlFunctions &api = curl();
    CURL *probe = api.curl_easy_init();
    char *systemBundle = nullptr;
    if (probe && api.curl_easy_getinfo(probe, CURLINFO_CAINFO, &systemBundle) == CURLE_OK && systemBundle) {
        QFile system(QString::fromLocal8Bit(systemBundle));
        if (system.open(QIODevice::ReadOnly)) {
            bundle = system.readAll();
            bundle += '\n';
        }
    }
    if (probe) {
        api.curl_easy_cleanup(probe);
    }
    bundle += extra.readAll();
    cache.emplace(extraCaFile, bundle);
    return bundle;
}
#endif

HttpFailureKind kindOf(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpFailureKind::dns;
    case CURLE_COULDNT_CONNECT:
        return HttpFailureKind::connectionRefused;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return HttpFailureKind::connectionReset;
    case CURLE_UNSUPPORTED_PROTOCOL: // a reply that is not HTTP at all (or a redirect to another scheme)
    case CURLE_WEIRD_SERVER_REPLY:
        return HttpFailureKind::protocol;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return HttpFailureKind::tls;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpFailureKind::tooManyRedirects;
    case CURLE_OPERATION_TIMEDOUT: // no curl time limit is set but its own connect time-out
        return HttpFailureKind::connectTimeout;
    default:
        return HttpFailureKind::other;
    }
}

} // namespace

class Transfer;

// When the waiters of an ended transfer resume.
enum class Resume { now, later };

// The multi handle and its integration with the Qt event loop: one socket notifier pair per socket
// curl watches and one timer curl asks for. Curl callbacks only record what happened; waiting
// coroutines are resumed afterwards, outside any curl call, so they may start or drop transfers.
class CurlHttpClient::Engine : public std::enable_shared_from_this<CurlHttpClient::Engine> {
public:
    explicit Engine(QByteArray trustBundle);
    ~Engine();

    std::shared_ptr<Transfer> start(HttpRequest request);
    void remove(Transfer &transfer);
    void closeAll(Resume resume = Resume::now);
    void markDirty(const std::shared_ptr<Transfer> &transfer) { _dirty.push_back(transfer); }
    void settleDirty();

    const QByteArray &trustBundle() const { return _trustBundle; }
    const CurlFunctions &functions() const { return _curl; }

private:
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *);
    static int onTimer(CURLM *, long timeoutMs, void *self);
    void socketAction(curl_socket_t socket, int events);
    void collectFinished();
    void dropWatch(curl_socket_t socket);

    const CurlFunctions &_curl;
    CURLM *_multi;
    QTimer _timer;
    std::unordered_map<curl_socket_t, Watch> _watches;
    std::map<CURL *, std::shared_ptr<Transfer>> _transfers;
    std::vector<std::shared_ptr<Transfer>> _dirty;
    QByteArray _trustBundle;
};

// One exchange: the easy handle, its progress through the phases and what readers wait for.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    Transfer(CurlHttpClient::Engine &engine, HttpRequest request);
    ~Transfer();

    CURL *easy() const { return _easy; }
    void begin();

    // Called by the engine when curl reports the transfer done.
    void finished(CURLcode code);
    // Whether the request's head and all of its body were written before the transfer ended with
    // `code` (CURLE_OK while it runs or when it was ended from outside curl).
    bool requestWritten(CURLcode code = CURLE_OK) const;
    // Ends the transfer with `error` and drops its connection (outside curl callbacks only). Its
    // waiters resume at once, or on a later turn of the event loop when the owner is going away.
    void abort(std::exception_ptr error, Resume resume = Resume::now);
    void detach() { _engine = nullptr; }

    // Resumes readers whose condition is met.
    void settle();

    async::Future<void> headReady() const { return _head.future(); }
    const HttpResponseHead &head() const { return _responseHead; }
    QCoro::Task<std::optional<QByteArray>> nextChunk();

private:
    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onWrite(char *data, size_t size, size_t count, void *self);
    static int onPrereq(void *self, char *primaryIp, char *, int, int);
    static int onSocketOpened(void *self, curl_socket_t socket, curlsocktype purpose);
    // Whether a TCP connection of this hop is made. curl tells only once TLS and any proxy tunnel
    // are up as well, so the sockets it opened are asked directly.
    bool hopConnected() const;

    void headerLine(QByteArrayView line);
    // The head of the answer the exchange ends with: readers may go on to its body.
    void adoptHead(HttpResponseHead head);
    // Adopts the redirect curl did not follow: its body comes, or the exchange ends.
    void adoptUnfollowedRedirect();
    // A hop of the exchange starts: the first request, or the next one after a followed redirect.
    // The connect and open limits count from here.
    void startHop();
    void checkDeadlines();
    void armDeadlineTimer();
    std::optional<std::pair<SteadyClock::time_point, HttpFailureKind>> nextDeadline() const;
    void removeFromEngine();
    void touch() {
        if (_engine) {
            _engine->markDirty(shared_from_this());
        }
    }

    const CurlFunctions &_curl;
    CurlHttpClient::Engine *_engine;
    HttpRequest _request;
    CURL *_easy = nullptr;
    curl_slist *_headerList = nullptr;
    QTimer _deadlineTimer;

    SteadyClock::time_point _startedAt;
    SteadyClock::time_point _hopStartedAt;
    std::vector<curl_socket_t> _hopSockets; // the sockets curl opened for this hop
    std::optional<SteadyClock::time_point> _openedAt;
    std::optional<SteadyClock::time_point> _lastDataAt;
    bool _headComplete = false;
    bool _done = false;
    bool _paused = false;
    std::exception_ptr _error;
    char _errorText[CURL_ERROR_SIZE] = {};

    HttpHeaders _blockHeaders;
    // The head of the latest redirect, kept until it is clear whether curl follows it (the next
    // hop's head comes) or not (its body comes, or the exchange ends): curl decides by rules of its
    // own.
    std::optional<HttpResponseHead> _redirectHead;
    HttpResponseHead _responseHead;
    std::optional<QString> _primaryIp;
    BodyBuffer _body;
    qint64 _received = 0;

    async::Promise<void> _head;
    std::optional<async::Promise<void>> _dataWaiter;
};

// ---- Transfer ----

Transfer::Transfer(CurlHttpClient::Engine &engine, HttpRequest request)
    : _curl(engine.functions()), _engine(&engine), _request(std::move(request)), _easy(_curl.curl_easy_init()) {
    if (!_easy) {
        throw unsent(HttpFailureKind::other, QStringLiteral("cannot create a transfer"));
    }
    _deadlineTimer.setSingleShot(true);
    _deadlineTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_deadlineTimer, &QTimer::timeout, [this] { checkDeadlines(); });

    const QByteArray url = _request.url.toEncoded();
    _curl.curl_easy_setopt(_easy, CURLOPT_URL, url.constData());
    _curl.curl_easy_setopt(_easy, CURLOPT_NOSIGNAL, 1L);
    _curl.curl_easy_setopt(_easy, CURLOPT_ERRORBUFFER, _errorText);
    // A transfer dropped during its name lookup leaves the lookup thread to finish on its own
    // instead of blocking the event loop until the resolver gives up.
    _curl.curl_easy_setopt(_easy, CURLOPT_QUICK_EXIT, 1L);
    _curl.curl_easy_setopt(_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    _curl.curl_easy_setopt(_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    _curl.curl_easy_setopt(_easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    _curl.curl_easy_setopt(_easy, CURLOPT_SSL_VERIFYPEER, 1L);
    _curl.curl_easy_setopt(_easy, CURLOPT_SSL_VERIFYHOST, 2L);
    _curl.curl_easy_setopt(_easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!engine.trustBundle().isEmpty()) {
        curl_blob blob{const_cast<char *>(engine.trustBundle().constData()),
                       static_cast<size_t>(engine.trustBundle().size()), CURL_BLOB_COPY};
        _curl.curl_easy_setopt(_easy, CURLOPT_CAINFO_BLOB, &blob);
    }

    if (_request.maxRedirects > 0) {
        _curl.curl_easy_setopt(_easy, CURLOPT_FOLLOWLOCATION, 1L);
        _curl.curl_easy_setopt(_easy, CURLOPT_MAXREDIRS, static_cast<long>(_request.maxRedirects));
    }

    switch (_request.proxy.kind()) {
    case ProxyRoute::Kind::environment:
        break; // libcurl reads the standard proxy variables itself
    case ProxyRoute::Kind::direct:
        _curl.curl_easy_setopt(_easy, CURLOPT_PROXY, "");
        break;
    case ProxyRoute::Kind::httpProxy: {
        QString host = _request.proxy.host();
        if (host.contains(QLatin1Char(':'))) {
            host = QLatin1Char('[') + host + QLatin1Char(']');
        }
        const QByteArray proxy =
            (QStringLiteral("http://") + host + QLatin1Char(':') + QString::number(_request.proxy.port())).toUtf8();
        _curl.curl_easy_setopt(_easy, CURLOPT_PROXY, proxy.constData());
        _curl.curl_easy_setopt(_easy, CURLOPT_NOPROXY, ""); // no host bypasses a chosen proxy
        break;
    }
    }

    const QByteArray method = _request.method.toUpper();
    if (_request.body) {
        _curl.curl_easy_setopt(_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(_request.body->size()));
        _curl.curl_easy_setopt(_easy, CURLOPT_COPYPOSTFIELDS, _request.body->constData());
        if (method != "POST") {
            _curl.curl_easy_setopt(_easy, CURLOPT_CUSTOMREQUEST, method.constData());
        }
    } else if (method == "HEAD") {
        _curl.curl_easy_setopt(_easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        _curl.curl_easy_setopt(_easy, CURLOPT_CUSTOMREQUEST, method.constData());
    }

    // No implicit "Expect: 100-continue" or form content type.
    _headerList = _curl.curl_slist_append(_headerList, "Expect:");
    if (_request.body) {
        _headerList = _curl.curl_slist_append(_headerList, "Content-Type:");
    }
    for (const auto &[name, value] : _request.headers) {
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        _headerList = _curl.curl_slist_append(_headerList, line.constData());
    }
    _curl.curl_easy_setopt(_easy, CURLOPT_HTTPHEADER, _headerList);

    _curl.curl_easy_setopt(_easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    _curl.curl_easy_setopt(_easy, CURLOPT_HEADERDATA, this);
    _curl.curl_easy_setopt(_easy, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    _curl.curl_easy_setopt(_easy, CURLOPT_WRITEDATA, this);
    _curl.curl_easy_setopt(_easy, CURLOPT_PREREQFUNCTION, &Transfer::onPrereq);
    _curl.curl_easy_setopt(_easy, CURLOPT_PREREQDATA, this);
    _curl.curl_easy_setopt(_easy, CURLOPT_SOCKOPTFUNCTION, &Transfer::onSocketOpened);
    _curl.curl_easy_setopt(_easy, CURLOPT_SOCKOPTDATA, this);
}

Transfer::~Transfer() {
    removeFromEngine();
    _curl.curl_easy_cleanup(_easy);
    _curl.curl_slist_free_all(_headerList);
}

void Transfer::begin() {
    _startedAt = SteadyClock::now();
    startHop();
}

void Transfer::startHop() {
    _hopStartedAt = SteadyClock::now();
    _openedAt.reset();
    _hopSockets.clear();
    armDeadlineTimer();
}

int Transfer::onSocketOpened(void *self, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        static_cast<Transfer *>(self)->_hopSockets.push_back(socket);
    }
    return CURL_SOCKOPT_OK;
}

bool Transfer::hopConnected() const {
    return std::any_of(_hopSockets.begin(), _hopSockets.end(), [](curl_socket_t socket) {
        sockaddr_storage peer{};
        auto length = static_cast<socklen_t>(sizeof peer);
        return getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
    });
}

size_t Transfer::onHeader(char *data, size_t size, size_t count, void *self) {
    static_cast<Transfer *>(self)->headerLine(QByteArrayView(data, static_cast<qsizetype>(size * count)));
    return size * count;
}

void Transfer::headerLine(QByteArrayView line) {
    if (_headComplete) {
        return; // trailers
    }
    const QByteArray trimmed = line.trimmed().toByteArray();
    if (trimmed.startsWith("HTTP/")) {
        _blockHeaders.clear();
        return;
    }
    if (!trimmed.isEmpty()) {
        const qsizetype colon = trimmed.indexOf(':');
        if (colon > 0) {
            _blockHeaders.emplace_back(trimmed.left(colon).trimmed().toLower(), trimmed.mid(colon + 1).trimmed());
        }
        return;
    }
    // End of a header block: final unless it is an interim answer or a redirect curl follows.
    long status = 0;
    _curl.curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
        return;
    }
    HttpResponseHead head;
    head.status = static_cast<int>(status);
    head.headers = std::move(_blockHeaders);
    if (const auto length = head.header("content-length")) {
        bool ok = false;
        const qint64 value = length->toLongLong(&ok);
        if (ok && value >= 0) {
            head.contentLength = value;
        }
    }
    char *ip = nullptr;
    if (_curl.curl_easy_getinfo(_easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip) {
        head.remoteAddress = QString::fromLatin1(ip);
    } else {
        head.remoteAddress = _primaryIp;
    }
    if (_request.maxRedirects > 0 && status >= 300 && status < 400 && head.header("location")) {
        _redirectHead = std::move(head);
        startHop(); // the next hop's limits run in case curl follows it
        return;
    }
    adoptHead(std::move(head));
}

void Transfer::adoptHead(HttpResponseHead head) {
    _headComplete = true;
    _lastDataAt = SteadyClock::now();
    _responseHead = std::move(head);
    armDeadlineTimer();
    touch();
}

void Transfer::adoptUnfollowedRedirect() {
    if (!_headComplete && _redirectHead) {
        adoptHead(std::move(*_redirectHead));
        _redirectHead.reset();
    }
}

int Transfer::onPrereq(void *self, char *primaryIp, char *, int, int) {
    auto *transfer = static_cast<Transfer *>(self);
    transfer->_openedAt = SteadyClock::now();
    if (primaryIp && *primaryIp) {
        transfer->_primaryIp = QString::fromLatin1(primaryIp);
    }
    transfer->armDeadlineTimer();
    return CURL_PREREQFUNC_OK;
}

size_t Transfer::onWrite(char *data, size_t size, size_t count, void *self) {
    auto *transfer = static_cast<Transfer *>(self);
    const auto bytes = static_cast<qint64>(size * count);
    transfer->adoptUnfollowedRedirect(); // curl hands on no body of a redirect it follows
    if (transfer->_body.size() >= kPauseAboveBytes) {
        transfer->_paused = true;
        return CURL_WRITEFUNC_PAUSE; // curl keeps the data and offers it again after unpausing
    }
    transfer->_received += bytes;
    if (transfer->_request.maxResponseBytes && transfer->_received > *transfer->_request.maxResponseBytes) {
        transfer->_error = std::make_exception_ptr(HttpException(
            HttpFailureKind::bodyTooLarge,
            QStringLiteral("response body exceeds %1 bytes").arg(*transfer->_request.maxResponseBytes), 0,
            std::nullopt, true));
        return 0; // curl aborts the transfer and closes the connection
    }
    transfer->_body.append(data, bytes);
    transfer->_lastDataAt = SteadyClock::now();
    // A running timer finds the later deadline of `_lastDataAt` when it fires and waits on.
    if (transfer->_request.timeouts.bodyIdle && !transfer->_deadlineTimer.isActive()) {
        transfer->armDeadlineTimer();
    }
    transfer->touch();
    return size * count;
}

void Transfer::finished(CURLcode code) {
    _done = true;
    _deadlineTimer.stop();
    if (code != CURLE_OK && !_error) {
        long osError = 0;
        _curl.curl_easy_getinfo(_easy, CURLINFO_OS_ERRNO, &osError);
        // curl's own text says which check failed, with which host and port.
        QString detail = QString::fromUtf8(_curl.curl_easy_strerror(code));
        if (_errorText[0] != '\0') {
            detail += QStringLiteral(": ") + QString::fromUtf8(_errorText).trimmed();
        }
        _error = std::make_exception_ptr(HttpException(kindOf(code), detail,
                                                       static_cast<int>(code),
                                                       osError ? std::optional<int>(static_cast<int>(osError))
                                                               : std::nullopt,
                                                       requestWritten(code)));
    }
    if (!_error) {
        adoptUnfollowedRedirect();
    }
    if (!_error && !_headComplete) {
        // A body-less exchange that ended without a final header block (cannot normally happen).
        _error = std::make_exception_ptr(
            HttpException(HttpFailureKind::other, QStringLiteral("no response head"), 0, std::nullopt, requestWritten()));
    }
    touch();
}

// The request of the latest hop counts. A redirect curl refuses (one too many, or to a scheme
// other than ours, which is all that fails so before a hop opens) ends the exchange before a next
// hop starts: the request that the redirect answered was written whole. Otherwise curl counts the
// body bytes of the hop it has handed to the connection, and knows the size of the hop's body
// (none once a redirect turned the request into a GET); a failed write of the head (or of the
// body) is its send error.
bool Transfer::requestWritten(CURLcode code) const {
    if (code == CURLE_TOO_MANY_REDIRECTS || (code == CURLE_UNSUPPORTED_PROTOCOL && !_openedAt)) {
        return true;
    }
    if (!_openedAt || code == CURLE_SEND_ERROR) {
        return false;
    }
    curl_off_t size = 0;
    curl_off_t uploaded = 0;
    _curl.curl_easy_getinfo(_easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &size);
    _curl.curl_easy_getinfo(_easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    return uploaded >= size;
}

void Transfer::abort(std::exception_ptr error, Resume resume) {
    if (_done) {
        return;
    }
    _done = true;
    if (!_error) {
        _error = std::move(error);
    }
    _deadlineTimer.stop();
    removeFromEngine();
    if (resume == Resume::now) {
        settle();
    } else {
        async::runLater([self = shared_from_this()] { self->settle(); });
    }
}

void Transfer::removeFromEngine() {
    if (_engine) {
        auto *engine = _engine;
        _engine = nullptr;
        engine->remove(*this);
    }
}

void Transfer::settle() {
    const auto keep = shared_from_this();
    if (_headComplete) {
        _head.complete();
    } else if (_error) {
        _head.fail(_error);
    }
    if (_dataWaiter && (!_body.isEmpty() || _done)) {
        auto waiter = std::move(*_dataWaiter);
        _dataWaiter.reset();
        waiter.complete();
    }
}

QCoro::Task<std::optional<QByteArray>> Transfer::nextChunk() {
    const auto keep = shared_from_this();
    while (true) {
        if (!_body.isEmpty()) {
            QByteArray chunk = _body.take();
            if (_body.isEmpty() && _paused && !_done) {
                _paused = false;
                _lastDataAt = SteadyClock::now();
                armDeadlineTimer();
                _curl.curl_easy_pause(_easy, CURLPAUSE_CONT);
                if (_engine) {
                    _engine->settleDirty();
                }
            }
            co_return chunk;
        }
        if (_error) {
            std::rethrow_exception(_error);
        }
        if (_done) {
            co_return std::nullopt;
        }
        async::Promise<void> waiter;
        _dataWaiter = waiter;
        co_await waiter.future();
    }
}

namespace {

// `limit` after `from`, held at the latest time the clock can tell: the longest limit is "no
// limit", not a sum that overflows into the past.
SteadyClock::time_point deadlineAfter(SteadyClock::time_point from, Milliseconds limit) {
    const auto room = std::chrono::duration_cast<Milliseconds>(SteadyClock::time_point::max() - from);
    return limit >= room ? SteadyClock::time_point::max() : from + limit;
}

} // namespace

std::optional<std::pair<SteadyClock::time_point, HttpFailureKind>> Transfer::nextDeadline() const {
    const auto &t = _request.timeouts;
    std::optional<std::pair<SteadyClock::time_point, HttpFailureKind>> next;
    const auto consider = [&next](SteadyClock::time_point at, HttpFailureKind kind) {
        if (!next || at < next->first) {
            next.emplace(at, kind);
        }
    };
    if (t.total) {
        consider(deadlineAfter(_startedAt, *t.total), HttpFailureKind::responseTimeout);
    }
    if (!_openedAt) {
        if (t.connect && !hopConnected()) {
            consider(deadlineAfter(_hopStartedAt, *t.connect), HttpFailureKind::connectTimeout);
        }
        if (t.open) {
            consider(deadlineAfter(_hopStartedAt, *t.open), HttpFailureKind::openTimeout);
        }
    } else if (!_headComplete) {
        if (t.response) {
            consider(deadlineAfter(*_openedAt, *t.response), HttpFailureKind::responseTimeout);
        }
    } else if (t.bodyIdle && _lastDataAt && !_paused) {
        // While paused the reader is behind, not the server: the idle limit does not run.
        consider(deadlineAfter(*_lastDataAt, *t.bodyIdle), HttpFailureKind::responseTimeout);
    }
    return next;
}

void Transfer::armDeadlineTimer() {
    const auto next = _done ? std::nullopt : nextDeadline();
    if (!next) {
        _deadlineTimer.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next->first - SteadyClock::now());
    _deadlineTimer.start(static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, INT32_MAX)));
}

void Transfer::checkDeadlines() {
    if (_done) {
        return;
    }
    const auto next = nextDeadline();
    if (!next || SteadyClock::now() < next->first) {
        armDeadlineTimer(); // the exchange moved on to a later phase meanwhile
        return;
    }
    static constexpr auto describe = [](HttpFailureKind kind) {
        switch (kind) {
        case HttpFailureKind::connectTimeout: return "the connection was not made in time";
        case HttpFailureKind::openTimeout: return "the request could not be opened in time";
        default: return "the response did not arrive in time";
        }
    };
    // Aborting may drop the engine's reference; the last one is released on a later turn of the
    // event loop, not inside this timer's own signal.
    auto keep = shared_from_this();
    abort(std::make_exception_ptr(
        HttpException(next->second, QString::fromLatin1(describe(next->second)), 0, std::nullopt, requestWritten())));
    QTimer::singleShot(0, [keep = std::move(keep)] {});
}

// ---- Engine ----

CurlHttpClient::Engine::Engine(QByteArray trustBundle)
    : _curl(curl()), _multi(_curl.curl_multi_init()), _trustBundle(std::move(trustBundle)) {
    if (!_multi) {
        throw unsent(HttpFailureKind::other, QStringLiteral("cannot create the HTTP engine"));
    }
    _timer.setSingleShot(true);
    QObject::connect(&_timer, &QTimer::timeout, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
    _curl.curl_multi_setopt(_multi, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
    _curl.curl_multi_setopt(_multi, CURLMOPT_SOCKETDATA, this);
    _curl.curl_multi_setopt(_multi, CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
    _curl.curl_multi_setopt(_multi, CURLMOPT_TIMERDATA, this);
}

CurlHttpClient::Engine::~Engine() {
    closeAll(Resume::later);
    // Closing the cached connections must not call back into a half-destroyed engine.
    _curl.curl_multi_setopt(_multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    _curl.curl_multi_setopt(_multi, CURLMOPT_TIMERFUNCTION, nullptr);
    _curl.curl_multi_cleanup(_multi);
    for (auto &[socket, watch] : _watches) {
        delete watch.read;
        delete watch.write;
    }
}

std::shared_ptr<Transfer> CurlHttpClient::Engine::start(HttpRequest request) {
    if (!request.url.isValid() ||
        (request.url.scheme() != QLatin1String("http") && request.url.scheme() != QLatin1String("https"))) {
        throw unsent(HttpFailureKind::other, QStringLiteral("unsupported URL: ") + request.url.toString());
    }
    // A line break in a header would let a value (a token, say) add headers of its own.
    for (const auto &[name, value] : request.headers) {
        const bool broken = name.isEmpty() || name.contains(':') || name.contains('\r') || name.contains('\n') ||
                            value.contains('\r') || value.contains('\n');
        if (broken) {
            throw unsent(HttpFailureKind::other, QStringLiteral("invalid request header ") + QString::fromLatin1(name));
        }
    }
    auto transfer = std::make_shared<Transfer>(*this, std::move(request));
    _transfers.emplace(transfer->easy(), transfer);
    transfer->begin();
    _curl.curl_multi_add_handle(_multi, transfer->easy());
    return transfer;
}

void CurlHttpClient::Engine::remove(Transfer &transfer) {
    _curl.curl_multi_remove_handle(_multi, transfer.easy());
    _transfers.erase(transfer.easy()); // every caller holds a reference of its own
}

void CurlHttpClient::Engine::closeAll(Resume resume) {
    auto transfers = std::move(_transfers);
    _transfers.clear();
    for (auto &[easy, transfer] : transfers) {
        _curl.curl_multi_remove_handle(_multi, easy);
        transfer->detach();
        transfer->abort(std::make_exception_ptr(HttpException(HttpFailureKind::cancelled,
                                                              QStringLiteral("the client was closed"), 0,
                                                              std::nullopt, transfer->requestWritten())),
                        resume);
    }
}

int CurlHttpClient::Engine::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *) {
    auto *engine = static_cast<Engine *>(self);
    if (what == CURL_POLL_REMOVE) {
        engine->dropWatch(socket);
        return 0;
    }
    auto &watch = engine->_watches[socket];
    const auto ensure = [engine, socket](QSocketNotifier *&notifier, QSocketNotifier::Type type, int event) {
        if (!notifier) {
            notifier = new QSocketNotifier(static_cast<qintptr>(socket), type);
            QObject::connect(notifier, &QSocketNotifier::activated,
                             [engine, socket, event] { engine->socketAction(socket, event); });
        }
    };
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (wantRead) {
        ensure(watch.read, QSocketNotifier::Read, CURL_CSELECT_IN);
    }
    if (wantWrite) {
        ensure(watch.write, QSocketNotifier::Write, CURL_CSELECT_OUT);
    }
    if (watch.read) {
        watch.read->setEnabled(wantRead);
    }
    if (watch.write) {
        watch.write->setEnabled(wantWrite);
    }
    return 0;
}

void CurlHttpClient::Engine::dropWatch(curl_socket_t socket) {
    const auto it = _watches.find(socket);
    if (it == _watches.end()) {
        return;
    }
    // The notifier may be the one whose signal is being handled: delete it later.
    for (QSocketNotifier *notifier : {it->second.read, it->second.write}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->disconnect();
            notifier->deleteLater();
        }
    }
    _watches.erase(it);
}

int CurlHttpClient::Engine::onTimer(CURLM *, long timeoutMs, void *self) {
    auto *engine = static_cast<Engine *>(self);
    if (timeoutMs < 0) {
        engine->_timer.stop();
    } else {
        engine->_timer.start(static_cast<int>(std::min<long>(timeoutMs, INT32_MAX)));
    }
    return 0;
}

void CurlHttpClient::Engine::socketAction(curl_socket_t socket, int events) {
    const auto keep = shared_from_this();
    int running = 0;
    _curl.curl_multi_socket_action(_multi, socket, events, &running);
    collectFinished();
    settleDirty();
}

void CurlHttpClient::Engine::collectFinished() {
    std::vector<std::pair<CURL *, CURLcode>> done;
    int left = 0;
    while (CURLMsg *message = _curl.curl_multi_info_read(_multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
            done.emplace_back(message->easy_handle, message->data.result);
        }
    }
    for (const auto &[easy, code] : done) {
        const auto it = _transfers.find(easy);
        if (it == _transfers.end()) {
            continue;
        }
        auto transfer = it->second;
        _transfers.erase(it);
        _curl.curl_multi_remove_handle(_multi, easy);
        transfer->detach();
        transfer->finished(code);
        _dirty.push_back(transfer);
    }
}

void CurlHttpClient::Engine::settleDirty() {
    auto dirty = std::move(_dirty);
    _dirty.clear();
    for (const auto &transfer : dirty) {
        transfer->settle();
    }
}

// ---- Stream and client ----

namespace {

class CurlResponseStream final : public HttpResponseStream {
public:
    CurlResponseStream(std::shared_ptr<Transfer> transfer, async::CancelRegistration registration)
        : _transfer(std::move(transfer)), _registration(std::move(registration)) {}
    ~CurlResponseStream() override {
        _registration.reset();
        _transfer->abort(std::make_exception_ptr(
                             HttpException(HttpFailureKind::cancelled, QStringLiteral("the response was dropped"))),
                         Resume::later);
    }

    [[nodiscard]] const HttpResponseHead &head() const override { return _transfer->head(); }
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> nextChunk() override {
        return _transfer->nextChunk();
    }

private:
    std::shared_ptr<Transfer> _transfer;
    async::CancelRegistration _registration;
};

QByteArray trustBundleFor([[maybe_unused]] const HttpClientSettings &settings) {
#ifdef TARVO_DEV_BUILD
    if (!settings.extraCaFile.isEmpty()) {
        return trustBundleWithExtraCa(settings.extraCaFile);
    }
#endif
    return {};
}

} // namespace

CurlHttpClient::CurlHttpClient(const HttpClientSettings &settings) : _trustBundle(trustBundleFor(settings)) {}

// The requests' waiters resume after the client is gone, never inside its destructor.
CurlHttpClient::~CurlHttpClient() {
    if (_engine) {
        _engine->closeAll(Resume::later);
    }
}

CurlHttpClient::Engine &CurlHttpClient::engine() {
    if (!_engine) {
        _engine = std::make_shared<Engine>(_trustBundle);
    }
    return *_engine;
}

QCoro::Task<std::unique_ptr<HttpResponseStream>>
CurlHttpClient::open(HttpRequest request, std::optional<async::CancellationToken> cancellation) {
    if (cancellation && cancellation->isCancelled()) {
        throw unsent(HttpFailureKind::cancelled, QStringLiteral("cancelled before the request"));
    }
    const auto transfer = engine().start(std::move(request));
    async::CancelRegistration registration;
    if (cancellation) {
        std::weak_ptr<Transfer> weak = transfer;
        registration = cancellation->onCancel([weak] {
            if (const auto t = weak.lock()) {
                t->abort(std::make_exception_ptr(HttpException(HttpFailureKind::cancelled,
                                                               QStringLiteral("the request was cancelled"), 0,
                                                               std::nullopt, t->requestWritten())));
            }
        });
    }
    co_await transfer->headReady();
    co_return std::make_unique<CurlResponseStream>(transfer, std::move(registration));
}

void CurlHttpClient::close() {
    // Drop the engine before ending its requests: their callers resume inside closeAll and may
    // destroy this client. Releasing the engine afterwards closes the connections it kept for
    // reuse; the next request makes a fresh one.
    if (const auto closed = std::exchange(_engine, nullptr)) {
        closed->closeAll();
    }
}

CurlHttpClientFactory::CurlHttpClientFactory(HttpClientSettings settings) : _settings(std::move(settings)) {}

std::unique_ptr<HttpClient> CurlHttpClientFactory::create() {
    return std::make_unique<CurlHttpClient>(_settings);
}

} // namespace tarvo::http
