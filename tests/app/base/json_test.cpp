/*
 * Pins down how JSON text is parsed, read field by field and written back. The readers come in
 * grades: the strict ones throw for a missing or mistyped field, the optional ones accept absence
 * but still throw for a wrong type, and the lenient ones return nothing in both cases. Failures
 * are expected as FormatException, which expectFormatError checks. Parsing also has a nesting
 * limit and keeps the order of keys, which the tests observe by writing the parsed value back.
 */
#include "base/errors/app_exception.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/json/json_readers.hpp"
#include "base/json/json_writer.hpp"
#include "base/time/iso8601.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvo::json {
namespace {

// Accepts a JSON value of whatever kind, not just an object; some tests pass lists and scalars
// through it.
Json object(const char *text) { return parse(text); }

TEST(StrictInteger, AcceptsOnlyIntegerNumbersWithin64Bits) {
    struct Case {
        const char *json;
        std::optional<std::int64_t> expected;
    };
    // The form of the number decides, not its value: 1.0 and 1e2 are whole but written as
    // fractions or exponents, so they are refused. 18446744073709551615 fits an unsigned 64-bit
    // integer and must not wrap round to -1.
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"42", 42},
        {"-17", -17},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},  // 2^63: one past the range
        {"18446744073709551615", std::nullopt},
        {"9223372036854775808.0", std::nullopt}, // 2^63 as a double
        {"1e300", std::nullopt},
        {"-0.5", std::nullopt},
        {"1.0", std::nullopt},
        {"1e2", std::nullopt},
        {"\"5\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(strictInteger(parse(c.json)), c.expected) << c.json;
    }
}

// A reader's failure is a format error, never a control-server error.
template <typename F>
void expectFormatError(F read, const char *what) {
    // C++ takes the first handler that matches, so the control error is caught ahead of
    // FormatException and would be reported even if it were a kind of it. An exception of another
    // type passes through and fails the calling test.
    try {
        read();
        ADD_FAILURE() << "no failure: " << what;
    } catch (const ControlApiException &) {
        ADD_FAILURE() << "control error: " << what;
    } catch (const FormatException &) {
    }
}

TEST(JsonReaders, RequiredValuesFailWhenMissingNullOrOfAnotherType) {
    // The reply holds a field for each way to fail: "text" has digits that must not be converted
    // to a number, and "num" has a fraction that must not be cut off to 1.
    const Json reply = object(R"({"id":"u1","n":5,"flag":true,"user":{},"nothing":null,"text":"7","num":1.5})");
    EXPECT_EQ(requireText(reply, "id"), QStringLiteral("u1"));
    EXPECT_EQ(requireInteger(reply, "n"), 5);
    EXPECT_TRUE(requireBool(reply, "flag"));
    EXPECT_TRUE(requireObject(reply, "user").is_object());

    expectFormatError([&] { (void)requireText(reply, "missing"); }, "missing text");
    expectFormatError([&] { (void)requireText(reply, "nothing"); }, "null text");
    expectFormatError([&] { (void)requireText(reply, "n"); }, "number as text");
    expectFormatError([&] { (void)requireInteger(reply, "text"); }, "text as integer");
    expectFormatError([&] { (void)requireInteger(reply, "num"); }, "fraction as integer");
    expectFormatError([&] { (void)requireBool(reply, "text"); }, "text as bool");
    expectFormatError([&] { (void)requireObject(reply, "id"); }, "text as object");
    expectFormatError([&] { (void)requireText(parse("[1]"), "id"); }, "reply not an object");
}

