#pragma once

#include "base/async/future.hpp"
#include "services/diagnostics/diagnostic_upload_client.hpp"

#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace tarvo::testing {

// The control server's diagnostics uploads as a test scripts them: every call is recorded; the
// answer function decides its failure (none: accepted), and a hold keeps every upload waiting.
class FakeUploads final : public diagnostics::DiagnosticUploadClient {
public:
    struct Call {
        QString route; // "incident", "app", "public", "result"
        QString deviceToken;
        json::Json payload;
    };
    using Answer = std::function<std::exception_ptr(const Call &call)>;

    QCoro::Task<void> uploadDiagnosticIncident(QString deviceToken, json::Json payload) override {
        return _take({QStringLiteral("incident"), std::move(deviceToken), std::move(payload)});
    }
    QCoro::Task<void> uploadAppIncident(QString deviceToken, json::Json payload) override {
        return _take({QStringLiteral("app"), std::move(deviceToken), std::move(payload)});
    }
    QCoro::Task<void> uploadPublicAppIncident(json::Json payload) override {
        return _take({QStringLiteral("public"), QString(), std::move(payload)});
    }
    QCoro::Task<void> uploadConnectionResult(QString deviceToken, json::Json payload) override {
        return _take({QStringLiteral("result"), std::move(deviceToken), std::move(payload)});
    }

    [[nodiscard]] std::vector<QString> routes() const {
        std::vector<QString> names;
        for (const auto &call : calls) {
            names.push_back(call.route);
        }
        return names;
    }

    std::vector<Call> calls;
    Answer answer;
    std::optional<async::Future<void>> hold;

private:
    QCoro::Task<void> _take(Call call) {
        calls.push_back(call);
        return _reply(answer ? answer(call) : nullptr, hold);
    }
    static QCoro::Task<void> _reply(std::exception_ptr error, std::optional<async::Future<void>> hold) {
        if (hold) {
            co_await *hold;
        }
        if (error) {
            std::rethrow_exception(error);
        }
    }
};

} // namespace tarvo::testing
