/*
 * Holds one current release, answers update checks against it and serves its package for download.
 * The release starts from the seed, and each publish replaces it together with its publication
 * time, exact answer and package. A check returns the release fields, including the download URL
 * that leads the client to the package route. The constructor sets up no package, so a seeded
 * release can be offered by check while its download waits for a publish.
 */
#include "domain/client_updates.hpp"

#include <QFileInfo>
#include <QTcpSocket>
#include <QUrl>

#include <chrono>

namespace tarvo::devserver {
namespace {

// Serves both as the route pattern and as the template for the download URL in publish, so the two
// stay in step.
const QString kPackageRoute = QStringLiteral("/downloads/{releaseId}");

// A missing key and null both mean "not given". A fraction or a text is an error, even 5.0 or "5".
std::optional<std::int64_t> optionalCount(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_number_integer()) {
        throw ApiError::invalidInput(std::string(key) + " must be an integer");
    }
    return it->get<std::int64_t>();
}

// Without any knobs the package is sent with a content length, the default chunk size and no
// pause, stall or drop.
PackageServing servingFrom(const Json &serve) {
    PackageServing serving;
    serving.contentLength = serve.value("contentLength", true);
    serving.chunkBytes = optionalCount(serve, "chunkBytes").value_or(serving.chunkBytes);
    // Checked after the default is applied, so an explicit 0 or a negative number is refused.
    if (serving.chunkBytes <= 0) {
        throw ApiError::invalidInput("chunkBytes must be positive");
    }
    serving.pause = std::chrono::milliseconds(optionalCount(serve, "pauseMs").value_or(0));
    serving.stallAfterBytes = optionalCount(serve, "stallAfterBytes");
    serving.dropAfterBytes = optionalCount(serve, "dropAfterBytes");
    serving.bodyDelta = optionalCount(serve, "bodyDelta").value_or(0);
    return serving;
}

} // namespace

// _publishedAt is computed from _release, so _release must be declared before it in the class.
// Without a release in the seed, _release is null and check offers nothing.
ClientUpdates::ClientUpdates(const DemoContext &context, const Json &seed)
    : _context(context), _release(seed.value("release", Json())),
      _publishedAt(_release.is_object() ? isoText(context.minutesFromNow(_release, "publishedMinutes")) : "") {
    if (_release.is_object()) {
        // check copies all fields of _release into its answer, so this seed-only key must go once
        // the time has been worked out from it.
        _release.erase("publishedMinutes");
    }
}

void ClientUpdates::addRoutes(RouteTable &routes) {
    routes.add("GET", QStringLiteral("/api/v1/client-updates/check"),
               [this](const ApiRequest &r) { return check(r); });
    routes.add("POST", QStringLiteral("/_dev/releases"), [this](const ApiRequest &r) { return publish(r); });
    routes.add("GET", kPackageRoute, [this](const ApiRequest &r) { return package(r); });
}

// All six parameters must be present and not empty, although version and installationId play no
// part in the choice. They are checked before the exact answer is used, so an incomplete request
// fails even then.
ApiReply ClientUpdates::check(const ApiRequest &request) const {
    const auto value = [&](const char *key) {
        const QString text = request.query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
        if (text.isEmpty()) {
            throw ApiError::invalidInput(std::string(key) + " is required");
        }
        return text.toStdString();
    };
    const std::string platform = value("platform");
    const std::string architecture = value("architecture");
    const std::string channel = value("channel");
    (void)value("version");
    (void)value("installationId");
    bool numeric = false;
    const qint64 build = QString::fromStdString(value("build")).toLongLong(&numeric);
    // numeric is also false for a number too large for 64 bits.
    if (!numeric || build < 0) {
        throw ApiError::invalidInput("build must be a non-negative integer");
    }
    if (_exactAnswer) {
        return ApiReply::json(*_exactAnswer);
    }
    // The build must be strictly newer: release 42 is offered to build 41 but not to build 42. A
    // release without a platform, architecture or channel matches no client, since the parameters
    // cannot be empty.
    const bool offered = _release.is_object() && _release.value("platform", std::string()) == platform &&
                         _release.value("architecture", std::string()) == architecture &&
                         _release.value("channel", std::string()) == channel &&
                         _release.value("buildNumber", std::int64_t{0}) > build;
    if (!offered) {
        return ApiReply::json(Json{{"updateAvailable", false}});
    }
    Json reply{{"updateAvailable", true}};
    reply.update(_release);
    reply["publishedAt"] = _publishedAt;
    return ApiReply::json(reply);
}

