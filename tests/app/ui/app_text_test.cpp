// The text lookups, placeholder filling, the language scope and the mapping of errors to texts.

#include "base/errors/connection_exception.hpp"
#include "base/errors/control_api_exception.hpp"
#include "base/errors/update_exceptions.hpp"
#include "services/subscription/subscription_exception.hpp"
#include "ui/app_text.hpp"
#include "ui/app_text_context.hpp"
#include "ui/route_mode_text.hpp"

#include <QLocale>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvo::ui {
namespace {

using subscription::SubscriptionError;
using subscription::SubscriptionException;

// Sorted by key, as the generated table is.
constexpr AppTextEntry kSmallTable[] = {
    {"english_only", {"", "", "Only English"}},
    {"greeting", {"Привет", "你好", "Hello"}},
    {"untranslated", {"", "", ""}},
};

// Uses the small table through valueIn(), so the order of fallbacks is tested apart from the
// wording of the real table.
TEST(AppTextTest, LookupFallsBackToEnglishAndThenToTheKey) {
    struct Case {
        AppLanguage language;
        const char *key;
        QString expected;
    };
    // "english_only" gives its English text for both Russian and Chinese, while "missing", which
    // has no entry, comes back as itself.
    const Case cases[] = {
        {AppLanguage::russian, "greeting", QStringLiteral("Привет")},
        {AppLanguage::chinese, "greeting", QStringLiteral("你好")},
        {AppLanguage::english, "greeting", QStringLiteral("Hello")},
        {AppLanguage::russian, "english_only", QStringLiteral("Only English")},
        {AppLanguage::chinese, "english_only", QStringLiteral("Only English")},
        {AppLanguage::chinese, "untranslated", QStringLiteral("untranslated")},
        {AppLanguage::russian, "missing", QStringLiteral("missing")},
        {AppLanguage::english, "", QString()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppText::valueIn(kSmallTable, c.language, QString::fromLatin1(c.key)), c.expected) << c.key;
    }
}

TEST(AppTextTest, FormedKeysMissingFromTheTableShowAsTheKey) {
    // Reads the real table. A status without an entry shows as its raw key, so a gap is visible on
    // screen instead of leaving a blank.
    EXPECT_EQ(AppText::value(AppLanguage::english, u"payment_status_lost"), QStringLiteral("payment_status_lost"));
    EXPECT_EQ(AppText::value(AppLanguage::russian, u"payment_status_paid"), QStringLiteral("Оплачен"));
}

TEST(AppTextTest, WithoutAScopeTextsAreRussian) {
    // A null scope is a valid argument: the context then falls back to Russian.
    const AppTextContext context(nullptr);
    EXPECT_EQ(context.language(), AppLanguage::russian);
    // Compares with the table instead of a literal, so rewording the entry does not break this
    // test.
    EXPECT_EQ(context.t(QStringLiteral("connect")), AppText::value(AppLanguage::russian, u"connect"));
}

// Each entry of the values is applied to the whole text before the next one is looked at, which
// makes the order of the entries part of the result.
TEST(AppTextTest, PlaceholdersAreReplacedInOrderByPlainReplacement) {
    struct Case {
        QString text;
        TextValues values;
        QString expected;
    };
    // With a = "{b}" and b = "B", "{a} {b}" first becomes "{b} {b}" and then "B B". With a = "A"
    // and b = "{a}" it becomes "A {b}" and then "A {a}", which stays because a has had its turn.
    // The last row shows that "$1" and a backslash in a value are copied as they are, not read as
    // replacement syntax.
    const Case cases[] = {
        {QStringLiteral("{count} new replies"), {{QStringLiteral("count"), QStringLiteral("3")}},
         QStringLiteral("3 new replies")},
        {QStringLiteral("{a} and {a}"), {{QStringLiteral("a"), QStringLiteral("x")}}, QStringLiteral("x and x")},
        {QStringLiteral("{used} of {limit}"), {{QStringLiteral("used"), QStringLiteral("1")}},
         QStringLiteral("1 of {limit}")},
        // A value holding a later entry's placeholder is replaced again; one holding an earlier one stays.
        {QStringLiteral("{a} {b}"), {{QStringLiteral("a"), QStringLiteral("{b}")}, {QStringLiteral("b"), QStringLiteral("B")}},
         QStringLiteral("B B")},
        {QStringLiteral("{a} {b}"), {{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("b"), QStringLiteral("{a}")}},
         QStringLiteral("A {a}")},
        {QStringLiteral("{a}"), {{QStringLiteral("a"), QStringLiteral("$1 \\n {}")}}, QStringLiteral("$1 \\n {}")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fillPlaceholders(c.text, c.values), c.expected) << c.text.toStdString();
    }
}

TEST(AppTextTest, TfFillsTheTextOfTheScopesLanguage) {
    // The context is given the scope's address, so the scope is declared first and outlives it.
    const LanguageScope scope(AppLanguage::english);
    const AppTextContext context(&scope);
    // Depends on the English wording of "support_unread" in the real table, which has to contain
    // {count}.
    EXPECT_EQ(context.tf(QStringLiteral("support_unread"), {{QStringLiteral("count"), QStringLiteral("3")}}),
              QStringLiteral("3 new replies"));
}

TEST(AppTextTest, ComposedTextsTakeThePunctuationOfTheirLanguage) {
    // The language decides the colon: Russian and English take a half-width one followed by a
    // blank, Chinese a full-width one without a blank.
    EXPECT_EQ(labelled(AppLanguage::russian, QStringLiteral("Причина"), QStringLiteral("x")), QStringLiteral("Причина: x"));
    EXPECT_EQ(labelled(AppLanguage::english, QStringLiteral("After"), QStringLiteral("x")), QStringLiteral("After: x"));
    EXPECT_EQ(labelled(AppLanguage::chinese, QStringLiteral("原因"), QStringLiteral("x")), QStringLiteral("原因：x"));
    // Without a scope, the punctuation follows Russian just as the texts do.
    EXPECT_EQ(AppTextContext(nullptr).labelled(QStringLiteral("Причина"), QStringLiteral("x")), QStringLiteral("Причина: x"));
    // Here the label already ends in its colon and no language is passed, so the label's own last
    // character decides about the blank: one after ":", none after "：".
    EXPECT_EQ(afterLabel(QStringLiteral("Активность:"), QStringLiteral("x")), QStringLiteral("Активность: x"));
    EXPECT_EQ(afterLabel(QStringLiteral("最近活动："), QStringLiteral("x")), QStringLiteral("最近活动：x"));
    EXPECT_EQ(clauseComma(AppLanguage::russian), QStringLiteral(", "));
    EXPECT_EQ(clauseComma(AppLanguage::english), QStringLiteral(", "));
    // The full-width comma carries its own spacing, so no blank follows it, unlike in the other
    // two languages.
    EXPECT_EQ(clauseComma(AppLanguage::chinese), QStringLiteral("，"));

    // A single closing period is dropped before the separator, but the three dots of "Checking..."
    // stay. The last part keeps its period, as in "Build: 1.", because no separator follows it.
    // One part alone comes back unchanged, and an empty list gives an empty text.
    const std::pair<QStringList, QString> joins[] = {
        {{QStringLiteral("Вы используете последнюю версию."), QStringLiteral("Сборка: 67")},
         QStringLiteral("Вы используете последнюю версию · Сборка: 67")},
        {{QStringLiteral("已是最新版本。"), QStringLiteral("构建：67")}, QStringLiteral("已是最新版本 · 构建：67")},
        {{QStringLiteral("Checking..."), QStringLiteral("Build: 1.")}, QStringLiteral("Checking... · Build: 1.")},
        {{QStringLiteral("Build: 67")}, QStringLiteral("Build: 67")},
        {{}, QString()},
    };
    for (const auto &[parts, joined] : joins) {
        EXPECT_EQ(joinedWithDots(parts), joined);
    }
}

TEST(RouteModeTextTest, NamesEachModeInTheScopesLanguage) {
    using connection::ConnectionRouteMode;
    struct Case {
        AppLanguage language;
        ConnectionRouteMode mode;
        const char *labelKey;
        const char *descriptionKey;
    };
    // Covers each mode in more than one language, so a text tied to a fixed language would fail in
    // at least one row.
    const Case cases[] = {
        {AppLanguage::english, ConnectionRouteMode::smart, "smart", "smart_detail"},
        {AppLanguage::english, ConnectionRouteMode::global, "global", "global_detail"},
        {AppLanguage::chinese, ConnectionRouteMode::global, "global", "global_detail"},
        {AppLanguage::russian, ConnectionRouteMode::smart, "smart", "smart_detail"},
    };
    for (const Case &c : cases) {
        // A new scope for each row keeps the language of one case from carrying over to the next.
        const LanguageScope scope(c.language);
        const AppTextContext context(&scope);
        const RouteModeText text(context, c.mode);
        // The label and the description are separate table entries, the second under the mode's
        // key with "_detail" added.
        EXPECT_EQ(text.label(), AppText::value(c.language, QString::fromLatin1(c.labelKey))) << c.labelKey;
        EXPECT_EQ(text.description(), AppText::value(c.language, QString::fromLatin1(c.descriptionKey))) << c.descriptionKey;
    }
    const LanguageScope english(AppLanguage::english);
    // Pins one literal text. The comparisons above would also hold if a key had no entry, since
    // both sides would then show the key.
    EXPECT_EQ(RouteModeText(AppTextContext(&english), ConnectionRouteMode::global).label(), QStringLiteral("Global proxy"));
}

TEST(LanguageScopeTest, NotifiesOnlyWhenTheLanguageChanges) {
    // A scope built without a language starts in Russian, the same language that is used when
    // there is no scope.
    LanguageScope scope;
    EXPECT_EQ(scope.language(), AppLanguage::russian);
    int changes = 0;
    // A plain functor is connected directly, so the counter is already up to date when
    // setLanguage() returns.
    QObject::connect(&scope, &LanguageScope::languageChanged, [&changes] { ++changes; });
    // Setting the language it already has must stay silent, otherwise everything bound to the
    // signal would update for nothing.
    scope.setLanguage(AppLanguage::russian);
    EXPECT_EQ(changes, 0);
    scope.setLanguage(AppLanguage::chinese);
    // Repeats the previous call on purpose: two calls but one change, so the count below is 1.
    scope.setLanguage(AppLanguage::chinese);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(scope.code(), QStringLiteral("zh"));
    // With a scope present, the static form gives the same code as the scope itself.
    EXPECT_EQ(LanguageScope::codeOf(&scope), QStringLiteral("zh"));
}

TEST(LanguageScopeTest, WithoutAScopeTheCodeIsTheSystemLocalesLanguage) {
    // The two defaults differ: without a scope the language is Russian, but the code follows the
    // system locale. One must not be derived from the other.
    EXPECT_EQ(LanguageScope::of(nullptr), AppLanguage::russian);
    // The expected code is worked out from the system locale at run time, so the test holds on a
    // machine in another language.
    EXPECT_EQ(LanguageScope::codeOf(nullptr), QLocale::languageToCode(QLocale::system().language()));
}

TEST(AppLanguageTest, NamesAndCodesRoundTrip) {
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::chinese, AppLanguage::english}) {
        // Both conversions back return an optional, so an unrecognised name would show up as an
        // empty value here and not as some default language.
        EXPECT_EQ(appLanguageFromName(appLanguageName(language)), language);
        EXPECT_EQ(appLanguageFromCode(appLanguageCode(language)), language);
    }
    // The round trip would also pass with different names used consistently, so these lines fix
    // the actual strings for two of the languages.
    EXPECT_EQ(appLanguageName(AppLanguage::chinese), QStringLiteral("chinese"));
    EXPECT_EQ(appLanguageCode(AppLanguage::russian), QStringLiteral("ru"));
    // Names are matched case-sensitively: "russian" is accepted, "Russian" is not, and the result
    // is empty instead of a fallback.
    EXPECT_EQ(appLanguageFromName(QStringLiteral("Russian")), std::nullopt);
}