TEST(JsonReaders, OptionalValuesTakeDefaultsButStillCheckTypes) {
    const Json reply = object(R"({"deviceLimit":null,"isSpecial":"true","name":"x","limit":"4"})");
    // A null counts as absent, so the default 4 is returned just as for the key that does not
    // exist.
    EXPECT_EQ(integerOr(reply, "deviceLimit", 4), 4);
    EXPECT_EQ(integerOr(reply, "absent", 4), 4);
    EXPECT_EQ(textOr(reply, "absent", QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(optionalText(reply, "name"), QStringLiteral("x"));
    EXPECT_FALSE(optionalInteger(reply, "absent").has_value());
    // A default covers absence only. The text "4" throws rather than being converted or replaced
    // by the default.
    expectFormatError([&] { (void)integerOr(reply, "limit", 4); }, "text where integer optional");
    expectFormatError([&] { (void)boolOr(reply, "isSpecial", false); }, "text where bool optional");
    // Values read only when they have the type: another type counts as absent.
    EXPECT_FALSE(boolIf(reply, "isSpecial").has_value());
    // The same field made integerOr throw above; here the wrong type gives an empty result.
    EXPECT_FALSE(integerIf(reply, "limit").has_value());
    EXPECT_EQ(textIf(reply, "name"), QStringLiteral("x"));
}

// The three date readers differ on bad input. For "soon" the strict one throws and the other two
// return nothing; for the number 17 the optional one throws while the lenient one returns nothing.
TEST(JsonReaders, DatesStrictOptionalAndLenient) {
    const Json reply = object(
        R"({"expiresAt":"2024-05-01T12:00:00Z","bad":"soon","num":17,"nil":null})");
    const auto expected = parseIso8601("2024-05-01T12:00:00Z");
    EXPECT_EQ(requireDate(reply, "expiresAt"), expected);
    expectFormatError([&] { (void)requireDate(reply, "bad"); }, "unparsable strict date");
    expectFormatError([&] { (void)requireDate(reply, "absent"); }, "missing strict date");

    EXPECT_EQ(lenientDate(reply, "expiresAt"), expected);
    EXPECT_FALSE(lenientDate(reply, "bad").has_value());
    EXPECT_FALSE(lenientDate(reply, "num").has_value());
    EXPECT_FALSE(lenientDate(reply, "nil").has_value());
    EXPECT_FALSE(lenientDate(reply, "absent").has_value());

    EXPECT_FALSE(optionalDate(reply, "bad").has_value()); // a text that does not parse: none
    EXPECT_FALSE(optionalDate(reply, "nil").has_value());
    expectFormatError([&] { (void)optionalDate(reply, "num"); }, "number as optional date");
}

TEST(JsonReaders, LenientReadersTreatAContainerThatIsNoObjectAsEmpty) {
    for (const char *container : {"[1,2]", "\"text\"", "7", "null", "true"}) {
        const Json value = object(container);
        // An exception would leave the block at once and skip the checks after it, so the
        // container in the message tells which value caused it.
        EXPECT_NO_THROW({
            EXPECT_FALSE(textIf(value, "name").has_value());
            EXPECT_FALSE(integerIf(value, "count").has_value());
            EXPECT_FALSE(boolIf(value, "flag").has_value());
            EXPECT_FALSE(lenientDate(value, "at").has_value());
        }) << container;
        // The strict readers still refuse it.
        EXPECT_THROW((void)requireText(value, "name"), TypeException) << container;
    }
}

TEST(JsonReaders, ObjectListsSkipNonObjectEntries) {
    const Json reply = object(R"({"nodes":[{"id":"a"},"text",3,null,{"id":"b"}],"map":{},"nil":null})");
    const auto nodes = objectList(reply, "nodes");
    // Of five entries only the two objects remain, without gaps: "b" moves from index 4 to index
    // 1. The size check is fatal because the next line uses that index.
    ASSERT_EQ(nodes.size(), 2U);
    EXPECT_EQ(requireText(*nodes[1], "id"), QStringLiteral("b"));
    EXPECT_TRUE(objectList(reply, "absent").empty());
    EXPECT_TRUE(objectList(reply, "nil").empty());
    // Skipping applies to entries alone. A field that is present, not null and no list is an
    // error, whereas an absent or null one gives an empty list.
    expectFormatError([&] { (void)objectList(reply, "map"); }, "object where list");
}

TEST(JsonParse, RefusesSyntaxErrorsAndInvalidUtf8) {
    expectFormatError([] { (void)parse("{\"a\":"); }, "truncated");
    // The byte 0xff occurs nowhere in valid UTF-8, so the text is refused although its quotes are
    // balanced.
    expectFormatError([] { (void)parse("\"\xff\""); }, "invalid UTF-8");
    // The empty list parses without error; the refusal comes from requireObjectValue.
    expectFormatError([] { (void)requireObjectValue(parse("[]"), "reply"); }, "list reply");
}

TEST(JsonParse, AcceptsNestingUpToItsLimitAndRefusesOneLevelMore) {
    // The depth equals the number of brackets, as the innermost list is empty: lists(2) is [[]].
    const auto lists = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The innermost value is the number 1, which adds no level: objects(2) is {"a":{"a":1}}.
    const auto objects = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += R"({"a":)";
        }
        return text + "1" + std::string(depth, '}');
    };
    EXPECT_NO_THROW((void)parse(lists(512)));
    EXPECT_NO_THROW((void)parse(objects(512)));
    // Lists and objects share one count: one list around 511 objects makes exactly 512.
    EXPECT_NO_THROW((void)parse("[" + objects(511) + "]"));
    // Brackets within texts do not count, and escapes do not end a text early or late.
    EXPECT_NO_THROW((void)parse(R"(["[[[[{", )" + lists(511) + "]"));
    // The text is a single backslash, and the quote after it closes it. A scan that took that
    // quote as escaped would stay inside the text and miss the 512 lists, which with the outer one
    // make 513.
    expectFormatError([&] { (void)parse(R"(["\\", )" + lists(512) + "]"); }, "after an escaped backslash");
    // Here the first inner quote belongs to the text. A scan that ended the text there would take
    // the real closing quote for an opening one and again overlook the lists.
    expectFormatError([&] { (void)parse(R"(["\"", )" + lists(512) + "]"); }, "after an escaped quote");
    expectFormatError([&] { (void)parse(lists(513)); }, "lists too deep");
    expectFormatError([&] { (void)parse(objects(513)); }, "objects too deep");
    // Must end in an ordinary exception: recursion this deep could exhaust the stack, which no
    // handler can catch.
    expectFormatError([&] { (void)parse(R"({"a":1,"b":)" + lists(900'000) + "}"); }, "a million levels");
}

TEST(JsonParse, KeepsKeyOrderAndARepeatedKeyKeepsItsFirstPlaceWithItsLastValue) {
    struct Case {
        const char *label;
        std::string text;
        std::string written;
    };
    std::string longText = "{";
    std::string longWritten = "{";
    // The expected text has forty members, with k3 already holding its final value in its original
    // fourth place.
    for (int i = 0; i < 40; ++i) {
        longText += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        longWritten += "\"k" + std::to_string(i) + "\":" + (i == 3 ? "\"last\"" : std::to_string(i)) + ",";
    }
    // Repeats k3 twice and k39 once, so 43 members are read and 40 remain. Only the last value of
    // k3 may survive.
    longText += R"("k3":"first again","k39":39,"k3":"last"})";
    // Turns the comma after the last member into the closing brace.
    longWritten.back() = '}';
    const Case cases[] = {
        {"order of the text", R"({"zeta":1,"alpha":{"y":[1,{"b":2,"a":3}],"x":null}})",
         R"({"zeta":1,"alpha":{"y":[1,{"b":2,"a":3}],"x":null}})"},
        {"repeated key", R"({"a":1,"b":2,"a":{"c":3}})", R"({"a":{"c":3},"b":2})"},
        {"repeated key in a long object", longText, longWritten},
        {"the same key in nested objects", R"({"a":{"a":1},"b":[{"a":2},{"a":3,"a":4}]})",
         R"({"a":{"a":1},"b":[{"a":2},{"a":4}]})"},
        {"scalars at the top", R"( "text" )", R"("text")"},
    };
    for (const Case &c : cases) {
        // Comparing written text shows order as well as values, which relies on writeCompact
        // keeping the order it is given.
        EXPECT_EQ(writeCompact(parse(c.text)), c.written) << c.label;
    }
}

// A reply of 2 MB that is one wide object: with the parser's old builder, which looked every key up
// among the members before it, reading it took minutes here.
TEST(JsonParse, ReadsAWideObjectWhole) {
    std::string text = "{";
    for (int i = 0; i < 150'000; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    text.back() = '}';
    const Json object = parse(text);
    ASSERT_EQ(object.size(), 150'000U);
    EXPECT_EQ(object.begin().key(), "k0");
    // Sorted keys would put "k99999" last, so this end proves that the order of the text survives.
    EXPECT_EQ((--object.end()).key(), "k149999");
    EXPECT_EQ(requireInteger(object, "k149999"), 149'999);
}

TEST(JsonWriter, CompactOrderedAndMinimallyEscaped) {
    Json value = Json::object();
    value["zeta"] = 1;
    // Only the quote, the backslash and control characters below 0x20 are escaped, with the short
    // form \n where one exists. The slash, the Cyrillic letters and 0x7f are written as they are.
    value["alpha"] = "Привет/\"\\\n\x01\x7f";
    value["list"] = Json::array({nullptr, true, 2.5});
    EXPECT_EQ(writeCompact(value),
              "{\"zeta\":1,\"alpha\":\"Привет/\\\"\\\\\\n\\u0001\x7f\",\"list\":[null,true,2.5]}");
    // Text that is not UTF-8 makes the writer throw instead of putting out a replacement
    // character.
    expectFormatError([] { (void)writeCompact(Json("\xff")); }, "invalid UTF-8 text");
}

} // namespace
} // namespace tarvo::json
