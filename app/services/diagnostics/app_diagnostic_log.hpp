#pragma once

#include "base/async/serial_chain.hpp"
#include "services/diagnostics/diagnostic_models.hpp"
#include "services/diagnostics/diagnostic_sanitizer.hpp"
#include "base/time/clock.hpp"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <deque>
#include <optional>

namespace tarvo::diagnostics {

// The application log: one sanitised compact JSON object per line in "app-current.log",
// rotated into "app-1.log" and "app-2.log" in the diagnostics folder, plus a memory ring of the
// lines of this run. Appends run one after another on a worker thread; a failed append loses
// the line in the files only. No operation ever fails its caller.
class AppDiagnosticLog {
public:
    static constexpr qint64 kMaxFileBytes = 1'048'576;
    static constexpr int kFileCount = 3;
    static constexpr int kRecentLineLimit = 500;
    static constexpr int kTailLineLimit = 300;

    AppDiagnosticLog(QString folder, Clock &clock);
    AppDiagnosticLog(const AppDiagnosticLog &) = delete;
    AppDiagnosticLog &operator=(const AppDiagnosticLog &) = delete;

    // Records one line at once (the memory ring holds it when this returns) and completes once
    // the line has been appended to the file, or its append has failed.
    QCoro::Task<void> write(const QString &level, const QString &event, const std::optional<DiagnosticError> &error,
                            const DiagnosticMetadata &metadata, const std::optional<QString> &stackTrace);
    QCoro::Task<void> info(const QString &event, const DiagnosticMetadata &metadata = {},
                           const std::optional<DiagnosticError> &error = std::nullopt,
                           const std::optional<QString> &stackTrace = std::nullopt);
    QCoro::Task<void> warn(const QString &event, const std::optional<DiagnosticError> &error = std::nullopt,
                           const DiagnosticMetadata &metadata = {},
                           const std::optional<QString> &stackTrace = std::nullopt);
    QCoro::Task<void> error(const QString &event, const std::optional<DiagnosticError> &error,
                            const DiagnosticMetadata &metadata = {},
                            const std::optional<QString> &stackTrace = std::nullopt);

    // Completes when every append requested so far has finished.
    [[nodiscard]] QCoro::Task<void> flush() const;
    // At most the last 300 lines, oldest first: from memory, or from the files before the first
    // line of this run.
    [[nodiscard]] QCoro::Task<QStringList> tail();

private:
    [[nodiscard]] QByteArray _line(const QString &level, const QString &event,
                                   const std::optional<DiagnosticError> &error, const DiagnosticMetadata &metadata,
                                   const std::optional<QString> &stackTrace) const;

    QString _folder;
    Clock &_clock;
    async::SerialChain _appends;
    std::deque<QString> _recent;
};

} // namespace tarvo::diagnostics