// One row per kind of error and code family, in the order the mapping checks them.
TEST(ErrorTextTest, MapsEachKindOfErrorToItsKey) {
    // The label in the first field identifies a row when it fails, because an exception_ptr has no
    // readable form to print.
    struct Case {
        const char *what;
        std::exception_ptr error;
        QString key;
    };
    // The message is the same in each row, so only the code can make the resulting keys differ.
    const auto update = [](const char *code) {
        return std::make_exception_ptr(ClientUpdateException(QString::fromLatin1(code), QStringLiteral("log text")));
    };
    // The status is fixed at 400 so that the code alone selects the key: "unauthorized" maps to
    // the expired session even though the status here is not 401.
    const auto control = [](const char *code) {
        return std::make_exception_ptr(ControlApiException(QString::fromLatin1(code), QStringLiteral("server text"), 400));
    };
    // Leaves the HTTP status out. The httpStatus error, whose text includes that number, is
    // checked in the next test.
    const auto subscriptionError = [](SubscriptionError error) {
        return std::make_exception_ptr(SubscriptionException(error));
    };
    // Several codes may share one key, as size_mismatch and both checksum codes do. A code that is
    // not known within its family falls to the family's general key: "disk_full" gives
    // update_failed and "account_unpaid" gives control_request_failed. For a StateException the
    // message itself acts as the code, and "engine busy" ends in operation_failed. The last rows
    // cover a thrown int and a null pointer, which has to be tested for before rethrowing, since
    // std::rethrow_exception requires a non-null one.
    const Case cases[] = {
        {"update timeout", update("timeout"), QStringLiteral("update_timeout")},
        {"update network", update("network"), QStringLiteral("update_network_error")},
        {"update invalid_response", update("invalid_response"), QStringLiteral("update_invalid_response")},
        {"update http_status", update("http_status"), QStringLiteral("update_download_failed")},
        {"update too_large", update("too_large"), QStringLiteral("update_too_large")},
        {"update size_mismatch", update("size_mismatch"), QStringLiteral("update_integrity_failed")},
        {"update checksum_mismatch", update("checksum_mismatch"), QStringLiteral("update_integrity_failed")},
        {"update checksum_failed", update("checksum_failed"), QStringLiteral("update_integrity_failed")},
        {"update invalid_filename", update("invalid_filename"), QStringLiteral("update_invalid_package")},
        {"update insecure_url", update("insecure_url"), QStringLiteral("update_invalid_package")},
        {"update missing_artifact", update("missing_artifact"), QStringLiteral("update_invalid_package")},
        {"update cancelled code", update("cancelled"), QStringLiteral("update_cancelled")},
        {"update cancelled", std::make_exception_ptr(UpdateCancelledException()), QStringLiteral("update_cancelled")},
        {"update other", update("disk_full"), QStringLiteral("update_failed")},
        {"installer", std::make_exception_ptr(UpdateInstallException(QStringLiteral("log text"))),
         QStringLiteral("update_install_failed")},
        {"subscription invalidUrl", subscriptionError(SubscriptionError::invalidUrl), QStringLiteral("subscription_invalid")},
        {"subscription contentTooLarge", subscriptionError(SubscriptionError::contentTooLarge),
         QStringLiteral("subscription_too_large")},
        {"subscription timeout", subscriptionError(SubscriptionError::timeout), QStringLiteral("subscription_timeout")},
        {"subscription network", subscriptionError(SubscriptionError::network),
         QStringLiteral("subscription_network_error")},
        {"subscription invalidContent", subscriptionError(SubscriptionError::invalidContent),
         QStringLiteral("subscription_invalid_content")},
        {"subscription noNodes", subscriptionError(SubscriptionError::noNodes), QStringLiteral("subscription_no_nodes")},
        {"state subscription_required", std::make_exception_ptr(StateException(QStringLiteral("subscription_required"))),
         QStringLiteral("subscription_required")},
        {"state node_incomplete", std::make_exception_ptr(StateException(QStringLiteral("node_incomplete"))),
         QStringLiteral("node_incomplete")},
        {"state other", std::make_exception_ptr(StateException(QStringLiteral("engine busy"))),
         QStringLiteral("operation_failed")},
        {"advice", std::make_exception_ptr(ConnectionAdvice(ConnectionAction::chooseLine)),
         QStringLiteral("network_action_chooseLine")},
        {"cancellation", std::make_exception_ptr(ConnectionCancelled()), QStringLiteral("network_action_cancelled")},
        {"control response_too_large", control("response_too_large"), QStringLiteral("control_response_too_large")},
        {"control invalid_response", control("invalid_response"), QStringLiteral("control_invalid_response")},
        {"control invalid_json", control("invalid_json"), QStringLiteral("control_invalid_response")},
        {"control invalid_lease", control("invalid_lease"), QStringLiteral("control_invalid_response")},
        {"control timeout", control("timeout"), QStringLiteral("control_timeout")},
        {"control tls_error", control("tls_error"), QStringLiteral("control_tls_error")},
        {"control network_error", control("network_error"), QStringLiteral("control_network_error")},
        {"control unauthorized", control("unauthorized"), QStringLiteral("control_session_expired")},
        {"control invalid_device", control("invalid_device"), QStringLiteral("control_invalid_device")},
        {"control device_limit_reached", control("device_limit_reached"), QStringLiteral("control_device_limit_reached")},
        {"control invalid_credentials", control("invalid_credentials"), QStringLiteral("control_invalid_credentials")},
        {"control invalid_input", control("invalid_input"), QStringLiteral("control_invalid_input")},
        {"control conflict", control("conflict"), QStringLiteral("control_conflict")},
        {"control forbidden", control("forbidden"), QStringLiteral("control_forbidden")},
        {"control not_found", control("not_found"), QStringLiteral("control_not_found")},
        {"control internal_error", control("internal_error"), QStringLiteral("control_internal_error")},
        {"control rate_limited", control("rate_limited"), QStringLiteral("control_rate_limited")},
        {"control no_available_nodes", control("no_available_nodes"), QStringLiteral("control_reason_no_available_nodes")},
        {"control denial reason", control("account_unpaid"), QStringLiteral("control_request_failed")},
        {"control other", control("request_failed"), QStringLiteral("control_request_failed")},
        {"connection", std::make_exception_ptr(ConnectionException(QStringLiteral("core exited"))),
         QStringLiteral("connection_failed")},
        {"format error", std::make_exception_ptr(FormatException(QStringLiteral("bad"))), QStringLiteral("operation_failed")},
        {"standard exception", std::make_exception_ptr(std::runtime_error("boom")), QStringLiteral("operation_failed")},
        {"foreign value", std::make_exception_ptr(42), QStringLiteral("operation_failed")},
        {"no error", std::exception_ptr(), QStringLiteral("operation_failed")},
    };
    for (const Case &c : cases) {
        // Only the key is compared here. The values that fill a text's placeholders are checked
        // through errorText() in the next test.
        const TextKey mapped = errorTextKey(c.error);
        EXPECT_EQ(mapped.key, c.key) << c.what;
        // The lookup returns the key itself when there is no entry, so a result that differs from
        // the key proves the table has a text for it. This catches a key renamed in the mapping
        // but not in the table.
        EXPECT_NE(AppText::value(AppLanguage::english, mapped.key), mapped.key) << c.what << ": the key has no text";
    }
}

