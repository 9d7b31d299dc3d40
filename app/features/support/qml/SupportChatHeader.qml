import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Screens
import Tarvo.Support

// The top of the message area: title and status line, then the assistant card, the first issue's
// card, the attached diagnostic record and the error card, each while it applies.
Column {
    id: header

    required property SupportChatPage chat

    spacing: 10
    topPadding: 8

    RowLayout {
        width: header.width
        spacing: 8

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            PlainLabel {
                Layout.fillWidth: true
                text: header.chat.title
                font.pixelSize: 24
                font.bold: true
                color: "#F2F6FF"
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "support-status-line"
                Layout.fillWidth: true
                text: header.chat.statusLine
                color: "#91A1C6"
                wrapMode: Text.Wrap
            }
        }
        BusyIndicator {
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            visible: header.chat.headerSpinning
            running: visible
        }
    }
    SupportAssistantCard {
        objectName: "support-assistant-card"
        width: header.width
        visible: header.chat.assistantShown
        tone: header.chat.assistantTone === "warning" ? "#FFC56B" : "#83D7FF"
        icon: header.chat.assistantIcon
        title: header.chat.assistantTitle
        text: header.chat.assistantText
    }
    SupportAssistantCard {
        objectName: "support-issue-card"
        width: header.width
        visible: header.chat.issueShown
        tone: header.chat.issueResolved ? "#65E8B7" : "#4C80FF"
        icon: header.chat.issueResolved ? "check-badge" : "target"
        iconColor: header.chat.issueResolved ? "#65E8B7" : "#83D7FF"
        title: header.chat.issueTitle
        badge: header.chat.issueStatus
        badgeColor: header.chat.issueResolved ? "#65E8B7" : "#83D7FF"
        text: header.chat.issueSummary

        Flow {
            width: parent.width
            spacing: 8

            SupportButton {
                objectName: "support-feedback-yes"
                kind: "secondary"
                text: header.chat.texts.feedbackYes
                onClicked: header.chat.feedback(true)
            }
            SupportButton {
                objectName: "support-feedback-no"
                kind: "text"
                text: header.chat.texts.feedbackNo
                onClicked: header.chat.feedback(false)
            }
        }
    }
    SupportAssistantCard {
        objectName: "support-diagnostic-card"
        width: header.width
        visible: header.chat.diagnosticShown
        tone: "#83D7FF"
        icon: "analytics"
        text: header.chat.diagnosticText
        closeKey: "support-diagnostic-remove-button"
        closeTip: header.chat.texts.removeDiagnostic
        onClosePressed: header.chat.removeDiagnostic()
    }
    SupportAssistantCard {
        objectName: "support-error-card"
        width: header.width
        visible: header.chat.error !== ""
        tone: "#FF7B8B"
        icon: "cloud-off"
        text: header.chat.error

        SupportButton {
            objectName: "support-error-retry-button"
            kind: "text"
            text: header.chat.texts.retry
            onClicked: header.chat.refresh()
        }
    }
}
