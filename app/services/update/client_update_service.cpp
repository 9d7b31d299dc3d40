/*
 * Asks the control server whether a newer build exists and hands the download of an offered
 * package to PackageDownload. check() copies what it needs, obtains the installation id, sends the
 * query, translates a failed exchange with mapCheckFailure and refuses an offer made for another
 * platform, architecture or channel. download() relies on nothing remembered from a check: the
 * caller passes the result back in, and PackageDownload validates it by itself.
 */
#include "services/update/client_update_service.hpp"

#include "base/errors/control_api_exception.hpp"
#include "base/errors/update_exceptions.hpp"

#include <utility>

namespace tarvo::update {
namespace {

// The control client reports a failed exchange as its own time-out or network failure, without a
// status: for a check these are the update server's. Answers of the server pass unchanged.
std::exception_ptr mapCheckFailure(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TypeException &) {
        return failure;
    } catch (const FormatException &e) {
        return std::make_exception_ptr(ClientUpdateException(QStringLiteral("invalid_response"), e.message()));
    } catch (const ControlApiException &e) {
        if (e.httpStatus()) {
            return failure;
        }
        // The code is read from the factory's own exception instead of being spelled out, so both
        // stay equal if ControlApiException changes it.
        if (e.code() == ControlApiException::timeout().code()) {
            return std::make_exception_ptr(
                ClientUpdateException(QStringLiteral("timeout"), QStringLiteral("更新服务器响应超时。")));
        }
        if (e.code() == ControlApiException::networkError().code()) {
            return std::make_exception_ptr(
                ClientUpdateException(QStringLiteral("network"), QStringLiteral("无法连接更新服务器。")));
        }
    } catch (...) {
    }
    // Reached by an error without a status whose code is neither of the two, and by exceptions of
    // other types; the original pointer goes back, so rethrowing it keeps the type.
    return failure;
}

} // namespace

ControlClientUpdateService::ControlClientUpdateService(std::shared_ptr<control::ControlApiClient> client,
                                                       QString platform, QString architecture, QString channel,
                                                       InstallationIdStore installationIds,
                                                       std::shared_ptr<http::HttpClientFactory> transports,
                                                       PackageDownloadLimits limits)
    : _client(std::move(client)), _platform(std::move(platform)), _architecture(std::move(architecture)),
      _channel(std::move(channel)), _installationIds(installationIds),
      _download(std::move(transports), std::move(limits)) {}

QCoro::Task<ClientUpdateCheckResult> ControlClientUpdateService::check(QString version, std::int64_t buildNumber) {
    // Nothing of the service is touched after the first wait: the shell may drop it meanwhile.
    const auto client = _client;
    // The trimmed copies serve both the query and the comparison below. The fields of the answer
    // are compared as received, case included.
    const QString platform = _platform.trimmed();
    const QString architecture = _architecture.trimmed();
    const QString channel = _channel.trimmed();
    // Outside the try block, so a failure of the secure store does not pass through
    // mapCheckFailure and is not mistaken for one of the exchange.
    const QString installationId = co_await _installationIds.readOrCreate();
    control::ClientUpdateQuery query{platform, architecture, std::move(version), buildNumber, installationId};
    std::optional<ClientUpdateCheckResult> result;
    std::exception_ptr failure;
    try {
        auto asking = client->checkClientUpdate(std::move(query));
        result = co_await asking;
    } catch (...) {
        failure = std::current_exception();
    }
    // Exactly one of result and failure is set here, so result may be dereferenced once this
    // branch is passed.
    if (failure) {
        std::rethrow_exception(mapCheckFailure(failure));
    }
    const bool matches =
        result->platform == platform && result->architecture == architecture && result->channel == channel;
    // The query carries no channel, so this is where a release of another channel is turned down.
    // An answer with updateAvailable false passes even when the fields differ.
    if (result->updateAvailable && !matches) {
        throw ClientUpdateException(QStringLiteral("invalid_response"), QStringLiteral("更新平台信息与当前设备不匹配。"));
    }
    co_return std::move(*result);
}

QCoro::Task<QString> ControlClientUpdateService::download(ClientUpdateCheckResult result,
                                                          UpdateCancellationToken token, QString folder,
                                                          std::function<void(UpdateDownloadProgress)> onProgress) {
    // Not a coroutine itself: the task of run() is returned as it is, so its failures do not go
    // through mapCheckFailure.
    return _download.run(std::move(result), std::move(token), std::move(folder), std::move(onProgress));
}

} // namespace tarvo::update
