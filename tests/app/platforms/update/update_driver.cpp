// A small program built from the real update code, as the client runs it: checks for an update as
// release 1.5.3 build 67 at the control server named by the development settings, downloads the
// offered package into a folder, prepares it beside an installation folder and installs it. The
// installer's default operations apply, except the installation folder, which the caller names;
// a successful install ends this program with exit code 0 once the update helper is ready.
//   tarvo-update-driver INSTALLATION_FOLDER DOWNLOAD_FOLDER [CANCEL_AT_BYTES]
// With CANCEL_AT_BYTES, the download is cancelled once that many bytes have come.
// Standard output: "offered VERSION BUILD", "progress RECEIVED TOTAL" lines, "downloaded PATH",
// "ticks N" (how often a 5 ms timer fired during the download), "prepared"; a failure prints
// "failed TYPE: TEXT" (a failed check or download: "failed TYPE CODE: TEXT") and ends with exit
// code 1.
#include "services/update/client_update_service.hpp"
#include "platforms/update/windows_update_installer.hpp"

#include "services/control/official_control_server.hpp"
#include "base/errors/app_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "plugin_secure_store.hpp"
#include "base/time/system_clock.hpp"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

using namespace tarvo;

QTextStream &out() {
    static QTextStream stream(stdout);
    return stream;
}

QCoro::Task<void> run(QString installation, QString downloads, std::optional<qint64> cancelAt) {
    testing::PluginSecureStore secureStore;
    const auto services = control::ControlApiClient::Services::standard();
    update::ControlClientUpdateService service(
        control::ControlApiClient::create(QUrl(control::officialControlBaseUrl()), services), QStringLiteral("windows"),
        QStringLiteral("x64"), QStringLiteral("stable"), update::InstallationIdStore(secureStore.store()),
        services.transports);
    auto checking = service.check(QStringLiteral("1.5.3"), 67);
    const update::ClientUpdateCheckResult offer = co_await checking;
    out() << "offered " << offer.version.value_or(QString()) << ' ' << offer.buildNumber.value_or(0) << Qt::endl;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(5);
    update::UpdateCancellationToken cancellation;
    auto downloading =
        service.download(offer, cancellation, downloads, [cancellation, cancelAt](update::UpdateDownloadProgress progress) {
            out() << "progress " << progress.receivedBytes << ' ' << progress.totalBytes.value_or(-1) << Qt::endl;
            if (cancelAt && progress.receivedBytes >= *cancelAt) {
                cancellation.cancel();
            }
        });
    const QString package = co_await downloading;
    ticker.stop();
    out() << "downloaded " << package << Qt::endl << "ticks " << ticks << Qt::endl;

    platforms::UpdateInstallerOperations operations = platforms::UpdateInstallerOperations::defaults();
    operations.installDir = [installation] { return installation; };
    platforms::WindowsUpdateInstaller installer(operations, std::make_shared<SystemClock>());
    auto preparing = installer.prepare(package, offer);
    co_await preparing;
    out() << "prepared" << Qt::endl;
    auto installing = installer.install(package, offer);
    co_await installing;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3 && arguments.size() != 4) {
        std::fputs("usage: tarvo-update-driver INSTALLATION_FOLDER DOWNLOAD_FOLDER [CANCEL_AT_BYTES]\n", stderr);
        return 2;
    }
    const std::optional<qint64> cancelAt =
        arguments.size() == 4 ? std::optional(arguments.at(3).toLongLong()) : std::nullopt;
    QTimer::singleShot(0, [&arguments, cancelAt] {
        [](QString installation, QString downloads, std::optional<qint64> cancelAfter) -> QCoro::Task<void> {
            try {
                auto running = run(std::move(installation), std::move(downloads), cancelAfter);
                co_await running;
                out() << "failed install returned" << Qt::endl;
            } catch (const ClientUpdateException &error) {
                out() << "failed " << error.typeName() << ' ' << error.code() << ": " << error.text() << Qt::endl;
            } catch (const AppException &error) {
                out() << "failed " << error.typeName() << ": " << error.text() << Qt::endl;
            } catch (const std::exception &error) {
                out() << "failed std::exception: " << error.what() << Qt::endl;
            }
            QCoreApplication::exit(1);
        }(arguments.at(1), arguments.at(2), cancelAt);
    });
    return app.exec();
}
