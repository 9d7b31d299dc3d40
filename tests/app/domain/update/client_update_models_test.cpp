// Reading, writing and using the update check's answer.

#include "domain/update/client_update_models.hpp"
#include "base/errors/app_exception.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::update {
namespace {

// Parentheses matter: with braces the string would be the two characters 64 and 'a' instead of 64
// times 'a'.
const std::string kDigest(64, 'a');

// A valid package description. The blanks around the file name are there to show that reading
// trims them.
Json artifact() {
    return Json{{"fileName", " Tarvo-1.6.0.zip "},
                {"size", 1234},
                {"sha256", kDigest},
                {"downloadUrl", "https://downloads.example/Tarvo-1.6.0.zip"}};
}

// An offer that parses as it stands, so a row that spoils one field fails because of that field.
Json offer() {
    return Json{{"updateAvailable", true}, {"version", "1.6.0"}, {"platform", "windows"}, {"architecture", "x64"},
                {"channel", "stable"},     {"artifact", artifact()}};
}

// Takes the object by value and returns the changed copy, so calls can be nested: with(offer(),
// "artifact", with(artifact(), "size", -1)) alters a field inside the package.
Json with(Json object, const char *key, Json value) {
    object[key] = std::move(value);
    return object;
}

Json without(Json object, const char *key) {
    object.erase(key);
    return object;
}

// With the flag false, version and artifact may be missing; the same gaps in an offer are rejected
// further down.
TEST(ClientUpdateCheckResultTest, AnAnswerWithoutAnUpdateNeedsOnlyTheFlag) {
    const auto result = ClientUpdateCheckResult::fromJson(Json{{"updateAvailable", false}});
    EXPECT_FALSE(result.updateAvailable);
    EXPECT_FALSE(result.mandatory);
    EXPECT_FALSE(result.artifact);
    EXPECT_FALSE(result.buildNumber);
    EXPECT_TRUE(result.notesZh.isEmpty());
}

TEST(ClientUpdateCheckResultTest, ReadsAnOfferedRelease) {
    Json answer = offer();
    answer["releaseId"] = "  r-7 ";
    // A floating-point number with an integral value is accepted, since JSON writers may send 7 as
    // 7.0. 7.5 is refused below.
    answer["buildNumber"] = 7.0;
    answer["mandatory"] = true;
    // Notes keep their blanks when read, unlike the release id and the file name. Trimming happens
    // later, in notesFor.
    answer["notesEn"] = "  Faster start  ";
    answer["publishedAt"] = "2026-12-01T10:00:00Z";
    // An unknown key has to be ignored, so that a server can add fields without breaking clients
    // already installed.
    answer["somethingNew"] = {1, 2};
    // The digest comes in upper case and is expected in lower case, so later comparisons can be
    // plain text comparisons.
    answer["artifact"]["sha256"] = std::string(64, 'A');
    const auto result = ClientUpdateCheckResult::fromJson(answer);
    EXPECT_TRUE(result.updateAvailable);
    EXPECT_EQ(result.releaseId, QStringLiteral("r-7"));
    EXPECT_EQ(result.version, QStringLiteral("1.6.0"));
    EXPECT_EQ(result.buildNumber, 7);
    EXPECT_TRUE(result.mandatory);
    EXPECT_EQ(result.notesEn, QStringLiteral("  Faster start  "));
    ASSERT_TRUE(result.publishedAt);
    // Needed before the lines below, which read through the optional.
    ASSERT_TRUE(result.artifact);
    EXPECT_EQ(result.artifact->fileName, QStringLiteral("Tarvo-1.6.0.zip"));
    EXPECT_EQ(result.artifact->size, 1234);
    EXPECT_EQ(result.artifact->sha256, QString::fromStdString(kDigest));
    EXPECT_EQ(result.artifact->downloadUrl.host(), QStringLiteral("downloads.example"));
}

TEST(ClientUpdateCheckResultTest, OptionalTextsThatAreBlankOrOfAnotherTypeAreAbsent) {
    // A blank text, a number and an unreadable date each become absent instead of failing the
    // whole answer. These fields are only informative, and the intact architecture is still read.
    const auto result = ClientUpdateCheckResult::fromJson(
        with(with(with(offer(), "platform", "   "), "channel", 5), "publishedAt", "yesterday"));
    EXPECT_FALSE(result.platform);
    EXPECT_FALSE(result.channel);
    EXPECT_FALSE(result.publishedAt);
    EXPECT_EQ(result.architecture, QStringLiteral("x64"));
}

// Each row has a single defect and expects a FormatException with the exact message. A wrong kind
// of number and a number out of range read differently: build 7.5 is an invalid field, build -3 an
// invalid build number.
TEST(ClientUpdateCheckResultTest, RejectsAnswersThatDoNotDescribeAResult) {
    struct Case {
        const char *what;
        Json answer;
        QString message;
    };
    // A package is checked whenever one is present, even without an offer. 18446744073709551615 is
    // 2^64 - 1 and doesn't fit a signed 64-bit build number; 1e300 is a whole number but far
    // outside the integer range. The digest with a line break holds two valid lines, so the whole
    // text has to match, not one line of it.
    const Case cases[] = {
        {"no flag", without(offer(), "updateAvailable"), QStringLiteral("更新检查结果缺少 updateAvailable。")},
        {"flag as text", with(offer(), "updateAvailable", "true"), QStringLiteral("更新检查结果缺少 updateAvailable。")},
        {"offer without artifact", without(offer(), "artifact"), QStringLiteral("可用更新缺少版本或安装包信息。")},
        {"offer with a list as artifact", with(offer(), "artifact", Json::array()),
         QStringLiteral("可用更新缺少版本或安装包信息。")},
        {"offer without version", with(offer(), "version", " "), QStringLiteral("可用更新缺少版本或安装包信息。")},
        {"fractional build", with(offer(), "buildNumber", 7.5), QStringLiteral("更新响应中的 buildNumber 无效。")},
        {"build as text", with(offer(), "buildNumber", "7"), QStringLiteral("更新响应中的 buildNumber 无效。")},
        {"negative build", with(offer(), "buildNumber", -3), QStringLiteral("更新构建号无效。")},
        {"bad artifact without an offer",
         with(Json{{"updateAvailable", false}}, "artifact", without(artifact(), "fileName")),
         QStringLiteral("更新响应缺少 fileName。")},
        {"blank digest", with(offer(), "artifact", with(artifact(), "sha256", "  ")), QStringLiteral("更新响应缺少 sha256。")},
        {"no download address", with(offer(), "artifact", without(artifact(), "downloadUrl")),
         QStringLiteral("更新响应缺少 downloadUrl。")},
        {"fractional size", with(offer(), "artifact", with(artifact(), "size", 12.5)),
         QStringLiteral("更新响应缺少有效的 size。")},
        {"size as text", with(offer(), "artifact", with(artifact(), "size", "12")),
         QStringLiteral("更新响应缺少有效的 size。")},
        {"no size", with(offer(), "artifact", without(artifact(), "size")), QStringLiteral("更新响应缺少有效的 size。")},
        {"negative size", with(offer(), "artifact", with(artifact(), "size", -1)), QStringLiteral("更新包大小无效。")},
        {"short digest", with(offer(), "artifact", with(artifact(), "sha256", std::string(63, 'a'))),
         QStringLiteral("更新包 SHA-256 无效。")},
        {"digest not hexadecimal", with(offer(), "artifact", with(artifact(), "sha256", std::string(64, 'g'))),
         QStringLiteral("更新包 SHA-256 无效。")},
        {"relative address", with(offer(), "artifact", with(artifact(), "downloadUrl", "/files/Tarvo.zip")),
         QStringLiteral("更新包下载地址无效。")},
        // What a broken or hostile server may send instead.
        {"a list", Json::array({offer()}), QStringLiteral("更新检查结果缺少 updateAvailable。")},
        {"a text", Json("updateAvailable"), QStringLiteral("更新检查结果缺少 updateAvailable。")},
        {"null", Json(), QStringLiteral("更新检查结果缺少 updateAvailable。")},
        {"build beyond 64 bits", with(offer(), "buildNumber", Json(18446744073709551615ULL)),
         QStringLiteral("更新响应中的 buildNumber 无效。")},
        {"huge size", with(offer(), "artifact", with(artifact(), "size", 1e300)), QStringLiteral("更新响应缺少有效的 size。")},
        {"address without a host", with(offer(), "artifact", with(artifact(), "downloadUrl", "https://")),
         QStringLiteral("更新包下载地址无效。")},
        {"address with a space in the host", with(offer(), "artifact", with(artifact(), "downloadUrl", "https://a b/x.zip")),
         QStringLiteral("更新包下载地址无效。")},
        {"digest with a line break", with(offer(), "artifact", with(artifact(), "sha256", kDigest + "\n" + kDigest)),
         QStringLiteral("更新包 SHA-256 无效。")},
    };
    for (const Case &c : cases) {
        try {
            (void)ClientUpdateCheckResult::fromJson(c.answer);
            ADD_FAILURE() << c.what << ": parsed";
        } catch (const TypeException &e) {
            // Reported as a failure of its own, because these defects must surface as format
            // errors that carry a message from the table.
            ADD_FAILURE() << c.what << ": a type error " << e.what();
        } catch (const FormatException &e) {
            EXPECT_EQ(e.message(), c.message) << c.what;
        }
    }
}

TEST(ClientUpdateCheckResultTest, AnImpossibleReleaseDateIsNoDate) {
    // The last date holds a NUL followed by "x". The explicit length of 22 (20 characters plus
    // these two) keeps them, as a plain C string would end at the NUL and leave a valid date.
    const std::string dates[] = {"2026-13-45T99:99:99Z", "9999999999-01-01T00:00:00Z",
                                 std::string("2026-12-01T10:00:00Z\0x", 22)};
    for (const std::string &date : dates) {
        EXPECT_FALSE(ClientUpdateCheckResult::fromJson(with(offer(), "publishedAt", date)).publishedAt) << date;
    }
}

// Build 0 is a value and not a missing one, so the optional must be filled. The size 12.0 reads as
// 12, under the same rule as the build number.
TEST(ClientUpdateCheckResultTest, AcceptsIntegralNumbersAndABuildOfZero) {
    const auto result = ClientUpdateCheckResult::fromJson(
        with(with(offer(), "buildNumber", 0), "artifact", with(artifact(), "size", 12.0)));
    EXPECT_EQ(result.buildNumber, 0);
    EXPECT_EQ(result.artifact->size, 12);
}

// Contrast with the optional texts, where a wrong type only means absent: for the mandatory flag
// and the notes it throws a TypeException.
TEST(ClientUpdateCheckResultTest, FlagsAndNotesOfAnotherTypeAreTypeErrors) {
    for (const auto &[key, value] : {std::pair{"mandatory", Json("yes")}, std::pair{"notesRu", Json(3)}}) {
        EXPECT_THROW((void)ClientUpdateCheckResult::fromJson(with(offer(), key, value)), TypeException) << key;
    }
}

TEST(ClientUpdateCheckResultTest, ItsJsonFormReadsBackEqual) {
    Json answer = offer();
    answer["buildNumber"] = 9;
    answer["releaseId"] = "r-9";
    answer["notesZh"] = " 修复 ";
    // Written with milliseconds because toJson writes the date in this form, which lets the text
    // be compared unchanged below.
    answer["publishedAt"] = "2026-12-01T10:00:00.000Z";
    const auto result = ClientUpdateCheckResult::fromJson(answer);
    const Json written = result.toJson();
    EXPECT_EQ(ClientUpdateCheckResult::fromJson(written), result);
    // The flag comes first because the object keeps the order of insertion; a map sorted by key
    // would begin with "artifact".
    EXPECT_EQ(written.begin().key(), "updateAvailable");
    EXPECT_EQ(written["publishedAt"], "2026-12-01T10:00:00.000Z");
    // Absent fields are left out of the written form, not written as null.
    EXPECT_FALSE(ClientUpdateCheckResult::fromJson(Json{{"updateAvailable", false}}).toJson().contains("version"));
}

TEST(ClientUpdateCheckResultTest, NotesFallBackToChineseEnglishAndRussianInTurn) {
    struct Case {
        const char *language;
        const char *zh;
        const char *en;
        const char *ru;
        QString expected;
    };
    // The requested language is tried first, then Chinese, English and Russian; blank notes are
    // skipped and the chosen text is trimmed. For "english" with blank English notes the Chinese "
    // 更快 " wins over the Russian text and comes out as "更快". An unknown language starts directly
    // with the fallback order.
    const Case cases[] = {
        {"english", "", " Faster ", "Быстрее", QStringLiteral("Faster")},
        {"english", " 更快 ", "  ", "Быстрее", QStringLiteral("更快")},
        {"russian", "更快", "Faster", "Быстрее", QStringLiteral("Быстрее")},
        {"chinese", " ", "", "Быстрее", QStringLiteral("Быстрее")},
        {"russian", "", "Faster", " ", QStringLiteral("Faster")},
        {"klingon", "", "Faster", "", QStringLiteral("Faster")},
        {"english", " ", " ", "\n", QString()},
    };
    for (const Case &c : cases) {
        ClientUpdateCheckResult result;
        result.notesZh = QString::fromUtf8(c.zh);
        result.notesEn = QString::fromUtf8(c.en);
        result.notesRu = QString::fromUtf8(c.ru);
        EXPECT_EQ(result.notesFor(QString::fromLatin1(c.language)), c.expected) << c.language << " " << c.zh;
    }
}

TEST(UpdateDownloadProgressTest, FractionIsClampedAndNeedsAPositiveTotal) {
    struct Case {
        std::int64_t received;
        std::optional<std::int64_t> total;
        std::optional<double> fraction;
    };
    // 50 of 200 gives 0.25. 300 of 200 would be 1.5 and is cut to 1.0, and -5 is raised to 0.0.
    // Without a total, or with one of zero or less, there is no fraction, which also rules out a
    // division by zero.
    const Case cases[] = {
        {50, 200, 0.25}, {0, 200, 0.0}, {300, 200, 1.0}, {-5, 200, 0.0}, {10, std::nullopt, std::nullopt},
        {10, 0, std::nullopt}, {10, -1, std::nullopt},
    };
    for (const Case &c : cases) {
        // The extra parentheses are required: the preprocessor would otherwise split the macro's
        // arguments at the comma inside the braces.
        EXPECT_EQ((UpdateDownloadProgress{c.received, c.total}.fraction()), c.fraction) << c.received;
    }
}

} // namespace
} // namespace tarvo::update
