/*
 * Holds the notification texts in a constant table with one row per key and one column per
 * language. A lookup scans the rows for the key, then picks the column by language, so an unknown
 * language still finds a text while an unknown key comes back as it is.
 */
#include "features/notifications/notification_text.hpp"

#include <array>

namespace tarvo::app {
namespace {

struct Entry {
    const char *key;
    const char *english;
    const char *russian;
    const char *chinese;
};

// The size must match the number of rows: extra rows do not compile, and missing ones would leave
// entries with null pointers at the end. The "{count}" marks in the last rows are filled by the
// caller and must be kept in each translation.
constexpr std::array<Entry, 23> kTable{{
    {"messages", "Messages", "Уведомления", "消息"},
    {"detail", "Message details", "Уведомление", "消息详情"},
    {"mark_all_read", "Mark all read", "Прочитать все", "全部已读"},
    {"all", "All", "Все", "全部"},
    {"unread", "Unread", "Непрочитанные", "未读"},
    {"empty", "No messages yet", "Уведомлений пока нет", "暂时没有消息"},
    {"no_unread", "No unread messages", "Нет непрочитанных уведомлений", "没有未读消息"},
    {"failed", "Could not refresh messages.", "Не удалось обновить уведомления.", "消息同步失败，请稍后重试。"},
    {"membership", "Membership", "Подписка", "会员服务"},
    {"payment", "Payment", "Оплата", "支付结果"},
    {"account", "Account security", "Безопасность", "账号安全"},
    {"service", "Service status", "Сервис", "服务状态"},
    {"update", "Product update", "Обновление", "产品更新"},
    {"renew", "Renew now", "Продлить", "立即续费"},
    {"orders", "View orders", "Открыть заказы", "查看订单"},
    {"view_account", "View account", "Открыть аккаунт", "查看账号"},
    {"view_nodes", "View nodes", "Открыть узлы", "查看节点"},
    {"view_update", "View update", "Проверить обновление", "查看更新"},
    {"done", "Done", "Готово", "完成"},
    {"just_now", "Just now", "Сейчас", "刚刚"},
    {"minutes", "{count}m ago", "{count} мин. назад", "{count} 分钟前"},
    {"hours", "{count}h ago", "{count} ч. назад", "{count} 小时前"},
    {"days", "{count}d ago", "{count} дн. назад", "{count} 天前"},
}};

} // namespace

QString notificationText(const QString &language, const QString &key) {
    for (const Entry &entry : kTable) {
        if (key == QLatin1String(entry.key)) {
            // Every row holds all three columns, so the English fallback is never needed here.
            if (language == QLatin1String("chinese") || language == QLatin1String("zh")) {
                // The columns hold text outside Latin-1, so they are decoded as UTF-8, while the
                // keys are plain ASCII and can be compared as Latin-1.
                return QString::fromUtf8(entry.chinese);
            }
            if (language == QLatin1String("russian") || language == QLatin1String("ru")) {
                return QString::fromUtf8(entry.russian);
            }
            return QString::fromUtf8(entry.english);
        }
    }
    // For example, the key "foo" is answered with "foo", so a missing row shows up as its key on
    // the page.
    return key;
}

} // namespace tarvo::app
