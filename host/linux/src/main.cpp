// The Linux host program Tarvo: one instance per user; it embeds the engine with the
// application library "data/app.so" and shows the view in its main window.
//
// Exit codes: 0 when the event loop ended (also at the session's SIGTERM or SIGHUP) or another
// instance was asked to show itself; 1 when the single-instance lock, the engine or its view
// cannot be created.

#include "host_window.hpp"
#include "session_end_signals.hpp"
#include "single_instance.hpp"

#include <QApplication>
#include <QString>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// All arguments after the program name, as UTF-8 texts for the application's entry. Read
// before the application object exists, which takes Qt's own options out of argv.
std::vector<std::string> entryArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
    }
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments = entryArguments(argc, argv);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    tarvo::host::HostWindow window(tarvo::host::EngineProject::besideProgram(std::move(arguments)));
    // Closing only hides the window while the host's own tray icon can bring it back.
    window.setTrayIconShown([&window] { return window.trayIconShown(); });
    tarvo::host::SingleInstance instance(tarvo::host::SingleInstance::defaultFolder(), [&window] { window.restore(); });
    switch (instance.claim()) {
    case tarvo::host::SingleInstance::Claim::secondary:
        return 0;
    case tarvo::host::SingleInstance::Claim::failed:
        std::fprintf(stderr, "Tarvo: cannot take the single-instance lock in the runtime folder\n");
        return 1;
    case tarvo::host::SingleInstance::Claim::primary:
        break;
    }

    // The session's end signal ends the event loop once it runs, and the window going puts the
    // proxy settings back.
    tarvo::host::SessionEndSignals sessionEnd([] { QCoreApplication::quit(); });
    sessionEnd.start();
    if (!window.create()) {
        return 1;
    }
    return QApplication::exec();
}
