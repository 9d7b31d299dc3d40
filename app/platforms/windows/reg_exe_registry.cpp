/*
 * Turns registry reads and changes into argument lists for reg.exe and interprets its exit code
 * and output. Both paths go through runTool(); read() turns a failed run into no value, while
 * write(), remove() and removeKey() go through change(), which throws.
 */
#include "platforms/windows/reg_exe_registry.hpp"

#include <QRegularExpression>

namespace tarvo::platforms {

RegExeRegistry::RegExeRegistry(ProcessRunner &runner, QString regExePath)
    : _runner(runner), _regExePath(std::move(regExePath)) {}

QString RegExeRegistry::systemRegExePath() {
    return windowsSystemToolPath(QStringLiteral("reg.exe"));
}

QCoro::Task<ProcessResult> RegExeRegistry::runTool(QStringList arguments) {
    RunOptions options;
    // The tool writes its output in the console's code page, so names and data outside ASCII need
    // this decoding.
    options.decoding = OutputDecoding::consoleCodePage;
    ProcessCommand command{_regExePath, std::move(arguments), {}, {}};
    auto running = _runner.run(std::move(command), options);
    ProcessResult awaited = co_await running;
    co_return awaited;
}

QCoro::Task<void> RegExeRegistry::change(QStringList arguments) {
    auto running = runTool(std::move(arguments));
    const ProcessResult result = co_await running;
    if (result.exitCode != 0) {
        const QString error = result.standardError.value_or(QString()).trimmed();
        // The tool's own message wins; the fixed texts are used only when standard error is absent
        // or blank, and then tell a timeout from another failure.
        throw ProcessException(QStringLiteral("reg.exe"),
                               error.isEmpty() ? (result.timedOut ? QStringLiteral("reg.exe did not finish in time")
                                                                  : QStringLiteral("reg.exe failed"))
                                               : error);
    }
}

std::optional<WindowsRegistryValue> RegExeRegistry::parseQueryOutput(const QString &output, const QString &name) {
    // The name is escaped, so a dot or bracket in it matches literally. For the name ProxyEnable,
    // the line "    ProxyEnable    REG_DWORD    0x1" gives the type REG_DWORD and the data 0x1.
    // The data may contain spaces and stops before a carriage return.
    const QRegularExpression line(QStringLiteral("^[ \\t]+%1[ \\t]+(REG_\\S*)[ \\t]+([^\\r\\n]*)")
                                      .arg(QRegularExpression::escape(name)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(output);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return WindowsRegistryValue{match.captured(1), match.captured(2)};
}

QCoro::Task<std::optional<WindowsRegistryValue>> RegExeRegistry::read(QString key, QString name) {
    try {
        QStringList arguments{QStringLiteral("query"), key, QStringLiteral("/v"), name};
        auto running = runTool(std::move(arguments));
        const ProcessResult result = co_await running;
        if (result.exitCode != 0 || !result.standardOutput) {
            co_return std::nullopt;
        }
        co_return parseQueryOutput(*result.standardOutput, name);
    } catch (const ProcessException &) {
        co_return std::nullopt; // reads never fail
    }
}

QCoro::Task<void> RegExeRegistry::write(QString key, QString name, WindowsRegistryValue value) {
    // /f overwrites an existing value without the prompt, which nobody could answer here.
    return change({QStringLiteral("add"), key, QStringLiteral("/v"), name, QStringLiteral("/t"), value.type,
                   QStringLiteral("/d"), value.data, QStringLiteral("/f")});
}

QCoro::Task<void> RegExeRegistry::remove(QString key, QString name) {
    return change({QStringLiteral("delete"), key, QStringLiteral("/v"), name, QStringLiteral("/f")});
}

QCoro::Task<void> RegExeRegistry::removeKey(QString key) {
    // Without /v the whole key goes, including its values and subkeys.
    return change({QStringLiteral("delete"), key, QStringLiteral("/f")});
}

} // namespace tarvo::platforms
