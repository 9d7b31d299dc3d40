#include "ui/exit_region.hpp"

#include "ui/app_text.hpp"

#include <algorithm>
#include <array>

namespace tarvo::connection {
namespace {

using ui::AppTextEntry;

// Sorted by code; the texts in the order of AppLanguage: Russian, Chinese, English.
constexpr std::array kRegionNames = {
    AppTextEntry{"AU", {"Австралия", "澳大利亚", "Australia"}},
    AppTextEntry{"BR", {"Бразилия", "巴西", "Brazil"}},
    AppTextEntry{"CA", {"Канада", "加拿大", "Canada"}},
    AppTextEntry{"DE", {"Германия", "德国", "Germany"}},
    AppTextEntry{"FR", {"Франция", "法国", "France"}},
    AppTextEntry{"GB", {"Великобритания", "英国", "United Kingdom"}},
    AppTextEntry{"HK", {"Гонконг", "香港", "Hong Kong"}},
    AppTextEntry{"IN", {"Индия", "印度", "India"}},
    AppTextEntry{"JP", {"Япония", "日本", "Japan"}},
    AppTextEntry{"KR", {"Корея", "韩国", "South Korea"}},
    AppTextEntry{"NL", {"Нидерланды", "荷兰", "Netherlands"}},
    AppTextEntry{"RU", {"Россия", "俄罗斯", "Russia"}},
    AppTextEntry{"SG", {"Сингапур", "新加坡", "Singapore"}},
    AppTextEntry{"TW", {"Тайвань", "台湾", "Taiwan"}},
    AppTextEntry{"US", {"США", "美国", "United States"}},
};
static_assert(std::is_sorted(kRegionNames.begin(), kRegionNames.end(),
                             [](const AppTextEntry &a, const AppTextEntry &b) { return a.key < b.key; }),
              "the lookup searches the table by code");

} // namespace

QString ExitRegion::label(const ui::LanguageScope *scope, const std::optional<QString> &code) {
    return code ? name(ui::LanguageScope::of(scope), *code) : QString();
}

QString ExitRegion::name(ui::AppLanguage language, const QString &code) {
    return ui::AppText::valueIn(kRegionNames, language, code);
}

} // namespace tarvo::connection
