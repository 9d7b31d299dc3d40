/*
 * Downloads an offered package into a folder and returns its path after size and SHA-256 have been
 * checked. run() first refuses a bad artifact, address or file name without any network traffic,
 * then streams the body chunk by chunk through a PackageWriter into a ".part" file and renames
 * that file only when the digest agrees. An exception from the request onwards is kept until the
 * clean-up has run and is then translated by mapFailure. The token is asked before the request, at
 * each chunk and once more before the rename.
 */
#include "services/update/package_download.hpp"

#include "base/errors/file_system_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "services/update/package_writer.hpp"
#include "services/update/transport_failure.hpp"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace tarvo::update {
namespace {

[[noreturn]] void fail(const char *code, const QString &message) {
    throw ClientUpdateException(QString::fromLatin1(code), message);
}

// Built from UTF-16, because on Windows a path made from a plain char string would be read in the
// narrow system encoding and lose other characters.
std::filesystem::path nativePath(const QString &path) { return std::filesystem::path(path.toStdU16String()); }

// Plain HTTP is accepted only on this computer's loopback names.
void validateDownloadUri(const QUrl &uri) {
    const QString scheme = uri.scheme();
    const QString host = uri.host();
    const bool loopback = host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") ||
                          host == QLatin1String("::1");
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && loopback)) {
        fail("insecure_url", QStringLiteral("更新下载地址必须使用 HTTPS。"));
    }
}

// The last segment of the release's file name (backslashes read as slashes), when it is a plain
// name that cannot leave the folder or pass for an option.
QString safeFileName(const QString &fileName) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._ -]*")));
    QString name = fileName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // lastIndexOf gives -1 without a slash, so adding 1 keeps the whole name. "dir\setup.exe"
    // becomes "setup.exe", while "dir/" leaves an empty name and is refused below.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    // The pattern demands a letter or digit first, which turns down "-x.exe" and ".hidden". It
    // allows dots later on, so "a..b" needs the separate test.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1String("..")) || !pattern.match(name).hasMatch()) {
        fail("invalid_filename", QStringLiteral("更新安装包文件名无效。"));
    }
    return name;
}

// Removes what lies at `path` without following it: a link goes, its target stays.
void removeEntry(const QString &path) {
    std::error_code error;
    // A missing entry is no error: remove() then returns false and leaves the error code clear. A
    // folder with content at this path does fail.
    std::filesystem::remove(nativePath(path), error);
    if (error) {
        throw FileSystemException(QStringLiteral("delete"), path, QString::fromStdString(error.message()));
    }
}

// The temporary file, created exclusively: a link planted at its path after the removal makes the
// creation fail instead of redirecting the write.
void createNew(QFile &file) {
    removeEntry(file.fileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw FileSystemException(QStringLiteral("create"), file.fileName(), file.errorString());
    }
}

void flushAndClose(QFile &file) {
    // close() flushes too but ignores the outcome, so the explicit flush is what reveals that the
    // last buffered bytes could not be written.
    const bool flushed = file.flush();
    file.close();
    if (!flushed) {
        throw FileSystemException(QStringLiteral("write"), file.fileName(), file.errorString());
    }
}

// Puts the verified file in place of an earlier one in a single step.
void replace(const QString &from, const QString &to) {
    std::error_code error;
    // rename() replaces an existing file at `to`. run() puts both paths in the same folder, so no
    // move between volumes is involved.
    std::filesystem::rename(nativePath(from), nativePath(to), error);
    if (error) {
        throw FileSystemException(QStringLiteral("rename"), from, QString::fromStdString(error.message()));
    }
}

// What a failure after the request was made reaches the caller as.
std::exception_ptr mapFailure(const std::exception_ptr &failure, const UpdateCancellationToken &token) {
    try {
        std::rethrow_exception(failure);
    } catch (const ClientUpdateException &) {
        // Tested before the token: a verdict already reached, such as checksum_mismatch, is
        // reported even if a cancel came in meanwhile.
        return failure;
    } catch (...) {
    }
    // A cancel aborts the open request, which surfaces as an error of the client; asking the token
    // first keeps that from being reported as a network failure. Another failure that coincides
    // with a cancel, even one of the file system, is reported as the cancel too.
    if (token.isCancelled()) {
        return std::make_exception_ptr(UpdateCancelledException());
    }
    switch (classifyTransportFailure(failure)) {
    case TransportFailure::timeLimit:
        return std::make_exception_ptr(
            ClientUpdateException(QStringLiteral("timeout"), QStringLiteral("更新下载安装超时，请稍后重试。")));
    case TransportFailure::socket:
        return std::make_exception_ptr(
            ClientUpdateException(QStringLiteral("network"), QStringLiteral("无法连接更新下载服务器。")));
    case TransportFailure::other:
        break;
    }
    return failure;
}

} // namespace

PackageDownload::PackageDownload(std::shared_ptr<http::HttpClientFactory> transports, PackageDownloadLimits limits)
    : _transports(std::move(transports)), _limits(std::move(limits)) {}

