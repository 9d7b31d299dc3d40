import QtQuick
import Tarvo.Screens

// The home page's support card, from its controller: the support's unread replies with their
// count, or the offer to send a diagnostic report after a failed connection attempt. Loaded by the
// page while it shows the card.
SupportActionCard {
    id: card

    required property HomePageController controller

    objectName: card.controller.supportCard === "unread" ? "home-support-unread-card"
                                                         : "home-support-diagnostic-card"
    caption: card.controller.supportCaption
    title: card.controller.supportTitle
    hint: card.controller.supportHint
    onTapped: card.controller.openSupport()

    UnreadBadge {
        visible: card.controller.supportCard === "unread"
        count: card.controller.supportUnreadCount
    }
    AppIcon {
        visible: card.controller.supportCard === "diagnostic"
        name: "chevron"
        color: "#91A1C6"
        size: 18
    }
}
