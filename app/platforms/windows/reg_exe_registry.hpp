#pragma once

#include "platforms/process/process_runner.hpp"
#include "platforms/registry/registry_access.hpp"

namespace tarvo::platforms {

// The registry through the command-line tool reg.exe, one run per read or write, each awaited
// before the next. A run that exits non-zero fails with a ProcessException naming "reg.exe" and
// carrying the tool's standard error.
class RegExeRegistry final : public RegistryAccess {
public:
    // `regExePath`: the tool by absolute path (the system directory's reg.exe on Windows).
    RegExeRegistry(ProcessRunner &runner, QString regExePath);
    // The system directory's reg.exe (on Windows).
    [[nodiscard]] static QString systemRegExePath();

    [[nodiscard]] QCoro::Task<std::optional<WindowsRegistryValue>> read(QString key, QString name) override;
    [[nodiscard]] QCoro::Task<void> write(QString key, QString name, WindowsRegistryValue value) override;
    [[nodiscard]] QCoro::Task<void> remove(QString key, QString name) override;
    [[nodiscard]] QCoro::Task<void> removeKey(QString key) override;

    // The value line of a "query" answer: the first line that is white space, the name, white
    // space, a "REG_" type and white space, then the data up to the line's end.
    [[nodiscard]] static std::optional<WindowsRegistryValue> parseQueryOutput(const QString &output,
                                                                             const QString &name);

private:
    [[nodiscard]] QCoro::Task<ProcessResult> runTool(QStringList arguments);
    [[nodiscard]] QCoro::Task<void> change(QStringList arguments);

    ProcessRunner &_runner;
    QString _regExePath;
};

} // namespace tarvo::platforms
