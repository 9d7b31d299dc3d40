// The control server's update check answer: the reader refuses only with format errors, an
// offered update always has its package, with a SHA-256 digest and an absolute download URL, and
// an answer read back from its stored form is the same answer.

#include "control_reply.hpp"

#include "domain/update/client_update_models.hpp"

using tarvo::fuzz::check;
using tarvo::update::ClientUpdateCheckResult;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tarvo::fuzz::readControlReply(data, size, [](const tarvo::json::Json &reply) {
        tarvo::fuzz::readRefusingOnlyWithAppErrors([&] {
            const ClientUpdateCheckResult result = ClientUpdateCheckResult::fromJson(reply);
            check(!result.updateAvailable || result.artifact.has_value(), "an offered update has its package");
            if (result.artifact) {
                check(result.artifact->sha256.size() == 64, "a package names its SHA-256 digest");
                check(result.artifact->downloadUrl.isValid() && !result.artifact->downloadUrl.isRelative() &&
                          !result.artifact->downloadUrl.host().isEmpty(),
                      "a package's download URL is absolute, with a host");
            }
            tarvo::fuzz::checkStoredFormReadsBack(result, "an update check answer reads back from its stored form");
            (void)result.notesFor(QStringLiteral("russian"));
        });
    });
}
