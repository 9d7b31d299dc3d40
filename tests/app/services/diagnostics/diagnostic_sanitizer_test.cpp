#include "services/diagnostics/diagnostic_sanitizer.hpp"

#include "qt_app_fixture.hpp"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace tarvo::diagnostics {
namespace {

using json::Json;

struct TextCase {
    const char *name;
    QString input;
    qsizetype limit;
    QString expected;
};

const QString kFace = QString::fromUtf16(u"\U0001F600"); // one character, two UTF-16 code units
const QString kLoneSurrogate = QString(QChar(0xD800));   // half of a pair, as a broken text may hold

// Every rule of the text cleanup, one row each.
const std::vector<TextCase> &textCases() {
    static const std::vector<TextCase> cases = {
        {"line breaks become one space", QStringLiteral("one\r\n\r\ntwo\u2028three"), 4096,
         QStringLiteral("one two three")},
        {"outer white space is trimmed", QStringLiteral("  \n padded \t"), 4096, QStringLiteral("padded")},
        {"tab survives", QStringLiteral("a\tb"), 4096, QStringLiteral("a\tb")},
        {"bell becomes a space", QStringLiteral("a\u0007b"), 4096, QStringLiteral("a b")},
        {"C1 control becomes a space", QStringLiteral("a\u0085b"), 4096, QStringLiteral("a b")},
        {"terminal colours are removed", QStringLiteral("\u001B[1;31mred\u001B[0m text"), 4096,
         QStringLiteral("red text")},
        {"user information in a URI", QStringLiteral("GET https://alice:s3cr3t@proxy.example:8443/path"), 4096,
         QStringLiteral("GET https://[REDACTED]@proxy.example:8443/path")},
        {"user information without password", QStringLiteral("socks5://bob@10.0.0.1:1080"), 4096,
         QStringLiteral("socks5://[REDACTED]@10.0.0.1:1080")},
        {"quoted value after a colon", QStringLiteral("password: \"hunter2\""), 4096,
         QStringLiteral("password: \"[REDACTED]\"")},
        {"quoted JSON member", QStringLiteral("{\"token\":\"abc\",\"user\":\"bob\"}"), 4096,
         QStringLiteral("{\"token\":\"[REDACTED]\",\"user\":\"bob\"}")},
        {"single-quoted value", QStringLiteral("secret='x y z'"), 4096, QStringLiteral("secret='[REDACTED]'")},
        {"unquoted value after a colon", QStringLiteral("token: abc123 next"), 4096,
         QStringLiteral("token=[REDACTED] next")},
        {"unquoted value ends at a separator", QStringLiteral("token = sid=1; path=/"), 4096,
         QStringLiteral("token=[REDACTED]; path=/")},
        {"secret word inside a longer word", QStringLiteral("accessToken=abc"), 4096,
         QStringLiteral("accessToken=[REDACTED]")},
        {"two-part word written together", QStringLiteral("privatekey=k1"), 4096, QStringLiteral("privatekey=[REDACTED]")},
        {"two-part word joined by _", QStringLiteral("client_secret=k1"), 4096, QStringLiteral("client_secret=[REDACTED]")},
        {"two-part word joined by .", QStringLiteral("public.key=k1"), 4096, QStringLiteral("public.key=[REDACTED]")},
        {"two-part word joined by a space", QStringLiteral("short id=k1"), 4096, QStringLiteral("short id=[REDACTED]")},
        {"two-part word joined by -", QStringLiteral("spider-x: /k1"), 4096, QStringLiteral("spider-x=[REDACTED]")},
        {"two joiners are not one word", QStringLiteral("device__key=k1"), 4096, QStringLiteral("device__key=k1")},
        {"upper case words match", QStringLiteral("PASSWORD=k1"), 4096, QStringLiteral("PASSWORD=[REDACTED]")},
        {"config paths are secrets too", QStringLiteral("config=C:\\x\\y.json"), 4096, QStringLiteral("config=[REDACTED]")},
        {"uuid in either case", QStringLiteral("node 123e4567-E89B-12d3-a456-426614174000 up"), 4096,
         QStringLiteral("node [REDACTED_UUID] up")},
        {"uuid inside a longer run", QStringLiteral("x123e4567-e89b-12d3-a456-426614174000ff"), 4096,
         QStringLiteral("x[REDACTED_UUID]ff")},
        {"plain text is left alone", QStringLiteral("core started on 127.0.0.1:7890"), 4096,
         QStringLiteral("core started on 127.0.0.1:7890")},
        // Added redactions: bearer and basic credentials, escaped JSON, more key words.
        {"bearer header", QStringLiteral("Authorization: Bearer eyJhbGciOi.J9-x_y+z/w== next"), 4096,
         QStringLiteral("Authorization=[REDACTED] next")},
        {"basic header in JSON", QStringLiteral("{\"authorization\":\"Basic dXNlcjpwYXNz\"}"), 4096,
         QStringLiteral("{\"authorization\":\"[REDACTED]\"}")},
        {"proxy bearer header", QStringLiteral("Proxy-Authorization:Bearer abc"), 4096,
         QStringLiteral("Proxy-Authorization=[REDACTED]")},
        {"escaped JSON secret", QStringLiteral("body={\\\"password\\\":\\\"x\\\",\\\"user\\\":\\\"bob\\\"}"), 4096,
         QStringLiteral("body={\\\"password\\\":\\\"[REDACTED]\\\",\\\"user\\\":\\\"bob\\\"}")},
        {"escaped quote inside a JSON secret", QStringLiteral(R"({"password":"p\"q","user":"bob"})"), 4096,
         QStringLiteral(R"({"password":"[REDACTED]","user":"bob"})")},
        {"JSON secret ending in a backslash", QStringLiteral(R"({"token":"p\\","user":"bob"})"), 4096,
         QStringLiteral(R"({"token":"[REDACTED]","user":"bob"})")},
        {"escaped quote inside an escaped JSON secret", QStringLiteral(R"({\"password\":\"p\\\"q\",\"user\":1})"),
         4096, QStringLiteral(R"({\"password\":\"[REDACTED]\",\"user\":1})")},
        {"@ inside the user information", QStringLiteral("socks5://bob:p@ss@proxy.example:1080/x"), 4096,
         QStringLiteral("socks5://[REDACTED]@proxy.example:1080/x")},
        {"secret cut off before its closing quote", QStringLiteral(R"(body {"user":"bob","password":"hunter2)"), 4096,
         QStringLiteral(R"(body {"user":"bob","password":"[REDACTED])")},
        {"passwd", QStringLiteral("passwd=k1"), 4096, QStringLiteral("passwd=[REDACTED]")},
        {"passphrase", QStringLiteral("passphrase: \"k 1\""), 4096, QStringLiteral("passphrase: \"[REDACTED]\"")},
        {"authorization with the Token scheme", QStringLiteral("Authorization: Token 9f8e7d6c next"), 4096,
         QStringLiteral("Authorization=[REDACTED] next")},
        {"authorization with the Digest scheme",
         QStringLiteral("Authorization: Digest username=\"bob\", realm=\"api\", nonce=\"n1\", "
                        "response=\"6629fae49393a053\" next"),
         4096, QStringLiteral("Authorization=[REDACTED] next")},
        {"authorization without a scheme", QStringLiteral("authorization: 9f8e7d6c"), 4096,
         QStringLiteral("authorization=[REDACTED]")},
        {"bare bearer token", QStringLiteral("retrying with Bearer eyJhbGciOi.J9-x_y+z/w== now"), 4096,
         QStringLiteral("retrying with Bearer [REDACTED] now")},
        {"header pairs in a JSON array",
         QStringLiteral(R"(headers=[["accept","json"],["authorization","Bearer abc"],["Set-Cookie","s=1"]])"), 4096,
         QStringLiteral(R"(headers=[["accept","json"],["authorization","[REDACTED]"],["Set-Cookie","[REDACTED]"]])")},
        {"every pair of a cookie header", QStringLiteral("Cookie: sid=1; theme=dark;lang=ru next"), 4096,
         QStringLiteral("Cookie=[REDACTED] next")},
        {"every pair of a set-cookie header", QStringLiteral("Set-Cookie: session=abc; Path=/; HttpOnly"), 4096,
         QStringLiteral("Set-Cookie=[REDACTED]")},
        {"reality keys in a link query",
         QStringLiteral("vless://node.example:443?security=reality&PBK=k3y&sid=ab12&spx=%2Fx&fp=chrome#n"), 4096,
         QStringLiteral("vless://node.example:443?security=reality&PBK=[REDACTED]&sid=[REDACTED]&spx=[REDACTED]"
                        "&fp=chrome#n")},
        {"JSON escaped twice", QStringLiteral(R"(body="{\\\"password\\\":\\\"p\\\\\\\"q\\\",\\\"user\\\":1}")"),
         4096, QStringLiteral(R"(body="{\\\"password\\\":\\\"[REDACTED]\\\",\\\"user\\\":1}")")},
        // Shapes that used to slip through.
        {"an escaped quote after a word does not swallow the next assignment",
         QStringLiteral(R"(config\": password: S3CR3T)"), 4096, QStringLiteral(R"(config\": password=[REDACTED])")},
        {"a value never takes the next assignment with it", QStringLiteral("token=password=S3CR3T"), 4096,
         QStringLiteral("token=password=[REDACTED]")},
        {"an array under a secret key", QStringLiteral(R"({"token":["a1","b]2"],"user":"bob"})"), 4096,
         QStringLiteral(R"({"token":[[REDACTED]],"user":"bob"})")},
        {"an object under a secret key", QStringLiteral(R"({"password":{"v":{"w":"p1"}}, "user":"bob"})"), 4096,
         QStringLiteral(R"({"password":{[REDACTED]}, "user":"bob"})")},
        {"an escaped array under a secret key", QStringLiteral(R"({\"secret\": [\"a1\"],\"user\":1})"), 4096,
         QStringLiteral(R"({\"secret\": [[REDACTED]],\"user\":1})")},
        {"text glued to a list's close is part of the value", QStringLiteral("password=[x]Secret next"), 4096,
         QStringLiteral("password=[[REDACTED]] next")},
        {"a link without user information stops before the next quoted key",
         QStringLiteral(R"({"node":"vless://host:443","password":"hunter2@x"})"), 4096,
         QStringLiteral(R"({"node":"vless://host:443","password":"[REDACTED]"})")},
        {"an array cut off before its end", QStringLiteral(R"({"token":["a1","b2)"), 4096,
         QStringLiteral(R"({"token":[[REDACTED])")},
        {"user information behind escaped slashes", QStringLiteral(R"({"link":"hysteria2:\/\/PASS@node.example:443"})"),
         4096, QStringLiteral(R"({"link":"hysteria2:\/\/[REDACTED]@node.example:443"})")},
        {"a scheme glued to a word", QStringLiteral("link_vless://ID@node.example:443"), 4096,
         QStringLiteral("link_vless://[REDACTED]@node.example:443")},
        {"secret query parameters",
         QStringLiteral("GET /x?apikey=K1&api_key=K2&auth=K3&signature=K4&sig=K5&X-Amz-Signature=K6&page=2"), 4096,
         QStringLiteral("GET /x?apikey=[REDACTED]&api_key=[REDACTED]&auth=[REDACTED]&signature=[REDACTED]"
                        "&sig=[REDACTED]&X-Amz-Signature=[REDACTED]&page=2")},
        {"a percent-encoded query key", QStringLiteral("GET /x?page=2&%74oken=K1&%61pi%5Fkey=K2 next"), 4096,
         QStringLiteral("GET /x?page=2&%74oken=[REDACTED]&%61pi%5Fkey=[REDACTED] next")},
        {"a header pair cut off before its end", QStringLiteral(R"(headers=[["accept","json"],["cookie","s=1)"), 4096,
         QStringLiteral(R"(headers=[["accept","json"],["cookie","[REDACTED])")},
        {"a scheme starting with the Kelvin sign, a form of k", QStringLiteral("Authorization: \u212Aey abc next"), 4096,
         QStringLiteral("Authorization=[REDACTED] next")},
        {"an escaped quote inside a Digest parameter",
         QStringLiteral(R"(Authorization: Digest username="bo\"b", response="f00d" next)"), 4096,
         QStringLiteral("Authorization=[REDACTED] next")},
        {"an upper-case bearer token", QStringLiteral("retrying with BEARER abc123 now"), 4096,
         QStringLiteral("retrying with BEARER [REDACTED] now")},
        // A lone surrogate anywhere in the text stops none of the rules.
        {"authorization beside a lone surrogate", QStringLiteral("Authorization: Bearer abc123 next ") + kLoneSurrogate,
         4096, QStringLiteral("Authorization=[REDACTED] next ") + kLoneSurrogate},
        {"bearer token after a lone surrogate", kLoneSurrogate + QStringLiteral(" retrying with Bearer abc123 now"), 4096,
         kLoneSurrogate + QStringLiteral(" retrying with Bearer [REDACTED] now")},
        {"cookie pairs beside a lone surrogate", QStringLiteral("Cookie: sid=1; theme=dark ") + kLoneSurrogate, 4096,
         QStringLiteral("Cookie=[REDACTED] ") + kLoneSurrogate},
        {"terminal colours beside a lone surrogate", QStringLiteral("\u001B[1;31mred\u001B[0m ") + kLoneSurrogate, 4096,
         QStringLiteral("red ") + kLoneSurrogate},
        // Cuts.
        {"exactly the limit stays", QStringLiteral("abcde"), 5, QStringLiteral("abcde")},
        {"one over the limit is cut", QStringLiteral("abcdef"), 5, QStringLiteral("abcd\u2026")},
        {"limit one keeps the first character", QStringLiteral("abc"), 1, QStringLiteral("a")},
        {"limit zero gives nothing", QStringLiteral("abc"), 0, QString()},
        {"negative limit gives nothing", QStringLiteral("abc"), -3, QString()},
        {"a cut never splits a surrogate pair", QStringLiteral("ab") + kFace + QStringLiteral("cd"), 4,
         QStringLiteral("ab\u2026")},
        {"a pair before the cut stays whole", QStringLiteral("a") + kFace + QStringLiteral("bcd"), 4,
         QStringLiteral("a") + kFace + QStringLiteral("\u2026")},
    };
    return cases;
}

TEST(DiagnosticSanitizer, TextRules) {
    for (const auto &c : textCases()) {
        EXPECT_EQ(DiagnosticSanitizer::text(c.input, c.limit).toStdString(), c.expected.toStdString()) << c.name;
    }
}

TEST(DiagnosticSanitizer, IdentifierCleansWithoutRedaction) {
    EXPECT_EQ(DiagnosticSanitizer::identifier(QStringLiteral(" token=123e4567-e89b-12d3-a456-426614174000\n"), 128),
              QStringLiteral("token=123e4567-e89b-12d3-a456-426614174000"));
    EXPECT_EQ(DiagnosticSanitizer::identifier(QStringLiteral("abcdef"), 4), QStringLiteral("abc\u2026"));
}

TEST(DiagnosticSanitizer, OptionalTextTakesOnlyNonEmptyTexts) {
    EXPECT_EQ(DiagnosticSanitizer::optionalText(QStringLiteral(" x "), 10), QStringLiteral("x"));
    EXPECT_EQ(DiagnosticSanitizer::optionalText(Json("y"), 10), QStringLiteral("y"));
    EXPECT_FALSE(DiagnosticSanitizer::optionalText(QStringLiteral(" \r\n "), 10));
    EXPECT_FALSE(DiagnosticSanitizer::optionalText(DiagnosticValue(), 10));
    EXPECT_FALSE(DiagnosticSanitizer::optionalText(42, 10));
}

TEST(DiagnosticSanitizer, KeyKeepsTheAllowedCharacters) {
    EXPECT_EQ(DiagnosticSanitizer::key(QStringLiteral("  connection stage!! ")), QStringLiteral("connection_stage_"));
    EXPECT_EQ(DiagnosticSanitizer::key(QStringLiteral("a.b:c/d-e_f")), QStringLiteral("a.b:c/d-e_f"));
    EXPECT_EQ(DiagnosticSanitizer::key(QStringLiteral("节点 状态")), QStringLiteral("_"));
    EXPECT_EQ(DiagnosticSanitizer::key(QString(100, u'k')).size(), 64);
}

TEST(DiagnosticSanitizer, MetadataFiltersAndCleans) {
    const QString uuid = QStringLiteral("123e4567-e89b-12d3-a456-426614174000");
    const DiagnosticMetadata entries = {
        {QStringLiteral("Api-Token"), QStringLiteral("a")},
        {QStringLiteral("configPath"), QStringLiteral("b")},
        {QStringLiteral("private key"), QStringLiteral("c")},
        {QStringLiteral("user_passwd"), QStringLiteral("d")},
        {QStringLiteral("Passphrase"), QStringLiteral("e")},
        {QStringLiteral("   "), QStringLiteral("blank key")},
        {QStringLiteral("nodeId"), uuid},
        {QStringLiteral("label"), uuid},
        {QStringLiteral("count"), 3},
        {QStringLiteral("ratio"), 0.5},
        {QStringLiteral("ok"), true},
        {QStringLiteral("missing"), nullptr},
        {QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN()},
        {QStringLiteral("inf"), std::numeric_limits<double>::infinity()},
        {QStringLiteral("list"), Json::array({1, 2})},
        {QStringLiteral("map"), Json::object({{"a", 1}})},
        {QStringLiteral("when"), Instant::fromMilliseconds(1'767'225'600'123)},
        {QStringLiteral(" odd key "), QStringLiteral("first")},
        {QStringLiteral("odd key"), QStringLiteral("second")},
    };
    const Json expected = Json::parse(R"({"nodeId":")" + uuid.toStdString() +
                                      R"(","label":"[REDACTED_UUID]","count":3,"ratio":0.5,"ok":true,)"
                                      R"("missing":null,"when":"2026-01-01T00:00:00.123Z","odd_key":"second"})");
    EXPECT_EQ(DiagnosticSanitizer::metadata(entries), expected);
}

TEST(DiagnosticSanitizer, MetadataKeepsTheFirst64Entries) {
    DiagnosticMetadata entries;
    for (int i = 0; i < 100; ++i) {
        entries.emplace_back(QStringLiteral("k%1").arg(i), i);
    }
    const Json cleaned = DiagnosticSanitizer::metadata(entries);
    ASSERT_EQ(cleaned.size(), 64U);
    EXPECT_EQ(cleaned.begin().key(), "k0");
    EXPECT_EQ((--cleaned.end()).key(), "k63");
}

// Random secrets inside the lines that logs really carry never come out.
TEST(DiagnosticSanitizer, RandomSecretsNeverSurvive) {
    const std::vector<QString> templates = {
        QStringLiteral("login failed password=%1 for user bob"),
        QStringLiteral("{\"user\":\"bob\",\"accessToken\":\"%1\",\"ok\":false}"),
        QStringLiteral("refresh-token: %1"),
        QStringLiteral("proxy https://bob:%1@proxy.example:443/ refused"),
        QStringLiteral("> Authorization: Bearer %1\r\n> Host: api.example"),
        QStringLiteral("Authorization: Basic %1"),
        QStringLiteral("request body {\\\"password\\\":\\\"%1\\\"}"),
        QStringLiteral("vless short_id='%1' spiderX=/%1"),
        QStringLiteral("obfs-password = %1; mode=fast"),
        QStringLiteral("Set-Cookie: session=%1; HttpOnly"),
        QStringLiteral("client.secret:\"%1\""),
        QStringLiteral("DEVICE KEY=%1,next=1"),
    };
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+_.-~@");
    std::mt19937 generator(20261219);
    std::uniform_int_distribution<int> length(8, 40);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
    for (int round = 0; round < 400; ++round) {
        QString secret;
        const int size = length(generator);
        for (int i = 0; i < size; ++i) {
            secret.append(alphabet.at(pick(generator)));
        }
        const QString line = templates.at(static_cast<std::size_t>(round) % templates.size()).arg(secret);
        const QString cleaned = DiagnosticSanitizer::text(line);
        EXPECT_FALSE(cleaned.contains(secret)) << line.toStdString() << " -> " << cleaned.toStdString();
    }
}

// The redaction rules written as the patterns they were specified by. The sanitiser's scanners
// must give the same text for every input.
struct ReferencePatterns {
    QString space = QStringLiteral(R"(\s\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})");
    QString quote = QStringLiteral(R"((?:\\*["']))");
    QString valueEnd = space + QStringLiteral(R"(,;}"')");
    QString authParam = QStringLiteral(R"([a-z0-9!#$%&*+.^_`|~\-]+[%1]*=[%1]*(?:"(?:[^"\\]|\\.)*"|[^%2]+))").arg(space, valueEnd);
    static QString secretWords(const QString &joiner) {
        return QStringLiteral("(?:password|passwd|passphrase|secret|token|uuid|authorization|cookie|private%1key|"
                              "access%1key|refresh%1token|credential|public%1key|short%1id|spider%1x|"
                              "obfs%1password|client%1secret|device%1key|node%1uuid|config)")
            .arg(joiner);
    }
    QString words = secretWords(QStringLiteral(R"([_. \-]?)"));
    // The secret words as they can stand inside an unquoted value, which white space ends.
    QString wordsWithoutSpaces = secretWords(QStringLiteral(R"([_.\-]?)"));
    // A quoted value that ends at the first quote of its kind that its level of escaping leaves
    // unescaped, or at the end of the text. Branch reset: every kind of opening quote is group
    // `n`, the closing one group n + 1.
    static QString quotedValue(int n) {
        return QStringLiteral(R"((["'])(?:\\.|[^\\]|\\+$)*?(\%1|$)|)"
                              R"((\\["'])(?:\\\\(?:\\.|[^\\])|\\[^\\]|[^\\]|\\+$)*?(\%1|$)|)"
                              R"((\\{2,}["'])[\s\S]*?((?<!\\)\%1|$))")
            .arg(n);
    }
    // The items of a list or map up to its matching close: texts taken whole, lists nested.
    QString listItems = QStringLiteral(R"((?:(?&text)|\\+(?!["'\\])|[^\[\]{}"'\\]|(?&list))*)");
    QString listDefinitions =
        QStringLiteral(R"((?(DEFINE)(?<text>(?<q1>["'])(?:\\.|[^\\]|\\+$)*?(?:\k<q1>|$)|)"
                       R"((?<q2>\\["'])(?:\\\\(?:\\.|[^\\])|\\[^\\]|[^\\]|\\+$)*?(?:\k<q2>|$)|)"
                       R"((?<q3>\\{2,}["'])[\s\S]*?(?:(?<!\\)\k<q3>|$))(?<list>[\[{]%1(?:[\]}]|$))))")
            .arg(listItems);
    std::vector<std::pair<QRegularExpression, QString>> steps = {
        {pattern(QStringLiteral(R"(([a-z][a-z0-9+.\-]*:(?://|\\/\\/))[^%1/]+@)").arg(space)),
         QStringLiteral("\\1[REDACTED]@")},
        {pattern(QStringLiteral(R"(([?&](?:pbk|sid|spx|apikey|api_key|auth|signature|sig|x-amz-signature)=)[^&#%1]+)")
                     .arg(space)),
         QStringLiteral("\\1[REDACTED]")},
        {pattern(QStringLiteral(R"((\[[%1]*(\\*["'])[^"'\\\[\],]*%2\2[%1]*,[%1]*)(?|%3))")
                     .arg(space, words, quotedValue(3))),
         QStringLiteral("\\1\\3[REDACTED]\\4")},
        {pattern(QStringLiteral(R"((authorization%1?[%2]*[:=][%2]*)[a-z][a-z0-9!#$%&*+.^_`|~\-]*[%2]+)"
                                R"((?:%3(?:[%2]*,[%2]*%3)*|[^%4\\]+))")
                     .arg(quote, space, authParam, valueEnd)),
         QStringLiteral("\\1[REDACTED]")},
        {pattern(QStringLiteral(R"((cookie%1?[%2]*[:=][%2]*)(?!\\+["'])[^%3]+(?:;[%2]*[^%3]+)*)").arg(quote, space, valueEnd)),
         QStringLiteral("\\1[REDACTED]")},
        {pattern(QStringLiteral(R"(\b(bearer[%1]+)[^%2\\]+)").arg(space, valueEnd)), QStringLiteral("\\1[REDACTED]")},
        // A quoted value, or a list or map whose brackets stay ("[REDACTED]" left by an earlier step
        // is no list).
        {pattern(QStringLiteral(R"((%1?%2%1?[%3]*[:=][%3]*)(?|%4|(?!(?-i:\[REDACTED\]))([\[{])%5(?:([\]}])[^%3,;}"']*|$))%6)")
                     .arg(quote, words, space, quotedValue(2), listItems, listDefinitions)),
         QStringLiteral("\\1\\2[REDACTED]\\3")},
        // An unquoted value ends before the next secret assignment it runs into.
        {pattern(QStringLiteral(R"((%1?%2%1?)[%3]*[:=][%3]*(?!\\+["']|\{|\[(?!(?-i:REDACTED\])))(?:(?!%4[:=])[^%3,;}"'])+)")
                     .arg(quote, words, space, wordsWithoutSpaces)),
         QStringLiteral("\\1=[REDACTED]")},
        {pattern(QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")),
         QStringLiteral("[REDACTED_UUID]")},
    };

    static QRegularExpression pattern(const QString &source) {
        return QRegularExpression(source, QRegularExpression::CaseInsensitiveOption);
    }
};

// The redaction rules written as the patterns they were specified by. The sanitiser's scanners
// must give the same text for every input.
QString referenceRedaction(QString text) {
    static const ReferencePatterns reference;
    for (const auto &[pattern, replacement] : reference.steps) {
        text.replace(pattern, replacement);
    }
    return text;
}

TEST(DiagnosticSanitizer, ScannersAgreeWithThePatterns) {
    for (const auto &[pattern, replacement] : ReferencePatterns().steps) {
        ASSERT_TRUE(pattern.isValid()) << pattern.errorString().toStdString() << " at "
                                       << pattern.patternErrorOffset() << ": " << pattern.pattern().toStdString();
    }
    const std::vector<QString> pieces = {
        QStringLiteral("password"), QStringLiteral("Token"), QStringLiteral("refresh_token"), QStringLiteral("accessKey"),
        QStringLiteral("authorization"), QStringLiteral("Bearer "), QStringLiteral("uuid"), QStringLiteral("node uuid"),
        QStringLiteral("\""), QStringLiteral("'"), QStringLiteral("\\\""), QStringLiteral("\\"), QStringLiteral(":"),
        QStringLiteral("="), QStringLiteral(" "), QStringLiteral(","), QStringLiteral(";"), QStringLiteral("}"),
        QStringLiteral("x"), QStringLiteral("a1"), QStringLiteral("https://u:p@h/"), QStringLiteral("{"),
        QStringLiteral("123e4567-e89b-12d3-a456-426614174000"), QStringLiteral("-"), QStringLiteral("\u00A0"),
        QStringLiteral("Set-Cookie"), QStringLiteral("Digest "), QStringLiteral("n=\"v\""), QStringLiteral("["),
        QStringLiteral("]"), QStringLiteral("?sid"), QStringLiteral("&pbk"), QStringLiteral("\\\\\\\""),
        QStringLiteral("_"), QStringLiteral(":\\/\\/"), QStringLiteral("?auth"), QStringLiteral("&Sig"),
    };
    std::mt19937 generator(7);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 14);
    for (int round = 0; round < 20000; ++round) {
        QString input = QStringLiteral("a");
        for (int i = length(generator); i > 0; --i) {
            input += pieces[pick(generator)];
        }
        input += u'z';
        ASSERT_EQ(DiagnosticSanitizer::text(input).toStdString(), referenceRedaction(input).toStdString())
            << input.toStdString();
    }
}

class ReadFileTailTest : public testing::QtAppTest {
protected:
    QString write(const QByteArray &bytes) {
        const QString path = folder.filePath(QStringLiteral("connection.log"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir folder;
};

TEST_F(ReadFileTailTest, ReadsOnlyTheLastBytesAndTheLast300Lines) {
    QByteArray bytes;
    for (int i = 0; i < 200'000; ++i) {
        bytes += "2026-01-01T10:00:00.000 event=" + QByteArray::number(i) + " token=abc\r\n";
    }
    const QStringList lines = await(DiagnosticSanitizer::readFileTail(write(bytes), 65536));
    ASSERT_EQ(lines.size(), 300);
    EXPECT_EQ(lines.last(), QStringLiteral("2026-01-01T10:00:00.000 event=199999 token=[REDACTED]"));
    EXPECT_EQ(lines.first(), QStringLiteral("2026-01-01T10:00:00.000 event=199700 token=[REDACTED]"));
}

// A window that starts inside a line would keep the end of whatever that line held.
TEST_F(ReadFileTailTest, WindowStartingInsideALineDropsThatPartialLine) {
    const QByteArray head = "connect password=";
    const QByteArray secret = "hunter2-and-more";
    const QByteArray tail = "\nnext line\nlast line\n";
    const QString path = write(head + secret + tail);
    const qint64 intoTheSecret = tail.size() + secret.size() / 2;
    EXPECT_EQ(await(DiagnosticSanitizer::readFileTail(path, intoTheSecret)),
              (QStringList{QStringLiteral("next line"), QStringLiteral("last line")}));
    // A window that starts exactly at a line keeps it; a window without a line end keeps nothing.
    EXPECT_EQ(await(DiagnosticSanitizer::readFileTail(path, tail.size() - 1)),
              (QStringList{QStringLiteral("next line"), QStringLiteral("last line")}));
    EXPECT_TRUE(await(DiagnosticSanitizer::readFileTail(path, 5)).isEmpty());
    // The whole file fits: its first line is whole and stays.
    EXPECT_EQ(await(DiagnosticSanitizer::readFileTail(path, 4096)).size(), 3);
}

TEST_F(ReadFileTailTest, DecodesBrokenBytesAndDropsBlankLines) {
    const QStringList lines = await(DiagnosticSanitizer::readFileTail(write("\x80 first\n  \n\nsecond\n"), 100));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("\uFFFD first"), QStringLiteral("second")}));
}

TEST_F(ReadFileTailTest, NothingToReadGivesAnEmptyList) {
    const QString path = write("line\n");
    EXPECT_TRUE(await(DiagnosticSanitizer::readFileTail(folder.filePath(QStringLiteral("missing.log")), 100)).isEmpty());
    EXPECT_TRUE(await(DiagnosticSanitizer::readFileTail(QStringLiteral("  "), 100)).isEmpty());
    EXPECT_TRUE(await(DiagnosticSanitizer::readFileTail(path, 0)).isEmpty());
    EXPECT_TRUE(await(DiagnosticSanitizer::readFileTail(folder.path(), 100)).isEmpty());
}

} // namespace
} // namespace tarvo::diagnostics
