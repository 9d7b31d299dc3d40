/*
 * Resolves interface texts by key: the UTF-16 key is encoded as UTF-8, searched for in a sorted
 * table, and the text found is copied into a QString.
 */
#include "ui/app_text.hpp"

#include <algorithm>

namespace tarvo::ui {
namespace {

#include "app_text_table.inc"

const AppTextEntry *findEntry(std::span<const AppTextEntry> all, std::string_view key) {
    // The table must be sorted as std::string_view compares, byte by byte; in any other order the
    // search can miss a key that is present.
    const auto found = std::lower_bound(all.begin(), all.end(), key,
                                        [](const AppTextEntry &entry, std::string_view wanted) { return entry.key < wanted; });
    return found != all.end() && found->key == key ? &*found : nullptr;
}

QString utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

QString AppText::value(AppLanguage language, QStringView key) { return valueIn(kAppTextEntries, language, key); }

QString AppText::valueIn(std::span<const AppTextEntry> table, AppLanguage language, QStringView key) {
    // Named so that the bytes outlive the view that the search reads.
    const QByteArray utf8Key = key.toUtf8();
    if (const AppTextEntry *entry = findEntry(table, std::string_view(utf8Key.constData(), utf8Key.size()))) {
        for (const AppLanguage candidate : {language, AppLanguage::english}) {
            if (const std::string_view text = entry->text(candidate); !text.empty()) {
                return utf8(text);
            }
        }
    }
    return key.toString();
}

std::span<const AppTextEntry> AppText::entries() { return kAppTextEntries; }

} // namespace tarvo::ui
