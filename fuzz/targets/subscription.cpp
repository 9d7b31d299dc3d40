// The subscription parser: a text gives at least one node without repeated identities, or
// refuses with a subscription or format error.

#include "fuzz_check.hpp"

#include "base/errors/app_exception.hpp"
#include "services/subscription/subscription_exception.hpp"
#include "services/subscription/subscription_service.hpp"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    std::vector<tarvo::node::NodeProfile> profiles;
    try {
        profiles = tarvo::subscription::SubscriptionService().parse(text);
    } catch (const tarvo::subscription::SubscriptionException &) {
        return 0; // no usable link
    } catch (const tarvo::FormatException &) {
        return 0; // Base64 that is not UTF-8 text
    }
    tarvo::fuzz::check(!profiles.empty(), "a parsed subscription holds at least one node");
    QSet<QString> ids;
    for (const auto &profile : profiles) {
        ids.insert(profile.id());
    }
    tarvo::fuzz::check(static_cast<std::size_t>(ids.size()) == profiles.size(),
                       "a parsed subscription repeats no node");
    return 0;
}
