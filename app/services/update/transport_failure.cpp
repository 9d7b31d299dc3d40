/*
 * Sorts a download's exception into the kinds that mapFailure() in package_download.cpp reports as
 * "timeout" or "network", or passes on unchanged. The pointer must not be null, as it is rethrown
 * to find its type.
 */
#include "services/update/transport_failure.hpp"

#include "base/errors/app_exception.hpp"
#include "base/http/http_client.hpp"

namespace tarvo::update {

TransportFailure classifyTransportFailure(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpException &e) {
        switch (e.kind()) {
        case http::HttpFailureKind::openTimeout:
        case http::HttpFailureKind::responseTimeout:
            return TransportFailure::timeLimit;
        // Grouped with unreachable servers although a timer ran out, so the caller sees "network"
        // instead of "timeout".
        case http::HttpFailureKind::connectTimeout:
        case http::HttpFailureKind::dns:
        case http::HttpFailureKind::connectionRefused:
        case http::HttpFailureKind::connectionReset:
            return TransportFailure::socket;
        default:
            return TransportFailure::other;
        }
    } catch (const TimeoutException &) {
        return TransportFailure::timeLimit;
    } catch (...) {
        return TransportFailure::other;
    }
}

} // namespace tarvo::update