QCoro::Task<QString> PackageDownload::run(ClientUpdateCheckResult result, UpdateCancellationToken token,
                                          QString folder,
                                          std::function<void(UpdateDownloadProgress)> onProgress) const {
    if (!result.artifact) {
        fail("missing_artifact", QStringLiteral("更新安装包信息不完整。"));
    }
    const ClientUpdateArtifact artifact = *result.artifact;
    validateDownloadUri(artifact.downloadUrl);
    const std::int64_t largest = _limits.largestPackage;
    if (artifact.size > largest) {
        fail("too_large", QStringLiteral("更新安装包超过允许的大小。"));
    }
    // A size of zero or below counts as not announced: the size comparisons are then skipped and
    // only largestPackage limits the body.
    const auto announced = artifact.size > 0 ? std::optional<std::int64_t>(artifact.size) : std::nullopt;
    const QString name = safeFileName(artifact.fileName);
    if (!QDir().mkpath(folder)) {
        throw FileSystemException(QStringLiteral("create folder"), folder, QStringLiteral("mkpath failed"));
    }
    const QString packagePath = folder + QDir::separator() + name;
    const QString partPath = packagePath + QStringLiteral(".part");
    // Nothing needs cleaning up yet, so this leaves directly instead of through the catch block
    // below.
    if (token.isCancelled()) {
        throw UpdateCancelledException();
    }

    std::unique_ptr<http::HttpClient> client = _transports->create();
    std::unique_ptr<http::HttpResponseStream> body;
    QFile part(partPath);
    std::optional<PackageWriter> writer;
    std::exception_ptr failure;
    try {
        http::HttpRequest request;
        request.url = artifact.downloadUrl;
        request.headers = {{"accept", "application/octet-stream"}, {"user-agent", "Tarvo/1.0"}};
        request.timeouts = _limits.timeouts;
        // Redirects are not followed, because only this address has passed validateDownloadUri.
        request.maxRedirects = 0;
        auto opening = client->open(std::move(request), token.token());
        body = co_await opening;

        const http::HttpResponseHead &head = body->head();
        if (head.status < 200 || head.status > 299) {
            fail("http_status", QStringLiteral("更新服务器返回 HTTP %1。").arg(head.status));
        }
        if (announced && head.contentLength && *head.contentLength != *announced) {
            fail("size_mismatch", QStringLiteral("更新安装包大小与发布信息不一致。"));
        }
        // Used only for progress reports; empty when neither the release nor the response states a
        // size.
        const std::optional<std::int64_t> total = announced ? announced : std::optional<std::int64_t>(head.contentLength);

        createNew(part);
        writer.emplace(part);
        std::int64_t received = 0;
        while (true) {
            auto reading = body->nextChunk();
            const std::optional<QByteArray> chunk = co_await reading;
            if (!chunk) {
                break;
            }
            if (token.isCancelled()) {
                throw UpdateCancelledException();
            }
            received += chunk->size();
            // Tested before the chunk reaches the writer: with 1000 bytes announced and 900
            // received, a chunk of 200 makes 1100 and ends the download with none of its bytes
            // queued.
            if (received > largest || (announced && received > *announced)) {
                fail("too_large", QStringLiteral("更新安装包大小超出发布信息。"));
            }
            auto adding = writer->add(*chunk);
            co_await adding;
            if (onProgress) {
                onProgress(UpdateDownloadProgress{received, total});
            }
        }
        body.reset();
        auto writing = writer->finish();
        const std::optional<std::string> sha256 = co_await writing;
        // Must follow finish(), after which no worker uses the file, and precede the rename, since
        // Windows generally refuses to rename an open file.
        flushAndClose(part);

        // Only a body that is too short can fail here, as the loop has refused a longer one.
        if (announced && received != *announced) {
            fail("size_mismatch", QStringLiteral("更新安装包下载不完整。"));
        }
        if (!sha256) {
            fail("checksum_failed", QStringLiteral("更新安装包校验失败。"));
        }
        // The digest arrives in lower case, so the release's value is lowered before the
        // comparison.
        if (QString::fromLatin1(*sha256) != artifact.sha256.toLower()) {
            fail("checksum_mismatch", QStringLiteral("更新安装包校验失败，已拒绝安装。"));
        }
        // A cancel while the last batches were written and hashed still ends the download.
        if (token.isCancelled()) {
            throw UpdateCancelledException();
        }
        replace(partPath, packagePath);
    } catch (...) {
        // A catch block may not contain co_await, so the exception is stored and the clean-up,
        // which waits for the writer, runs after it on both paths.
        failure = std::current_exception();
    }
    // Clean-up in this order: stop reading (which also stops listening to the token), let the
    // writer let go of the temporary file, close it, close the client; on failure the temporary
    // file goes.
    body.reset();
    if (writer) {
        auto abandoning = writer->abandon();
        co_await abandoning;
    }
    // Still open only when the download failed between createNew() and flushAndClose().
    if (part.isOpen()) {
        part.flush();
        part.close();
    }
    client->close();
    if (failure) {
        // A failed removal is ignored so that it cannot hide the failure being reported. After a
        // failed rename the temporary file is removed here as well.
        std::error_code ignored;
        std::filesystem::remove(nativePath(partPath), ignored);
        std::rethrow_exception(mapFailure(failure, token));
    }
    co_return packagePath;
}

} // namespace tarvo::update