TEST(ErrorTextTest, FillsTheStatusOfASubscriptionAndTheNameOfAnAdvice) {
    // English is set explicitly because the expected sentences below are literal English texts,
    // while the default would be Russian.
    const LanguageScope scope(AppLanguage::english);
    const AppTextContext context(&scope);
    // The status passed with the exception, 503, ends up in the sentence.
    EXPECT_EQ(context.errorText(std::make_exception_ptr(SubscriptionException(SubscriptionError::httpStatus, 503))),
              QStringLiteral("The subscription server returned HTTP 503."));
    // The name given with the advice fills the gap in the sentence. The action alone selects which
    // sentence it is.
    EXPECT_EQ(context.errorText(std::make_exception_ptr(ConnectionAdvice(ConnectionAction::closeTun, QStringLiteral("Clash")))),
              QStringLiteral("Turn off TUN in Clash. Tarvo will continue connecting automatically."));
    // Without a name the placeholder is still replaced, by nothing, so the sentence shows a gap
    // and not the braces.
    EXPECT_EQ(context.errorText(std::make_exception_ptr(ConnectionAdvice(ConnectionAction::closeTun))),
              QStringLiteral("Turn off TUN in . Tarvo will continue connecting automatically."));
}

TEST(ErrorTextTest, NeverShowsTheErrorsOwnMessage) {
    const LanguageScope scope(AppLanguage::english);
    const AppTextContext context(&scope);
    // The message contains markup, so if it leaked into the text it could be displayed as
    // formatting as well as reveal the server's wording.
    const QString text = context.errorText(
        std::make_exception_ptr(ControlApiException(QStringLiteral("conflict"), QStringLiteral("<b>raw server text</b>"), 409)));
    // Comparing the whole text, and not just looking for the raw message, also rules out anything
    // being added before or after the sentence chosen by the code "conflict".
    EXPECT_EQ(text, QStringLiteral("This username or email is already registered."));
}

} // namespace
} // namespace tarvo::ui
