// The dev control server's seeded catalog names every plan, badge and method in all three
// languages, so that no page falls back to another language's text.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// A file that cannot be opened reads as empty, and parsing that throws, so a wrong path fails the
// test instead of passing on no data.
Json seed() {
    std::ifstream file(TARVO_DEMO_SEED_FILE);
    return Json::parse(file);
}

// `contains` comes first because `[]` on a const object needs the key to exist. A null, a number
// or an empty string counts as no text.
bool hasText(const Json &object, const char *key) {
    return object.contains(key) && object[key].is_string() && !object[key].get<std::string>().empty();
}

// What the catalog leaves without a name in some language, as "<item>: <key>".
std::vector<std::string> missingNames(const Json &payments) {
    std::vector<std::string> missing;
    const auto require = [&](const Json &item, const std::string &what, std::initializer_list<const char *> keys) {
        for (const char *key : keys) {
            if (!hasText(item, key)) {
                missing.push_back(what + ": " + key);
            }
        }
    };
    for (const Json &plan : payments.at("plans")) {
        const std::string what = "plan " + plan.value("id", std::string());
        require(plan, what, {"name", "nameRu", "nameEn"});
        // A badge is optional, but text in one language makes the other two required: with only
        // `badgeEn` set, `badge` and `badgeRu` are reported.
        if (hasText(plan, "badge") || hasText(plan, "badgeRu") || hasText(plan, "badgeEn")) {
            require(plan, what, {"badge", "badgeRu", "badgeEn"});
        }
    }
    for (const Json &method : payments.at("methods")) {
        const std::string what = "method " + std::to_string(method.value("id", 0));
        // Methods keep their Chinese text under keys ending in Zh, where plans use the bare key.
        require(method, what, {"nameZh", "nameRu", "nameEn"});
        if (hasText(method, "descriptionZh") || hasText(method, "descriptionRu") || hasText(method, "descriptionEn")) {
            require(method, what, {"descriptionZh", "descriptionRu", "descriptionEn"});
        }
    }
    return missing;
}

TEST(DemoSeedTest, EveryPlanBadgeAndMethodHasItsNameInEachLanguage) {
    EXPECT_EQ(missingNames(seed().at("payments")), std::vector<std::string>());
}

TEST(DemoSeedTest, ACatalogWithoutSomeNameIsFound) {
    Json payments = seed().at("payments");
    ASSERT_FALSE(payments["plans"].empty());
    ASSERT_FALSE(payments["methods"].empty());
    Json &plan = payments["plans"][0];
    plan.erase("nameRu");
    plan["badge"] = "推荐";
    plan["badgeEn"] = "Best value";
    plan.erase("badgeRu");
    Json &method = payments["methods"][0];
    method["descriptionEn"] = "Pays at once.";
    method.erase("descriptionRu");
    method["nameZh"] = "";
    const std::string planId = "plan " + plan.value("id", std::string());
    const std::string methodId = "method " + std::to_string(method.value("id", 0));
    // The list follows the order of the checks: plans before methods, names before badges and
    // descriptions. An exact match also needs the rest of the seed to be complete, including this
    // method's `descriptionZh`, which the test does not set.
    EXPECT_EQ(missingNames(payments), (std::vector<std::string>{planId + ": nameRu", planId + ": badgeRu",
                                                                methodId + ": nameZh", methodId + ": descriptionRu"}));
}

} // namespace
