/*
 * Checks the country name table and the plain display names built from it. The table tests look up
 * codes and verify that the rows are complete, unique and sorted. The naming tests pass pairs of
 * country code and node id and expect one name per node in list order, numbered within its country
 * by id. Codes that the table lacks end up in a shared "other" group.
 */
#include "domain/node/country_names.hpp"
#include "domain/node/ordinary_node_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tarvo::node {
namespace {

// Wraps even empty text in a filled optional, so code("") is an empty country code, which differs
// from std::nullopt, no code at all. Both lead to the "other" name.
std::optional<QString> code(const char *text) { return QString::fromUtf8(text); }

TEST(CountryNamesTest, ExamplesInEveryLanguage) {
    struct Case {
        const char *code;
        const char *chinese;
        const char *english;
        const char *russian;
    };
    const Case cases[] = {
        {"CN", "中国", "China", "Китай"},
        {"HK", "香港", "Hong Kong", "Гонконг"},
        {"TW", "台湾", "Taiwan", "Тайвань"},
        {"MO", "澳门", "Macao", "Макао"},
        {"US", "美国", "United States", "США"},
        {"GB", "英国", "United Kingdom", "Великобритания"},
        {"RU", "俄罗斯", "Russia", "Россия"},
        {"AE", "阿拉伯联合酋长国", "United Arab Emirates", "ОАЭ"},
        {"CD", "刚果（金）", "Congo - Kinshasa", "Конго - Киншаса"},
        {"MM", "缅甸", "Myanmar (Burma)", "Мьянма (Бирма)"},
        {"TR", "土耳其", "Türkiye", "Турция"},
        {"XK", "科索沃", "Kosovo", "Косово"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const CountryNames *row = findCountryNames(QString::fromLatin1(c.code));
        // Stops the test here when the code is missing, because the next lines read through the
        // pointer.
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->chinese, c.chinese);
        EXPECT_STREQ(row->english, c.english);
        EXPECT_STREQ(row->russian, c.russian);
    }
}

// The table has to be sorted by code, free of duplicates, and filled in for all three languages. A
// new country must go in at its sorted place and raises the expected count.
TEST(CountryNamesTest, TableHoldsEveryCodeOnceInOrderWithThreeNames) {
    std::set<std::string> codes;
    for (const CountryNames &row : countryNameTable) {
        codes.insert(row.code);
        EXPECT_EQ(std::string(row.code).size(), 2u);
        EXPECT_NE(*row.chinese, '\0');
        EXPECT_NE(*row.english, '\0');
        EXPECT_NE(*row.russian, '\0');
        // Compares addresses, not contents: the lookup must return this very row. If a code stood
        // in the table twice, one of its two rows would fail here.
        EXPECT_EQ(findCountryNames(QString::fromLatin1(row.code)), &row);
    }
    EXPECT_EQ(codes.size(), 250u);
    EXPECT_TRUE(std::is_sorted(countryNameTable.begin(), countryNameTable.end(),
                               [](const CountryNames &a, const CountryNames &b) { return std::string(a.code) < b.code; }));
    // The lookup takes the code exactly as given, so "de" is not found. Trimming and upper-casing
    // are left to callers; ordinaryNodeNames does accept such codes.
    for (const char *missing : {"XX", "de", "", "DEU", "ZZ"}) {
        EXPECT_EQ(findCountryNames(QString::fromLatin1(missing)), nullptr) << missing;
    }
}

TEST(OrdinaryNodeNamesTest, GroupsByCountryAndNumbersByNodeId) {
    // "b" is listed before "a" but gets number 2, since numbers follow the ids. The unknown code
    // "XX" and the missing code are counted together, as 1 and 2 of one group.
    const std::vector<OrdinaryNameSource> nodes = {
        {code("DE"), QStringLiteral("b")},
        {code("DE"), QStringLiteral("a")},
        {code("XX"), QStringLiteral("c")},
        {std::nullopt, QStringLiteral("d")},
    };
    struct Case {
        const char *language;
        QStringList names;
    };
    // Long and short language names give the same result, and an unsupported one such as "french"
    // falls back to English. Chinese names take the number without a space.
    const Case cases[] = {
        {"english", {"Germany 2", "Germany 1", "Other node 1", "Other node 2"}},
        {"en", {"Germany 2", "Germany 1", "Other node 1", "Other node 2"}},
        {"french", {"Germany 2", "Germany 1", "Other node 1", "Other node 2"}},
        {"chinese", {"德国2", "德国1", "其他节点1", "其他节点2"}},
        {"zh", {"德国2", "德国1", "其他节点1", "其他节点2"}},
        {"russian", {"Германия 2", "Германия 1", "Другой узел 1", "Другой узел 2"}},
        {"ru", {"Германия 2", "Германия 1", "Другой узел 1", "Другой узел 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(ordinaryNodeNames(nodes, QString::fromLatin1(c.language)), c.names);
    }
}

TEST(OrdinaryNodeNamesTest, SingleNodesNormalisedCodesAndOrderIndependence) {
    // A country with a single node gets its bare name, with no number.
    EXPECT_EQ(ordinaryNodeNames({{code("DE"), QStringLiteral("x")}}, QStringLiteral("english")),
              QStringList{QStringLiteral("Germany")});
    EXPECT_EQ(ordinaryNodeNames({{code(" de "), QStringLiteral("x")}, {code("jp"), QStringLiteral("y")}},
                                QStringLiteral("russian")),
              (QStringList{QStringLiteral("Германия"), QStringLiteral("Япония")}));
    EXPECT_EQ(ordinaryNodeNames({{code(""), QStringLiteral("x")}}, QStringLiteral("chinese")),
              QStringList{QStringLiteral("其他节点")});

    // Numbers follow the ids (code-unit order), not the list order.
    const std::vector<OrdinaryNameSource> forward = {
        {code("US"), QStringLiteral("Z")}, {code("US"), QStringLiteral("a")}, {code("us"), QStringLiteral("B")}};
    // The same nodes reversed must keep their numbers. By code unit "B" (0x42) comes before "Z"
    // (0x5A) and "a" (0x61), so they are 1, 2 and 3 in both lists, with "us" counted as "US".
    const std::vector<OrdinaryNameSource> backward(forward.rbegin(), forward.rend());
    EXPECT_EQ(ordinaryNodeNames(forward, QStringLiteral("english")),
              (QStringList{"United States 2", "United States 3", "United States 1"}));
    EXPECT_EQ(ordinaryNodeNames(backward, QStringLiteral("english")),
              (QStringList{"United States 1", "United States 3", "United States 2"}));
    EXPECT_TRUE(ordinaryNodeNames({}, QStringLiteral("english")).isEmpty());
}

} // namespace
} // namespace tarvo::node
