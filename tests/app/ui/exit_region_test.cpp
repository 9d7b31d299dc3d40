/*
 * Checks the country names given for an exit region's code. The tests go from literal expected
 * strings, through every row of the table that the node list uses, to labels that take their
 * language from a view's scope. The literal strings matter because the comparison with the table
 * would still pass if the table itself held a wrong name.
 */
#include "ui/exit_region.hpp"

#include "domain/node/country_names.hpp"

#include <gtest/gtest.h>

namespace tarvo::connection {
namespace {

using ui::AppLanguage;

TEST(ExitRegionTest, NamesACodeInEachLanguageAndGivesUnknownCodesBack) {
    const struct {
        AppLanguage language;
        const char *code;
        const char *name;
    } cases[] = {
        {AppLanguage::russian, "US", "США"},
        {AppLanguage::chinese, "US", "美国"},
        {AppLanguage::english, "US", "United States"},
        {AppLanguage::russian, "AU", "Австралия"},
        {AppLanguage::english, "TW", "Taiwan"},
        {AppLanguage::chinese, "GB", "英国"},
        // Every country of the node list's table, not only the common exits.
        {AppLanguage::russian, "FI", "Финляндия"},
        {AppLanguage::chinese, "FI", "芬兰"},
        {AppLanguage::english, "SE", "Sweden"},
        {AppLanguage::russian, "AD", "Андорра"}, // first and last of the table
        {AppLanguage::english, "ZW", "Zimbabwe"},
        {AppLanguage::english, "ZZ", "ZZ"},
        {AppLanguage::russian, "de", "de"}, // codes are compared exactly
        {AppLanguage::english, " DE", " DE"},
        {AppLanguage::chinese, "", ""},
    };
    // A code without a match is its own expected name, so lower case, a leading space and the
    // empty string must come back untouched, without trimming or case folding.
    for (const auto &c : cases) {
        EXPECT_EQ(ExitRegion::name(c.language, QString::fromUtf8(c.code)), QString::fromUtf8(c.name))
            << c.code << " in " << ui::appLanguageName(c.language).toStdString();
    }
}

TEST(ExitRegionTest, NamesEachCountryAsTheNodeListsTableDoes) {
    for (const node::CountryNames &row : node::countryNameTable) {
        const QString code = QString::fromLatin1(row.code);
        EXPECT_EQ(ExitRegion::name(AppLanguage::russian, code), QString::fromUtf8(row.russian)) << row.code;
        EXPECT_EQ(ExitRegion::name(AppLanguage::chinese, code), QString::fromUtf8(row.chinese)) << row.code;
        EXPECT_EQ(ExitRegion::name(AppLanguage::english, code), QString::fromUtf8(row.english)) << row.code;
    }
    // One name is also spelled out here, because the loop takes both the codes and the expected
    // names from the table.
    EXPECT_EQ(ExitRegion::name(AppLanguage::russian, QStringLiteral("KR")), QStringLiteral("Республика Корея"));
}

TEST(ExitRegionTest, TheLabelFollowsTheViewsLanguage) {
    ui::LanguageScope scope(AppLanguage::english);
    EXPECT_EQ(ExitRegion::label(&scope, QStringLiteral("JP")), QStringLiteral("Japan"));
    // The same scope object is switched, so the label has to follow its current language: JP gives
    // "Japan" before this call and "日本" after it.
    scope.setLanguage(AppLanguage::chinese);
    EXPECT_EQ(ExitRegion::label(&scope, QStringLiteral("JP")), QStringLiteral("日本"));
    // Having no code at all gives an empty label, not a placeholder.
    EXPECT_EQ(ExitRegion::label(&scope, std::nullopt), QString());
    // A view outside the root view speaks the default language.
    EXPECT_EQ(ExitRegion::label(nullptr, QStringLiteral("JP")), QStringLiteral("Япония"));
}

} // namespace
} // namespace tarvo::connection
