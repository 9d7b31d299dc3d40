// The control server's payment replies: the catalog, one order and the order list. The readers
// refuse only with format errors, and an order's checkout page is only ever an https URL with
// a host.

#include "control_reply.hpp"

#include "domain/control/payment_models.hpp"

using namespace tarvo::control;
using tarvo::fuzz::check;
using tarvo::fuzz::readRefusingOnlyWithAppErrors;

namespace {

// An order without a checkout page passes. The last two results are discarded: the calls run only
// so that a fault inside them shows.
void checkOrder(const PaymentOrder &order) {
    if (const auto page = order.checkoutUri()) {
        check(page->scheme() == QLatin1String("https") && !page->host().isEmpty(),
              "a checkout page is an https URL with a host");
    }
    (void)order.canContinue();
    (void)order.planNameFor(QStringLiteral("ru"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return tarvo::fuzz::readControlReply(data, size, [](const tarvo::json::Json &reply) {
        // Each reader has its own wrapper, so a reply refused as a catalog still reaches the order
        // readers. A failed check aborts instead of throwing, so the wrapper cannot swallow it.
        readRefusingOnlyWithAppErrors([&] {
            const PaymentCatalog catalog = PaymentCatalog::fromJson(reply);
            for (const PaymentMethod &method : catalog.methods) {
                // Pairs each method with each plan: 2 methods and 3 plans give 6 lookups, and an
                // empty list on either side gives none.
                for (const PaymentPlan &plan : catalog.plans) {
                    const QString status = method.compatibilityForPlan(plan.id).status;
                    check(status == QLatin1String("supported") || status == QLatin1String("unsupported") ||
                              status == QLatin1String("unknown"),
                          "a plan's compatibility is supported, unsupported or unknown");
                    (void)method.supportsPlan(plan.id);
                }
                (void)method.nameFor(QStringLiteral("en"));
            }
        });
        readRefusingOnlyWithAppErrors([&] { checkOrder(PaymentOrder::fromJson(reply)); });
        readRefusingOnlyWithAppErrors([&] {
            // A refused entry ends the loop: if the second of three throws, the third is not read.
            for (const tarvo::json::Json *entry : tarvo::json::objectList(reply, "orders")) {
                checkOrder(PaymentOrder::fromJson(*entry));
            }
        });
    });
}
