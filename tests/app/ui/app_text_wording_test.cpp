// Checks of the wording of the localisation table: the English texts that the screens rely on word
// for word, and one term per thing in Russian and Chinese.

#include "app_text_entry_texts.hpp"

#include "ui/app_text.hpp"

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

namespace tarvo::ui {
namespace {

// One row pairs a lookup key with the English text expected for it. Both members are plain
// pointers to string literals, which live for the whole run, so a row owns nothing and copies for
// free. They also keep the struct a literal type, so the table below can be constexpr; a QString
// member would rule that out. Rows are filled by position, key first and then English, and both
// have the same type, so the compiler accepts a swapped pair and only the test run shows it.
struct QuotedEnglish {
    // The key is passed to AppText::value as it stands, so its spelling and case have to be those
    // of the table: "network_action_closeTun" has a capital T. It is also what a failure prints,
    // since two keys can share one text, as "connected" and "node_connected" both expect
    // "Connected".
    const char *key;
    // The expected text is raw, with its placeholders unfilled: "{completed} / {total}" is
    // compared as those very characters, so renaming a placeholder in the localisation table fails
    // the test even when the sentence around it stays the same. Typographic characters count too.
    // "Checking…" ends in one character, which is three bytes in UTF-8, and does not equal
    // "Checking..." with three full stops. The same goes for the curly quotes, the curved
    // apostrophe and the middle dot.
    const char *english;
};

// The keys whose English the screens are laid out and documented for, with that English word for word.
constexpr QuotedEnglish kQuotedEnglish[] = {
    {"network_action_closeTun", "Turn off TUN in {name}. Tarvo will continue connecting automatically."},
    {"network_action_disconnectNamedVpn", "Disconnect “{name}” in Windows VPN settings. Tarvo will continue connecting automatically."},
    {"network_action_disconnectVpn", "Disconnect the other active VPN on this computer. Tarvo will continue connecting automatically."},
    {"network_action_companyProxy", "Switch to a network that allows Tarvo, or ask your network administrator to allow it."},
    {"network_action_changeNetwork", "Check your Wi-Fi or Ethernet connection, then try again."},
    {"network_action_chooseLine", "Choose another server in the same region, or switch networks and try again."},
    {"network_action_limitedProxy", "To use your browser, turn off TUN on the home screen and reconnect. Only apps that use the system proxy will use Tarvo."},
    {"network_action_cancelled", "Connection cancelled."},
    {"network_action_reconnecting", "Reconnecting. You can continue once the connection is restored."},
    {"network_action_connectNetwork", "Connect to Wi-Fi or plug in an Ethernet cable. Tarvo will continue connecting automatically."},
    {"network_action_officeNetwork", "Connect to your work network or restore your work VPN, then reconnect Tarvo."},
    {"network_action_renewAccess", "Reconnect to Tarvo to renew your connection access."},
    {"network_action_releaseSystemProxy", "Turn off the system proxy in your other proxy app, then reconnect to Tarvo."},
    {"network_action_checkProxySettings", "Check your Windows proxy settings and exceptions, then reconnect to Tarvo."},
    {"network_proxy_restored", "The system proxy is back on. You can keep using your browser and apps that support the system proxy."},
    {"network_action_disconnectProduct", "Open {name} and disconnect its VPN. Tarvo will continue connecting automatically."},
    {"connected", "Connected"},
    {"connecting", "Connecting"},
    {"disconnecting", "Disconnecting"},
    {"disconnected", "Not connected"},
    {"connect", "Connect"},
    {"disconnect", "Disconnect"},
    {"current_node", "Current node"},
    {"choose_node", "Choose a node"},
    {"change_node", "Change"},
    {"smart", "Smart routing"},
    {"global", "Global proxy"},
    {"smart_detail", "Direct routes are matched to your current network. Other traffic uses the selected node."},
    {"global_detail", "All traffic uses the current node."},
    {"tun_tooltip", "TUN global capture; applies on the next connection"},
    {"routes_title", "Routing"},
    {"routes_subtitle", "Choose how traffic leaves this computer."},
    {"no_available_nodes", "No nodes available"},
    {"automatic_node", "Automatic selection"},
    {"automatic_node_hint", "Selects an available node when you connect"},
    {"nodes", "Nodes"},
    {"check_all", "Check all"},
    {"testing", "Checking…"},
    {"all_nodes", "All nodes"},
    {"other_nodes", "Other nodes"},
    {"sort_latency_ascending", "Latency: low to high"},
    {"sort_latency_descending", "Latency: high to low"},
    {"available", "Available"},
    {"unavailable", "Unavailable"},
    {"pending", "Not tested"},
    {"probe_queued", "Queued"},
    {"probe_testing", "Checking"},
    {"probe_failed_short", "Failed"},
    {"probe_progress", "Checked {completed} / {total}"},
    {"probe_connected_note", "Nodes are checked without affecting your current connection."},
    {"check_summary", "{available} / {total} available"},
    {"node_connected", "Connected"},
    {"node_connecting", "Connecting"},
    {"node_selected", "Selected"},
    {"node_connectable", "Ready to connect"},
    {"update_subscription_hint", "Update the subscription in Settings first"},
    {"exit_region", "Exit region"},
    {"latency", "Latency"},
    {"status", "Status"},
    {"protocol", "Protocol"},
    {"not_checked", "Not checked"},
    {"probe", "Probe"},
    {"connect_node", "Connect"},
    {"switch_connect", "Switch and connect"},
    {"navigation_home", "Home"},
    {"navigation_account", "Account"},
    {"settings", "Settings"},
    {"official_website", "Official website"},
    {"official_website_open_failed", "Could not open the official website."},
    {"update_subscription_first", "Update the subscription in Settings first."},
    {"node_switch_failed", "Switching failed. The previous node was restored."},
    {"route_switch_failed", "Routing switch failed. The previous connection was restored."},
    {"route_switched", "Routing switched; the current connection was re-established."},
    {"traffic_mode_saved", "The traffic mode will apply on the next connection."},
    {"cancel", "Cancel"},
    {"tun_switch_failed", "TUN switching failed. The previous connection was restored."},
    {"proxy_recovery_failed", "The system proxy could not be restored after the previous interrupted session. Turn off the proxy in Windows Settings."},
    {"operation_failed", "The action failed. Please try again."},
    {"subscription_required", "Save and update the subscription in Settings before choosing a real node."},
    {"node_incomplete", "The current node details are incomplete, so it cannot be switched."},
    {"later", "Later"},
    {"retry", "Retry"},
    {"subscription_invalid", "Enter a valid subscription address."},
    {"subscription_updated", "Imported {count} supported nodes."},
    {"subscription_http_error", "The subscription server returned HTTP {status}."},
    {"subscription_too_large", "The subscription exceeds 2 MB."},
    {"subscription_timeout", "The subscription server timed out."},
    {"subscription_network_error", "Could not connect to the subscription server. Check your network."},
    {"subscription_invalid_content", "The subscription content has an unrecognized format."},
    {"subscription_no_nodes", "No usable supported nodes were found in the subscription."},
    {"save_failed", "Could not save. Please try again."},
    {"language", "Language"},
    {"select_language", "Choose a language"},
    {"logout_account", "Sign out"},
    {"logout_confirm_title", "Sign out?"},
    {"logout_confirm_message", "You will need to sign in again to continue using Tarvo."},
    {"logout_confirm", "Sign out"},
    {"tarvo_account", "Tarvo Account"},
    {"account_active", "Active"},
    {"account_unpaid", "Membership required"},
    {"account_unavailable", "Unavailable"},
    {"valid_until", "Valid until"},
    {"not_set", "Not set"},
    {"device_limit", "Device limit"},
    {"device_count", "{count} devices"},
    {"preferences", "Preferences"},
    {"current_version", "Current version"},
    {"account_logged_out", "Signed out"},
    {"account_login_hint", "Sign in to view account validity and device limits"},
    {"login_account", "Sign in"},
    {"account_section", "Account"},
    {"membership_service", "Membership"},
    {"buy_membership", "Buy membership"},
    {"renew_membership", "Renew membership"},
    {"auth_required_fields", "Enter your username and password."},
    {"register_title", "Create a Tarvo account"},
    {"login_title", "Sign in to Tarvo"},
    {"username", "Username"},
    {"username_hint", "Enter your username"},
    {"password", "Password"},
    {"password_hint", "Enter your password"},
    {"register_submit", "Register and sign in"},
    {"register_email", "Email"},
    {"register_email_hint", "Enter your email address"},
    {"register_email_code", "Email verification code"},
    {"register_email_code_hint", "Enter the 6-digit code"},
    {"register_send_code", "Send code"},
    {"register_resend_in", "Resend in {seconds}s"},
    {"email_delivery_submitted", "Request submitted; awaiting delivery status."},
    {"email_delivery_accepted_by_server", "The receiving mail server accepted the message. Check spam too; inbox placement is not guaranteed."},
    {"email_delivery_delayed", "Delivery is delayed; the provider is still trying."},
    {"email_delivery_bounced", "The receiving server rejected the email. Check your address or retry later."},
    {"email_delivery_failed", "Email delivery failed. Please retry later."},
    {"email_delivery_unknown", "Delivery status is unavailable. Check your email or retry later."},
    {"register_code_sent", "Code request submitted. Awaiting delivery status."},
    {"register_email_required", "Enter your email address and verification code."},
    {"forgot_password", "Forgot password?"},
    {"reset_title", "Reset password"},
    {"reset_subtitle", "Get a code at the email linked to your account."},
    {"reset_new_password", "New password"},
    {"reset_confirm_password", "Confirm new password"},
    {"reset_submit", "Reset password"},
    {"reset_required_fields", "Enter your username, email, code, and new password."},
    {"reset_password_mismatch", "The new passwords do not match."},
    {"reset_code_sent", "If the account details match, a code has been emailed."},
    {"reset_completed", "Password reset. Sign in with your new password."},
    {"reset_no_email_help", "No verified email on your account? Contact an administrator."},
    {"login", "Sign in"},
    {"back_to_login", "Back to sign in"},
    {"apply_account", "Create account"},
    {"device_management", "Devices"},
    {"device_back", "Back"},
    {"device_slots_used", "Device slots used"},
    {"device_registered", "Registered devices"},
    {"device_unknown_system", "Unknown system"},
    {"device_slots", "{used} of {limit} devices used"},
    {"device_current", "This device"},
    {"device_last_seen", "Last active:"},
    {"device_remove", "Remove device"},
    {"device_remove_title", "Remove this device?"},
    {"device_remove_confirm", "Removing {name} will sign it out and free a slot. It can sign in again later."},
    {"device_removed", "Device removed and slot freed"},
    {"device_quota_full", "Device limit reached. Remove an old device to continue signing in."},
    {"device_quota_available", "A slot is available. Tap Continue sign-in to finish signing in."},
    {"device_continue_login", "Continue sign-in"},
    {"device_refresh", "Refresh"},
    {"device_empty", "No registered devices"},
    {"device_unknown", "Unknown device"},
    {"device_request_failed", "Unable to manage devices. Refresh and try again."},
    {"device_remove_forbidden", "You cannot remove this device."},
    {"support_title", "Tarvo Support"},
    {"support_telegram", "Contact support on Telegram"},
    {"support_telegram_failed", "Could not open Telegram."},
    {"support_jump_to_latest", "Jump to latest messages"},
    {"support_subtitle", "I will look into it right away and help you work it out."},
    {"support_delayed", "This reply is delayed. Your message is saved and processing will continue when the service recovers."},
    {"support_ai_unavailable", "The reply service is unavailable for now. Your message is saved and processing will continue when it recovers."},
    {"support_ai_processing", "Support is analyzing this message…"},
    {"support_ai_queued", "Your message is saved and waiting for the service to process it."},
    {"support_ai_retrying", "The reply service is busy. Your message is saved and we are retrying automatically."},
    {"support_ai_attention", "This reply is delayed. Your message is saved and processing will continue when the service recovers."},
    {"support_ai_disabled", "Automatic replies are temporarily paused. Your message is saved."},
    {"support_received", "Message received"},
    {"support_entry_title", "Contact support"},
    {"support_unread", "{count} new replies"},
    {"support_connection_help", "Help with this connection"},
    {"support_diagnostic_ready", "The latest connection diagnostic will be attached automatically."},
    {"support_diagnostic_attached", "The latest connection diagnostic is attached."},
    {"support_remove_diagnostic", "Remove diagnostic"},
    {"support_empty_title", "How can I help?"},
    {"support_empty_hint", "Describe the problem in your own words. I will keep the context and follow up from here."},
    {"support_quick_connection", "I cannot connect"},
    {"support_quick_account", "Account question"},
    {"support_input_hint", "Tell me what happened…"},
    {"support_closed", "This conversation is closed, but its history is saved."},
    {"support_feedback_saved", "Thanks, your feedback was saved."},
    {"support_feedback_yes", "Yes, it works now"},
    {"support_feedback_no", "The problem remains"},
    {"support_issue_resolved", "Resolved"},
    {"support_issue_tracking", "Being followed up"},
    {"support_issue_open", "Looking into it"},
    {"support_network_error", "Could not reach support. Check your network."},
    {"support_timeout", "Support is taking longer than usual. Try again."},
    {"support_rate_limited", "Too many messages. Try again shortly."},
    {"support_failed", "The message could not be sent. Try again."},
    {"support_unavailable", "Support is temporarily unavailable."},
    {"support_message_pending", "Your reply is being prepared…"},
    {"support_message_delayed", "This reply is delayed. Your message is saved and processing will continue when the service recovers."},
    {"support_message_retrying", "We are retrying automatically…"},
    {"support_message_failed_retry", "This reply was not completed. You can retry it."},
    {"support_message_failed_auto", "This reply is delayed. Your message is saved and processing will continue when the service recovers."},
    {"support_message_error_prefix", "Reason"},
    {"support_message_ai_unavailable", "The reply service is temporarily unavailable. Your message is saved and processing will continue when it recovers."},
    {"update_available", "A new Tarvo version is available"},
    {"update_required", "Tarvo update required"},
    {"update_available_version", "Version {version} is available"},
    {"update_version", "Version: {version}"},
    {"update_build", "Build: {build}"},
    {"update_size", "Size: {size}"},
    {"update_no_notes", "No release notes were provided."},
    {"update_check", "Check for updates"},
    {"update_checking", "Checking for updates…"},
    {"update_latest", "You are up to date."},
    {"update_not_configured", "The update server is not configured yet."},
    {"update_download_install", "Download and install"},
    {"update_downloading", "Downloading update…"},
    {"update_cancelled", "The update download was cancelled."},
    {"update_installer_opened", "Confirm the system installer to finish the update."},
    {"update_disconnect_title", "Install update?"},
    {"update_disconnect_message", "Tarvo will safely disconnect the VPN first. You can reconnect after installation."},
    {"update_disconnect_confirm", "Disconnect and install"},
    {"update_failed", "Could not check for updates."},
    {"update_timeout", "The update server timed out."},
    {"update_network_error", "Could not connect to the update server."},
    {"update_invalid_response", "The update server returned an invalid response."},
    {"update_download_failed", "Could not download the update."},
    {"update_too_large", "The update package is too large."},
    {"update_integrity_failed", "The update failed integrity verification."},
    {"update_invalid_package", "The update information is invalid."},
    {"update_install_failed", "Could not start the update installer."},
    {"update_rolled_back", "The update did not complete. The previous version was restored."},
    {"trial_offer", "{hours}-hour free trial · {gb} GB total"},
    {"trial_offer_detail", "Starts when you register with a verified email. Ends when the trial expires or you use all the data."},
    {"trial_active", "Free trial"},
    {"trial_ended", "Trial ended"},
    {"trial_remaining", "Data remaining"},
    {"trial_usage", "{used} GB used. Uploads and downloads count across all your devices."},
    {"trial_exhausted", "You’ve used all your trial data. Buy a membership to keep connecting."},
    {"trial_expired", "Your free trial has expired. Buy a membership to keep connecting."},
    {"payment_title", "Buy or renew membership"},
    {"payment_choose_plan", "Choose a plan"},
    {"payment_selected_plan", "Selected plan"},
    {"payment_change_plan", "Change plan"},
    {"payment_extend_hint", "Payment activates or extends your membership automatically."},
    {"payment_secure_checkout", "Secure payment"},
    {"payment_unavailable", "Payments are not configured yet. Try again later."},
    {"payment_choose_method", "Payment method"},
    {"payment_continue", "Continue to payment"},
    {"payment_recent_orders", "Recent orders"},
    {"payment_load_failed", "Could not load payment information."},
    {"payment_create_failed", "Could not create the order. Try again."},
    {"payment_account_email_required", "A verified account email is required to pay. Contact an administrator."},
    {"payment_open_failed", "Could not open the KASSA checkout."},
    {"payment_check_failed", "Could not check the payment status."},
    {"payment_not_confirmed", "Payment is not confirmed yet. Do not pay this order again."},
    {"payment_waiting", "Waiting for payment"},
    {"payment_waiting_hint", "Complete payment in KASSA. The status updates automatically."},
    {"payment_continue_checkout", "Continue payment"},
    {"payment_completed", "I have paid"},
    {"payment_checking", "Checking…"},
    {"payment_change_method", "Change payment method"},
    {"payment_delete_order", "Delete order"},
    {"payment_delete_confirm", "The order will be marked as deleted but retained for payment reconciliation."},
    {"payment_delete_failed", "Could not delete the order. Try again."},
    {"payment_success", "Payment successful"},
    {"payment_days_added", "days added"},
    {"payment_back_account", "Back to account"},
    {"payment_failed", "Order not paid"},
    {"payment_failed_hint", "KASSA has not confirmed this payment."},
    {"payment_retry", "Try payment again"},
    {"payment_days", "days"},
    {"payment_per_day", "/ day"},
    {"payment_security_note", "Secure checkout · Tarvo does not store bank card details."},
    {"payment_amount", "Amount"},
    {"payment_method", "Method"},
    {"payment_order", "Order"},
    {"payment_before", "Before"},
    {"payment_after", "After"},
    {"payment_check_again", "Check again"},
    {"payment_category_bank", "Banks and cards"},
    {"payment_category_recommended", "Recommended"},
    {"payment_category_wallet", "E-wallets"},
    {"payment_category_crypto", "Cryptocurrency"},
    {"payment_exchange_notice", "The plan price remains in RUB. KASSA calculates the final foreign-currency or crypto amount at the live checkout rate."},
    {"payment_crypto_fee_prefix", "Item"},
    {"payment_crypto_fee_suffix", "the final crypto amount is shown at checkout."},
    {"payment_status", "Status"},
    {"payment_created", "Created"},
    {"payment_status_pending", "Pending"},
    {"payment_status_paid", "Paid"},
    {"payment_status_cancelled", "Cancelled"},
    {"payment_status_refunded", "Refunded"},
    {"payment_status_replaced", "Method changed"},
    {"payment_status_deleted", "Deleted"},
    {"control_reason_account_pending", "Your account is awaiting administrator approval."},
    {"control_reason_account_unpaid", "Buy a membership to connect."},
    {"control_reason_account_disabled", "Your account has been disabled by an administrator."},
    {"control_reason_account_rejected", "Your account application was rejected."},
    {"control_reason_account_expired", "Your account has expired."},
    {"control_reason_device_revoked", "This device has been removed or revoked. Sign in again."},
    {"control_reason_lease_expired", "Your connection authorization has expired."},
    {"control_reason_no_available_nodes", "No managed nodes are currently available."},
    {"control_reason_access_denied", "This account is not authorized to connect."},
    {"control_session_expired", "Your session has expired. Sign in again."},
    {"control_response_too_large", "The control server response is too large."},
    {"control_invalid_response", "The control server returned an invalid response."},
    {"control_timeout", "The control server timed out."},
    {"control_tls_error", "Could not establish a secure connection to the control server. Try again later."},
    {"control_network_error", "Could not connect to the control server."},
    {"control_invalid_device", "The device credentials are invalid. Sign in again."},
    {"control_device_limit_reached", "Device limit reached. Remove an old device in device management."},
    {"control_invalid_credentials", "The username or password is incorrect."},
    {"control_invalid_input", "Check the username and password requirements."},
    {"control_conflict", "This username or email is already registered."},
    {"control_email_code_invalid", "The code is invalid or expired. Request a new code."},
    {"control_email_invalid", "Enter a valid email address."},
    {"control_email_code_limited", "Too many code requests. Try again later."},
    {"control_email_unavailable", "Email delivery is unavailable. Try again later."},
    {"control_forbidden", "This account cannot perform that action."},
    {"control_not_found", "The requested information was not found."},
    {"control_internal_error", "The server cannot process the request right now."},
    {"control_rate_limited", "Too many requests. Try again later."},
    {"control_request_failed", "The control server request failed."},
    {"connection_failed", "The VPN connection failed."},
};

// Looks up each row's key through AppText::value, the same two-argument call the Russian download
// test uses for its single key, and compares the raw result with the row. The check runs in one
// direction only: a key in the localisation table that has no row here is not compared with
// anything. Changing an English text that has a row therefore means changing it in both places,
// while a new key needs a row only if its English is to be pinned.
TEST(AppTextWordingTest, EnglishTextsAreWordForWordTheQuotedOnes) {
    // The array takes its size from its initialisers, so a row added to the table is checked
    // without touching this loop. A key listed twice would just be compared twice, and with two
    // different texts one of the comparisons would have to fail.
    for (const QuotedEnglish &row : kQuotedEnglish) {
        // toStdString gives UTF-8, and comparing a std::string with a const char pointer compares
        // the characters, not the addresses. The match is therefore byte for byte, which relies on
        // ordinary literals being compiled as UTF-8. EXPECT_EQ rather than ASSERT_EQ lets the loop
        // go on after a mismatch, so one run reports every row that differs, each with its key.
        EXPECT_EQ(AppText::value(AppLanguage::english, QString::fromUtf8(row.key)).toStdString(), row.english)
            << row.key;
    }
}

// "Подписка" is the paid membership. A text about the share link (its key names the
// "subscription") calls it a link to the node list and never "подписка", so that "обновите
// подписку" is never read as "renew your payment"; and a membership text never speaks of a link.
TEST(AppTextWordingTest, RussianSubscriptionIsTheMembershipAndTheShareLinkIsALink) {
    // The pattern is the stem without its ending, so that the inflected forms are found as well:
    // "подписка", "подписку" and "подпиской" all contain it. Russian texts often open with the
    // word, hence the case-insensitive option: "Подписка" has to match like "подписка". There is
    // no anchor, so the stem may stand anywhere in the text.
    static const QRegularExpression subscription(QStringLiteral("подписк"), QRegularExpression::CaseInsensitiveOption);
    // Built like the stem above: "ссылка", "ссылку" and "ссылкой" match, in either case.
    static const QRegularExpression link(QStringLiteral("ссылк"), QRegularExpression::CaseInsensitiveOption);
    // Walks whatever AppText::entries() returns instead of a list of keys kept here, so a new
    // entry falls under the rule as soon as it is in the table. The other loops over entries()
    // work the same way. They forbid words and do not require any, so an empty text passes them;
    // they say nothing about whether a translation exists.
    for (const AppTextEntry &entry : AppText::entries()) {
        const QString russian = textOf(entry, AppLanguage::russian);
        // The key decides first, and only then the text. "subscription_updated" and
        // "update_subscription_hint" take this branch, whatever their Russian says. Any other key
        // reaches the second branch only if its text uses the membership word, and an entry with
        // neither is not checked. The order matters: a share-link text that wrongly used
        // "подписка" must be caught by the stricter ban here and not be taken for a membership
        // text below.
        if (keyOf(entry).contains(QLatin1String("subscription"))) {
            // Only the membership word is forbidden; the text need not contain "ссылка", so a
            // short message that names neither passes. The text goes into the message through
            // toStdString because a standard stream has no output operator for QString.
            EXPECT_FALSE(russian.contains(subscription)) << entry.key << ": " << russian.toStdString();
        } else if (russian.contains(subscription)) {
            // Here the text itself has shown that it is about the membership. For example,
            // "Обновите подписку по ссылке" under a key without "subscription" matches both stems
            // and fails here, while "Продлите подписку" matches only the first and passes. Under a
            // subscription key both sentences would already fail in the branch above.
            EXPECT_FALSE(russian.contains(link)) << entry.key << ": " << russian.toStdString();
        }
    }
}

// In Chinese the share link is 订阅 and the paid membership 会员: neither text names the other.
TEST(AppTextWordingTest, ChineseKeepsTheShareLinkAndTheMembershipApart) {
    // Picks the membership texts by key, since the Chinese text cannot be used to decide: a
    // membership text that wrongly said 订阅 might not contain 会员 at all and would then slip
    // through. The keys "buy_membership", "renew_membership" and "membership_service" match by
    // substring and the trial texts by prefix. The three keys compared whole contain neither mark,
    // so they are named one by one. A new membership text whose key has neither mark must be added
    // here to be covered.
    const auto isMembership = [](const QString &key) {
        return key.contains(QLatin1String("membership")) || key == QLatin1String("account_unpaid") ||
               key == QLatin1String("payment_title") || key == QLatin1String("payment_extend_hint") ||
               key.startsWith(QLatin1String("trial_"));
    };
    // Both rules are tried on each entry in one pass, and each failure is reported on its own
    // without ending the loop.
    for (const AppTextEntry &entry : AppText::entries()) {
        const QString key = keyOf(entry);
        const QString chinese = textOf(entry, AppLanguage::chinese);
        // This and the next condition are separate ifs, not an if and an else. A key with both
        // "subscription" and "membership" in it would be held to both bans and could use neither
        // word, while a key that meets neither condition is free to use either.
        if (key.contains(QLatin1String("subscription"))) {
            // A plain substring search is enough in Chinese, as the words have no case and no
            // endings. That is why this test needs no regular expressions, unlike the Russian
            // ones.
            EXPECT_FALSE(chinese.contains(QStringLiteral("会员"))) << entry.key << ": " << chinese.toStdString();
        }
        if (isMembership(key)) {
            // The mirror of the ban above. For "trial_expired", whose English tells the user to
            // buy a membership, a Chinese text with 订阅 would send the reader to the share link
            // instead of the payment, and it fails here.
            EXPECT_FALSE(chinese.contains(QStringLiteral("订阅"))) << entry.key << ": " << chinese.toStdString();
        }
    }
}

// The update is downloaded with one verb: the button says "Скачать", so the progress and the
// cancellation say "скачивание" too, never "загрузка".
TEST(AppTextWordingTest, RussianUpdateTextsDownloadWithOneVerb) {
    // The stem is cut before the suffix so that the noun "загрузка" and the verb "загрузить" are
    // both found, at the start of a sentence as well as inside it.
    static const QRegularExpression load(QStringLiteral("загруз"), QRegularExpression::CaseInsensitiveOption);
    for (const AppTextEntry &entry : AppText::entries()) {
        const QString russian = textOf(entry, AppLanguage::russian);
        // The prefix takes in more than the program update: "update_subscription_hint" and
        // "update_subscription_first" start with it too, so their Russian must avoid this stem as
        // well as the membership word banned above. "subscription_updated" does not start with
        // "update_" and is left out. Texts under other prefixes may use "загрузка" freely.
        if (keyOf(entry).startsWith(QLatin1String("update_"))) {
            EXPECT_FALSE(russian.contains(load)) << entry.key << ": " << russian.toStdString();
        }
    }
    // The loop only bans one word, so a progress text with some third verb would get through it.
    // This line adds the positive half for the one text shown while the download runs. The
    // comparison is case-sensitive and covers the beginning only: the capital letter is required,
    // and what follows the first word is left open. It would also still fail on a wrong text if
    // entries() returned nothing and the loop above had no work.
    EXPECT_TRUE(AppText::value(AppLanguage::russian, u"update_downloading").startsWith(QStringLiteral("Скачивание")));
}

// A trial amount is written with a decimal point ("1.5"), and the account's trial card puts "GB"
// after it. Every Russian trial text names the unit the same way, so that the offer on the sign-up
// form and the card speak of one amount in one form, never "ГБ" here and "GB" there.
TEST(AppTextWordingTest, RussianTrialTextsNameTheUnitAsTheTrialCardDoes) {
    // The unit is judged in the raw text, before any amount is put in. The English offer reads
    // "{gb} GB total", so with "1.5" filled in it shows "1.5 GB total"; the Russian has to keep
    // the same Latin letters after its placeholder.
    for (const AppTextEntry &entry : AppText::entries()) {
        const QString russian = textOf(entry, AppLanguage::russian);
        // The prefix is the whole scope of the rule. A size named outside the trial texts, such as
        // the limit in "subscription_too_large", is not looked at here and may be written in
        // Cyrillic.
        if (keyOf(entry).startsWith(QLatin1String("trial_"))) {
            // The search is case-sensitive and looks for the two Cyrillic capitals, so the Latin
            // "GB" and the placeholder "{gb}" do not trip it. The test does not ask for "GB" to be
            // present, because a trial text may carry no amount at all, as "trial_active" with its
            // English "Free trial" does.
            EXPECT_FALSE(russian.contains(QStringLiteral("ГБ"))) << entry.key << ": " << russian.toStdString();
        }
    }
}

// 账户 reads as a bank account; the user's account is 账号 everywhere.
TEST(AppTextWordingTest, ChineseAccountIsAlwaysTheUserAccount) {
    // There is no filter on the key here, unlike in the other tests, so the ban holds for the
    // payment texts too. A new entry that really means a bank account has to be worded without 账户,
    // or this loop needs an exception for its key.
    for (const AppTextEntry &entry : AppText::entries()) {
        // The text is fetched a second time only for the message: the macro evaluates what is
        // streamed into it only when the expectation fails, so a passing entry costs one lookup.
        EXPECT_FALSE(textOf(entry, AppLanguage::chinese).contains(QStringLiteral("账户")))
            << entry.key << ": " << textOf(entry, AppLanguage::chinese).toStdString();
    }
}

// A proxy node is a node; "server" names only the service's own, the update and the share-link servers.
TEST(AppTextWordingTest, TextsAboutNodesNeverCallThemServers) {
    // The alternation is needed because the vowel drops out when the word is declined: "узел"
    // matches through "ел", while "узла", "узлы" and "узлов" match through "л". The pattern is not
    // tied to word boundaries, so another word containing either sequence would also mark its text
    // as being about nodes.
    static const QRegularExpression russianNode(QStringLiteral("уз(ел|л)"), QRegularExpression::CaseInsensitiveOption);
    // The bare word is also the stem of its other forms, so "сервера" and "серверов" are found
    // with it.
    static const QRegularExpression russianServer(QStringLiteral("сервер"), QRegularExpression::CaseInsensitiveOption);
    for (const AppTextEntry &entry : AppText::entries()) {
        const QString key = keyOf(entry);
        const QString russian = textOf(entry, AppLanguage::russian);
        const QString chinese = textOf(entry, AppLanguage::chinese);
        // The key is consulted because the text alone would miss the worst case: a text that says
        // "сервер" in place of "узел" holds no node word to be recognised by. "choose_node" and
        // "probe_connected_note" are caught by substring. "network_action_chooseLine" has neither
        // substring and is named whole; its pinned English does say "server", but only the Russian
        // and the Chinese are held to this rule.
        const bool aboutNodes = key.contains(QLatin1String("node")) || key.contains(QLatin1String("probe")) ||
                                key == QLatin1String("network_action_chooseLine");
        // The second half catches node texts whose key gives no hint, such as "global_detail", if
        // their Russian mentions a node. It also means that one Russian text cannot name a node
        // and a server together, even when the server is the one the share link points to:
        // "subscription_no_nodes" has to report its result without mentioning the subscription
        // server.
        if (aboutNodes || russian.contains(russianNode)) {
            EXPECT_FALSE(russian.contains(russianServer)) << entry.key << ": " << russian.toStdString();
        }
        // Each language is judged by its own text. The key's verdict is shared, but a Russian text
        // that mentions a node does not bring its Chinese counterpart under the ban, so a
        // translation that leaves the node out may still name a server. As before, the fixed
        // Chinese word needs no pattern.
        if (aboutNodes || chinese.contains(QStringLiteral("节点"))) {
            EXPECT_FALSE(chinese.contains(QStringLiteral("服务器"))) << entry.key << ": " << chinese.toStdString();
        }
    }
}

} // namespace
} // namespace tarvo::ui