// The body names the release (version and build number required) and its package: a file by
// "packagePath" or "generatedBytes" of generated content; "size" and "sha256" replace what is
// computed, "serve" holds the knobs of the package route, "answer" an exact check answer.
ApiReply ClientUpdates::publish(const ApiRequest &request) {
    const Json body = request.jsonBody();
    const std::string version = requiredText(body, "version");
    const auto buildNumber = optionalCount(body, "buildNumber");
    if (!buildNumber) {
        throw ApiError::invalidInput("buildNumber is required");
    }
    // Version "1.2.0" with build 42 gives "release-1.2.0-42" unless the body names an id.
    const std::string releaseId =
        body.value("releaseId", "release-" + version + "-" + std::to_string(*buildNumber));
    const std::string packagePath = trimmedText(body, "packagePath");
    const auto generatedBytes = optionalCount(body, "generatedBytes");
    // Both sides are true when neither source is given and both are false when both are given, so
    // equality catches either mistake.
    if (packagePath.empty() == !generatedBytes) {
        throw ApiError::invalidInput("give either packagePath or generatedBytes");
    }
    const PackageBody packageBody = generatedBytes ? PackageBody::generated(*generatedBytes)
                                                   : PackageBody::file(QString::fromStdString(packagePath));
    const Json serve = body.value("serve", Json::object());
    Package published{packageBody, servingFrom(serve), std::nullopt, optionalCount(serve, "status")};
    if (const std::string redirect = trimmedText(serve, "redirect"); !redirect.empty()) {
        published.redirect = QByteArray::fromStdString(redirect);
    }

    const QString defaultName = packagePath.empty() ? QStringLiteral("Tarvo-%1.zip").arg(QString::fromStdString(version))
                                                    : QFileInfo(QString::fromStdString(packagePath)).fileName();
    // The id is percent-encoded to stay one path segment: "a/b" becomes "a%2Fb".
    const QString downloadUrl =
        _context.baseUrl + QString(kPackageRoute).replace(QStringLiteral("{releaseId}"),
                                                          QString::fromLatin1(QUrl::toPercentEncoding(
                                                              QString::fromStdString(releaseId))));
    const auto size = optionalCount(body, "size");
    // The whole object is built before the assignment, so a field of the wrong type leaves the
    // previous release published. A given size or sha256 changes just what the client is told;
    // package still streams the real body with its real size.
    _release = Json{
        {"releaseId", releaseId},
        {"platform", body.value("platform", std::string("windows"))},
        {"architecture", body.value("architecture", std::string("x64"))},
        {"channel", body.value("channel", std::string("stable"))},
        {"version", version},
        {"buildNumber", *buildNumber},
        {"mandatory", body.value("mandatory", false)},
        {"notesZh", body.value("notesZh", std::string())},
        {"notesEn", body.value("notesEn", std::string())},
        {"notesRu", body.value("notesRu", std::string())},
        {"artifact",
         {{"fileName", body.value("fileName", defaultName.toStdString())},
          {"size", size.value_or(packageBody.size())},
          {"sha256", body.contains("sha256") ? requiredText(body, "sha256") : packageBody.sha256()},
          {"downloadUrl", downloadUrl.toStdString()}}},
    };
    _publishedAt = _context.nowText();
    // A publish without "answer" clears the one set by an earlier publish, and check compares
    // builds again.
    _exactAnswer = body.contains("answer") ? std::optional<Json>(body.at("answer")) : std::nullopt;
    _package = std::move(published);
    serverLog(QStringLiteral("release %1 published").arg(QString::fromStdString(releaseId)));

    Json reply{{"updateAvailable", true}};
    reply.update(_release);
    reply["publishedAt"] = _publishedAt;
    return ApiReply::json(reply, 201);
}

ApiReply ClientUpdates::package(const ApiRequest &request) const {
    // Just the latest published id is served; the URL of a replaced release gets "not found". The
    // id is taken from _release, so publish has to change _release and _package together.
    if (!_package || request.parameters.at(0) != QString::fromStdString(_release.value("releaseId", std::string()))) {
        throw ApiError::notFound();
    }
    // An injected status wins over a redirect, and a redirect wins over the body.
    if (_package->status) {
        return ApiReply::error(*_package->status, "injected_status", "the package answers with another status");
    }
    ApiReply reply;
    if (_package->redirect) {
        // The location is copied into the handler, which therefore does not depend on _package
        // when it runs.
        reply.stream = [location = *_package->redirect](QTcpSocket *socket) {
            // Writes the complete response, status line and headers included. The blank line at
            // the end closes the headers.
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
        };
        return reply;
    }
    // Opened here, so a package file gone since it was published gets an error answer.
    std::shared_ptr<PackageBody::Reader> reader = _package->body.open();
    // Reader, size and serving knobs are captured by value, so a publish that replaces _package
    // does not change a download already prepared.
    reply.stream = [reader, size = _package->body.size(), serving = _package->serving](QTcpSocket *socket) {
        streamPackage(socket, reader, size, serving);
    };
    return reply;
}

} // namespace tarvo::devserver
