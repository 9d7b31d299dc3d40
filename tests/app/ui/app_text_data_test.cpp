// Checks of the built-in localisation table itself: what a translator or a code change can break.

#include "app_text_entry_texts.hpp"

#include "base/errors/connection_exception.hpp"
#include "ui/app_text.hpp"

#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::ui {
namespace {

constexpr AppLanguage kLanguages[] = {AppLanguage::russian, AppLanguage::chinese, AppLanguage::english};

QSet<QString> placeholders(const QString &text) {
    // Anything in braces, so that a translated or misspelt placeholder counts as a different one.
    static const QRegularExpression placeholder(QStringLiteral("\\{[^{}]*\\}"));
    QSet<QString> found;
    for (auto match = placeholder.globalMatch(text); match.hasNext();) {
        found.insert(match.next().captured());
    }
    return found;
}

bool hasKey(const QString &key) {
    for (const AppTextEntry &entry : AppText::entries()) {
        if (keyOf(entry) == key) {
            return true;
        }
    }
    return false;
}

TEST(AppTextDataTest, EveryKeyHasANonEmptyTextInEachLanguage) {
    ASSERT_FALSE(AppText::entries().empty());
    for (const AppTextEntry &entry : AppText::entries()) {
        for (const AppLanguage language : kLanguages) {
            EXPECT_FALSE(textOf(entry, language).trimmed().isEmpty())
                << entry.key << " in " << appLanguageName(language).toStdString();
        }
    }
}

TEST(AppTextDataTest, EachKeyHasTheSamePlaceholdersInAllLanguages) {
    for (const AppTextEntry &entry : AppText::entries()) {
        const QSet<QString> english = placeholders(textOf(entry, AppLanguage::english));
        EXPECT_EQ(placeholders(textOf(entry, AppLanguage::russian)), english) << entry.key;
        EXPECT_EQ(placeholders(textOf(entry, AppLanguage::chinese)), english) << entry.key;
    }
}

TEST(AppTextDataTest, TranslationsAreWrittenInTheirOwnScript) {
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    for (const AppTextEntry &entry : AppText::entries()) {
        EXPECT_TRUE(cyrillic.match(textOf(entry, AppLanguage::russian)).hasMatch()) << entry.key << " (Russian)";
        EXPECT_TRUE(han.match(textOf(entry, AppLanguage::chinese)).hasMatch()) << entry.key << " (Chinese)";
        EXPECT_NE(textOf(entry, AppLanguage::russian), textOf(entry, AppLanguage::english)) << entry.key;
        EXPECT_NE(textOf(entry, AppLanguage::chinese), textOf(entry, AppLanguage::english)) << entry.key;
    }
}

TEST(AppTextDataTest, TheProductNameIsWrittenAlikeInTheSameTextsOfEveryLanguage) {
    for (const AppTextEntry &entry : AppText::entries()) {
        const bool english = textOf(entry, AppLanguage::english).contains(QLatin1String("Tarvo"));
        EXPECT_EQ(textOf(entry, AppLanguage::russian).contains(QLatin1String("Tarvo")), english) << entry.key;
        EXPECT_EQ(textOf(entry, AppLanguage::chinese).contains(QLatin1String("Tarvo")), english) << entry.key;
    }
}

TEST(AppTextDataTest, KeysFormedAtRunTimeExist) {
    std::vector<QString> formed;
    for (const ConnectionAction action :
         {ConnectionAction::cancelled, ConnectionAction::connectNetwork, ConnectionAction::chooseLine,
          ConnectionAction::limitedProxy, ConnectionAction::renewAccess, ConnectionAction::companyProxy,
          ConnectionAction::checkProxySettings, ConnectionAction::releaseSystemProxy, ConnectionAction::changeNetwork,
          ConnectionAction::officeNetwork, ConnectionAction::disconnectNamedVpn, ConnectionAction::disconnectProduct,
          ConnectionAction::closeTun, ConnectionAction::disconnectVpn, ConnectionAction::reconnecting}) {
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
        EXPECT_TRUE(hasKey(key)) << key.toStdString();
    }
}

TEST(AppTextDataTest, EntriesAreSortedSoTheLookupFindsEveryKey) {
    for (const AppTextEntry &entry : AppText::entries()) {
        EXPECT_EQ(AppText::value(AppLanguage::english, keyOf(entry)), textOf(entry, AppLanguage::english)) << entry.key;
    }
}

} // namespace
} // namespace tarvo::ui
