// Checks of the built-in localisation table itself: what a translator or a code change can break.

#include "app_text_entry_texts.hpp"

#include "base/errors/connection_exception.hpp"
#include "ui/app_text.hpp"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::ui {
namespace {

// Walks the localisation table entry by entry and holds its texts to rules that compare the three
// languages with each other or with the conventions of their script. Small helpers reduce a text
// to something comparable: its set of placeholders, or a list of punctuation faults. The
// punctuation rules are themselves tried on hand-written samples, so that a clean run over the
// table means something. The last tests look at keys instead: those put together at run time must
// exist, and the lookup must reach each entry.
constexpr AppLanguage kLanguages[] = {AppLanguage::russian, AppLanguage::chinese, AppLanguage::english};

// Returns a set, so order and repetition do not matter: "{a} {b} {a}" and "{b} {a}" compare equal,
// which leaves translators free to reorder.
QSet<QString> placeholders(const QString &text) {
    // Anything in braces, so that a translated or misspelt placeholder counts as a different one.
    static const QRegularExpression placeholder(QStringLiteral("\\{[^{}]*\\}"));
    QSet<QString> found;
    // captured() without an argument gives the whole match, so the braces are part of each stored
    // item.
    for (auto match = placeholder.globalMatch(text); match.hasNext();) {
        found.insert(match.next().captured());
    }
    return found;
}

// What reads wrong in a text of `language`: Han characters or full-width marks in Russian or
// English, half-width ": " or ", " or a blank after a full-width mark in Chinese, and in every
// language a sentence's period before the " · " separator. Empty when nothing does.
QStringList punctuationFaults(const QString &text, AppLanguage language) {
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    static const QRegularExpression fullWidth(QStringLiteral("[，：；（）。！？、]"));
    // Two alternatives: a half-width mark followed by a blank anywhere, or one directly after a
    // Han character. "HTTP:80" therefore passes, while "原因:80" does not.
    static const QRegularExpression halfWidthInChinese(QStringLiteral("[:,;!?] |\\p{Han}[:,;!?]"));
    // Round brackets are left out of this set, unlike the one above, so a blank after a closing
    // full-width bracket is accepted.
    static const QRegularExpression blankAfterFullWidth(QStringLiteral("[，：；。！？、] "));
    static const QRegularExpression periodBeforeDot(QStringLiteral("[.。] · "));
    QStringList faults;
    // Adds at most one fault per rule, however often the rule matches in the text.
    const auto check = [&](const QRegularExpression &rule, const char *fault) {
        if (rule.match(text).hasMatch()) {
            faults.append(QString::fromLatin1(fault));
        }
    };
    if (language == AppLanguage::chinese) {
        check(halfWidthInChinese, "half-width mark");
        check(blankAfterFullWidth, "blank after a full-width mark");
    } else {
        check(han, "Han character");
        check(fullWidth, "full-width mark");
    }
    check(periodBeforeDot, "period before ' · '");
    return faults;
}

// Scans the whole table instead of using the lookup, so the answer does not depend on the entries
// being sorted.
bool hasKey(const QString &key) {
    for (const AppTextEntry &entry : AppText::entries()) {
        if (keyOf(entry) == key) {
            return true;
        }
    }
    return false;
}

TEST(AppTextDataTest, EveryKeyHasANonEmptyTextInEachLanguage) {
    // With an empty table the loops in these tests would have nothing to check and would pass, so
    // this stops the test first.
    ASSERT_FALSE(AppText::entries().empty());
    for (const AppTextEntry &entry : AppText::entries()) {
        for (const AppLanguage language : kLanguages) {
            // Reads the entry directly, because AppText::value() falls back to English and would
            // hide a missing translation. Trimming makes a text of blanks count as empty.
            EXPECT_FALSE(textOf(entry, language).trimmed().isEmpty())
                << entry.key << " in " << appLanguageName(language).toStdString();
        }
    }
}

TEST(AppTextDataTest, EachKeyHasTheSamePlaceholdersInAllLanguages) {
    for (const AppTextEntry &entry : AppText::entries()) {
        // English serves as the reference, so a wrong placeholder in the English text makes both
        // comparisons fail.
        const QSet<QString> english = placeholders(textOf(entry, AppLanguage::english));
        EXPECT_EQ(placeholders(textOf(entry, AppLanguage::russian)), english) << entry.key;
        EXPECT_EQ(placeholders(textOf(entry, AppLanguage::chinese)), english) << entry.key;
    }
}

TEST(AppTextDataTest, TranslationsAreWrittenInTheirOwnScript) {
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    for (const AppTextEntry &entry : AppText::entries()) {
        // One character of the script is enough, so texts may mix in Latin names. The inequality
        // checks below catch an English text copied unchanged.
        EXPECT_TRUE(cyrillic.match(textOf(entry, AppLanguage::russian)).hasMatch()) << entry.key << " (Russian)";
        EXPECT_TRUE(han.match(textOf(entry, AppLanguage::chinese)).hasMatch()) << entry.key << " (Chinese)";
        EXPECT_NE(textOf(entry, AppLanguage::russian), textOf(entry, AppLanguage::english)) << entry.key;
        EXPECT_NE(textOf(entry, AppLanguage::chinese), textOf(entry, AppLanguage::english)) << entry.key;
    }
}

TEST(AppTextDataTest, ThePunctuationCheckFindsWhatReadsWrong) {
    struct Case {
        AppLanguage language;
        QString text;
        bool faulty;
    };
    // The samples cover both outcomes for Russian and Chinese. For instance, "原因： 网络错误" breaks
    // only the blank rule, while "构建：67 · HTTP 503" passes because its blanks follow neither a
    // full-width mark nor a period.
    const Case cases[] = {
        {AppLanguage::russian, QStringLiteral("Причина: нет сети, повторите."), false},
        {AppLanguage::russian, QStringLiteral("После：2026-03-07"), true},
        {AppLanguage::english, QStringLiteral("₽ 2059.65，the final amount"), true},
        {AppLanguage::english, QStringLiteral("Plan 年度"), true},
        {AppLanguage::russian, QStringLiteral("Вы используете последнюю версию. · Сборка: 67"), true},
        {AppLanguage::chinese, QStringLiteral("原因：网络错误，请重试。"), false},
        {AppLanguage::chinese, QStringLiteral("原因: 网络错误"), true},
        {AppLanguage::chinese, QStringLiteral("原因, 网络错误"), true},
        {AppLanguage::chinese, QStringLiteral("原因： 网络错误"), true},
        {AppLanguage::chinese, QStringLiteral("已是最新版本。 · 构建：67"), true},
        {AppLanguage::chinese, QStringLiteral("构建：67 · HTTP 503"), false},
    };
    for (const Case &c : cases) {
        // Compares only whether there is a fault, not which one, so a sample caught by a different
        // rule than intended still passes.
        EXPECT_EQ(!punctuationFaults(c.text, c.language).isEmpty(), c.faulty) << c.text.toStdString();
    }
}

TEST(AppTextDataTest, PunctuationFollowsTheLanguage) {
    for (const AppTextEntry &entry : AppText::entries()) {
        for (const AppLanguage language : kLanguages) {
            const QString text = textOf(entry, language);
            const QStringList faults = punctuationFaults(text, language);
            EXPECT_TRUE(faults.isEmpty()) << entry.key << " in " << appLanguageName(language).toStdString() << ": "
                                          << text.toStdString() << " (" << faults.join(u", ").toStdString() << ")";
        }
    }
}

TEST(AppTextDataTest, TheProductNameIsWrittenAlikeInTheSameTextsOfEveryLanguage) {
    for (const AppTextEntry &entry : AppText::entries()) {
        // Compares presence, not the number of mentions, and is case-sensitive: a translation that
        // writes the name in another case counts as lacking it.
        const bool english = textOf(entry, AppLanguage::english).contains(QLatin1String("Tarvo"));
        EXPECT_EQ(textOf(entry, AppLanguage::russian).contains(QLatin1String("Tarvo")), english) << entry.key;
        EXPECT_EQ(textOf(entry, AppLanguage::chinese).contains(QLatin1String("Tarvo")), english) << entry.key;
    }
}

TEST(AppTextDataTest, KeysFormedAtRunTimeExist) {
    // These keys are joined from a prefix and a name, so searching the code for the full key does
    // not find its use. A new action, status or category has to be added here by hand to be
    // covered.
    std::vector<QString> formed;
    for (const ConnectionAction action :
         {ConnectionAction::cancelled, ConnectionAction::connectNetwork, ConnectionAction::chooseLine,
          ConnectionAction::limitedProxy, ConnectionAction::renewAccess, ConnectionAction::companyProxy,
          ConnectionAction::checkProxySettings, ConnectionAction::releaseSystemProxy, ConnectionAction::changeNetwork,
          ConnectionAction::officeNetwork, ConnectionAction::disconnectNamedVpn, ConnectionAction::disconnectProduct,
          ConnectionAction::closeTun, ConnectionAction::disconnectVpn, ConnectionAction::reconnecting}) {
        // For example, chooseLine gives "network_action_chooseLine".
        formed.push_back(QStringLiteral("network_action_") + connectionActionName(action));
    }
    for (const char *status : {"submitted", "accepted_by_server", "delayed", "bounced", "failed", "unknown"}) {
        formed.push_back(QStringLiteral("email_delivery_") + QLatin1String(status));
    }
    for (const char *status : {"pending", "paid", "failed", "cancelled", "refunded", "replaced", "deleted"}) {
        formed.push_back(QStringLiteral("payment_status_") + QLatin1String(status));
    }
    for (const char *category : {"bank", "recommended", "wallet", "crypto"}) {
        formed.push_back(QStringLiteral("payment_category_") + QLatin1String(category));
    }
    for (const QString &key : formed) {
        // Uses hasKey() because the lookup answers a missing key with the key itself instead of
        // failing.
        EXPECT_TRUE(hasKey(key)) << key.toStdString();
    }
}

TEST(AppTextDataTest, EntriesAreSortedSoTheLookupFindsEveryKey) {
    for (const AppTextEntry &entry : AppText::entries()) {
        // An entry the lookup cannot reach comes back as its key, which differs from its text. Two
        // entries sharing a key but not a text fail here as well.
        EXPECT_EQ(AppText::value(AppLanguage::english, keyOf(entry)), textOf(entry, AppLanguage::english)) << entry.key;
    }
}

} // namespace
} // namespace tarvo::ui
