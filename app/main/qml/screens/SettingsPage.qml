import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvo.Ui

// The account screen: a scrolling column, its sizes made from the height available to it, with a
// glow behind its top right corner. The title line with the web site button, the account card
// (or the signed-out card), the support entry, the preferences and the sign-out row.
Item {
    id: screen

    required property SettingsPageController controller
    readonly property var m: screen.controller.metricsFor(screen.height)
    readonly property SettingsUpdateControlsController updates: screen.controller.updates
    readonly property real sideMargin: 20

    GlowOrb {
        x: screen.width - width * 0.62
        y: -height * 0.38
        diameter: screen.m.glowDiameter
        glowColor: "#83D7FF"
        enabled: false
    }
    Flickable {
        id: scroller

        objectName: "settings-scroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + screen.m.pageTop + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        NumberAnimation {
            id: reveal

            target: scroller
            property: "contentY"
            duration: 300
            easing.type: Easing.OutCubic
        }
        Connections {
            target: screen.updates

            // Just enough to bring the install button into view at the bottom edge.
            function onRevealInstallButton() {
                const bottom = installButton.mapToItem(content, 0, installButton.height).y + content.y + 12;
                const target = Math.min(Math.max(scroller.contentY, bottom - scroller.height),
                                        Math.max(0, scroller.contentHeight - scroller.height));
                reveal.to = target;
                reveal.restart();
            }
        }
        ColumnLayout {
            id: content

            x: screen.sideMargin
            y: screen.m.pageTop
            width: scroller.width - 2 * screen.sideMargin
            spacing: 0

            // The title line; the web site button moves under the title when both do not fit.
            GridLayout {
                id: titleLine

                readonly property bool stacked: titleMetrics.width + websiteButton.implicitWidth + 12 > content.width

                Layout.fillWidth: true
                Layout.bottomMargin: screen.m.headerGap
                columns: titleLine.stacked ? 1 : 2
                columnSpacing: 12
                rowSpacing: 0

                TextMetrics {
                    id: titleMetrics

                    font.pixelSize: 26
                    font.bold: true
                    text: screen.controller.title
                }
                PageHeader {
                    Layout.fillWidth: true
                    title: screen.controller.title
                }
                Button {
                    id: websiteButton

                    objectName: "settings-website-button"
                    flat: true
                    implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
                    Layout.alignment: titleLine.stacked ? Qt.AlignLeft : Qt.AlignRight | Qt.AlignVCenter
                    Layout.leftMargin: titleLine.stacked ? -leftPadding : 0
                    ToolTip.visible: hovered
                    ToolTip.text: screen.controller.websiteTooltip
                    onClicked: screen.controller.openOfficialWebsite()

                    contentItem: Row {
                        spacing: 6

                        PlainLabel {
                            anchors.verticalCenter: parent.verticalCenter
                            text: screen.controller.websiteLabel
                            color: "#83D7FF"
                            font.bold: true
                        }
                        AppIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "open-in-new"
                            color: "#83D7FF"
                            size: 16
                        }
                    }
                }
            }

            // The account card of the signed-in account.
            SettingsPanel {
                objectName: screen.controller.signedIn ? "settings-account-card" : ""
                Layout.fillWidth: true
                visible: screen.controller.signedIn
                padding: screen.m.accountPadding
                implicitHeight: accountColumn.implicitHeight + 2 * padding

                ColumnLayout {
                    id: accountColumn

                    width: parent.width
                    spacing: screen.m.accountDetailsGap

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: screen.m.accountNameGap

                        RoundedImage {
                            size: screen.m.accountIconSize
                            cornerRadius: 12
                            source: "qrc:/tarvo/app/assets/branding/tarvo-app-icon.png"
                        }
                        PlainLabel {
                            objectName: "settings-user-name"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            text: screen.controller.userName
                            color: "#F2F6FF"
                            font.bold: true
                            font.pixelSize: screen.m.accountNameSize
                            font.letterSpacing: -0.25
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Rectangle {
                            readonly property color tone: screen.controller.statusSuccess ? "#65E8B7" : "#FF7B8B"

                            // Its whole text; the name beside it gives way.
                            Layout.preferredWidth: statusLabel.width + 2 * screen.m.statusHorizontalPadding
                            implicitHeight: statusLabel.implicitHeight + 2 * screen.m.statusVerticalPadding
                            radius: height / 2
                            color: Qt.rgba(tone.r, tone.g, tone.b, 0.14)
                            border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.45)

                            PlainLabel {
                                id: statusLabel

                                objectName: "settings-account-status"
                                anchors.centerIn: parent
                                width: Math.ceil(implicitWidth)
                                text: screen.controller.statusText
                                color: parent.tone
                                font.bold: true
                                font.pixelSize: screen.m.statusFontSize
                                maximumLineCount: 1
                            }
                        }
                    }
                    RowLayout {
                        // Both summaries side by side only while both captions fit their share;
                        // else both stack, caption above value.
                        readonly property bool detailsInline: screen.m.summaryInline
                                                              && validSummary.captionFitsInline
                                                              && deviceSummary.captionFitsInline

                        Layout.fillWidth: true
                        spacing: 0

                        SettingsAccountSummary {
                            id: validSummary

                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            metrics: screen.m
                            caption: screen.controller.validUntilCaption
                            value: screen.controller.validUntilText
                            valueKey: "settings-valid-until"
                            inline: parent.detailsInline
                        }
                        Rectangle {
                            Layout.leftMargin: screen.m.detailSeparatorGap
                            Layout.rightMargin: screen.m.detailSeparatorGap
                            implicitWidth: 1
                            implicitHeight: screen.m.detailSeparatorHeight
                            color: "#33FFFFFF"
                        }
                        Item {
                            objectName: screen.controller.devicesOpenable ? "settings-device-management" : ""
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            implicitHeight: Math.max(deviceSummary.implicitHeight, deviceChevron.height)

                            MouseArea {
                                anchors.fill: parent
                                enabled: screen.controller.devicesOpenable
                                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                                onClicked: screen.controller.openDevices()
                            }
                            SettingsAccountSummary {
                                id: deviceSummary

                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - (deviceChevron.visible ? deviceChevron.width + 4 : 0)
                                metrics: screen.m
                                caption: screen.controller.deviceLimitCaption
                                value: screen.controller.deviceCountText
                                valueKey: "settings-device-count"
                                inline: parent.parent.detailsInline
                            }
                            AppIcon {
                                id: deviceChevron

                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                visible: screen.controller.devicesOpenable
                                name: "chevron"
                                color: "#91A1C6"
                                size: 18
                            }
                        }
                    }
                }
            }
            SettingsMembershipBanner {
                Layout.fillWidth: true
                Layout.topMargin: screen.m.membershipGap
                visible: screen.controller.membershipElement === "banner"
                controller: screen.controller
                metrics: screen.m
            }
            Loader {
                Layout.fillWidth: true
                Layout.topMargin: screen.m.membershipGap
                active: screen.controller.trialCard !== null
                visible: active
                sourceComponent: TrialMembershipCard {
                    controller: screen.controller.trialCard
                }
            }

            // The card that invites to sign in.
            GlassPanel {
                objectName: screen.controller.signedIn ? "" : "settings-account-card"
                Layout.fillWidth: true
                visible: !screen.controller.signedIn
                padding: 16
                implicitHeight: signedOutColumn.implicitHeight + 32

                ColumnLayout {
                    id: signedOutColumn

                    width: parent.width
                    spacing: 12

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10

                        RoundedImage {
                            size: 20
                            cornerRadius: 5
                            source: "qrc:/tarvo/app/assets/branding/tarvo-app-icon.png"
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1 // the label beside it keeps its width
                            text: screen.controller.signedOutTitle
                            color: "#F2F6FF"
                            font.bold: true
                            font.pixelSize: 14
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Rectangle {
                            Layout.preferredWidth: signedOutLabel.width + 16
                            implicitHeight: signedOutLabel.implicitHeight + 6
                            radius: height / 2
                            color: "#1AFFFFFF"

                            PlainLabel {
                                id: signedOutLabel

                                anchors.centerIn: parent
                                width: Math.ceil(implicitWidth)
                                text: screen.controller.signedOutLabel
                                color: "#91A1C6"
                                font.pixelSize: 11
                                elide: Text.ElideRight
                            }
                        }
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: screen.controller.signInHint
                        color: "#91A1C6"
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                    }
                    Button {
                        objectName: "settings-login-button"
                        Layout.fillWidth: true
                        implicitHeight: 46
                        highlighted: true
                        Material.accent: "#83D7FF"
                        onClicked: screen.controller.signIn()

                        contentItem: Item {
                            implicitHeight: loginRow.implicitHeight

                            Row {
                                id: loginRow

                                anchors.centerIn: parent
                                width: Math.min(implicitWidth, parent.width)
                                spacing: 8

                                AppIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "login"
                                    color: "#0A1230"
                                    size: 18
                                }
                                PlainLabel {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.min(implicitWidth, loginRow.parent.width - 26)
                                    text: screen.controller.signInText
                                    color: "#0A1230"
                                    font.bold: true
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }
                }
            }

            Item { implicitHeight: screen.m.cardGap }

            SupportActionCard {
                objectName: "settings-support-card"
                Layout.fillWidth: true
                Layout.bottomMargin: screen.m.managedSectionGap
                visible: screen.controller.supportShown
                caption: ""
                title: screen.controller.supportTitle
                hint: ""
                onTapped: screen.controller.openSupport()

                UnreadBadge {
                    objectName: "settings-support-badge"
                    visible: screen.controller.supportUnreadCount >= 1
                    count: screen.controller.supportUnreadCount
                }
                AppIcon {
                    visible: screen.controller.supportUnreadCount < 1
                    name: "chevron"
                    color: "#91A1C6"
                    size: 18
                }
            }

            // Preferences: language and updates.
            SettingsSectionLabel {
                Layout.fillWidth: true
                metrics: screen.m
                text: screen.controller.preferencesCaption
            }
            SettingsPanel {
                objectName: "settings-preferences-group"
                Layout.fillWidth: true
                padding: 0
                radius: 19
                clip: true
                implicitHeight: preferencesColumn.implicitHeight

                ColumnLayout {
                    id: preferencesColumn

                    width: parent.width
                    spacing: 0

                    SettingsRowContent {
                        objectName: "settings-language-menu"
                        Layout.fillWidth: true
                        metrics: screen.m
                        label: screen.controller.languageLabel
                        tappable: true
                        onTapped: screen.controller.showLanguagePicker()
                        leading: SettingsGlobeIcon {
                            size: screen.m.settingsIconSize
                        }

                        Row {
                            spacing: 4

                            PlainLabel {
                                objectName: "settings-language-name"
                                anchors.verticalCenter: parent.verticalCenter
                                text: screen.controller.languageName
                                color: "#C4CEE6"
                                font.weight: Font.DemiBold
                                font.pixelSize: screen.m.accountPadding
                            }
                            AppIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "chevron"
                                color: "#91A1C6"
                                size: 18
                            }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        implicitHeight: 1
                        color: "#1FFFFFFF"
                    }
                    SettingsRowContent {
                        objectName: screen.updates.supported ? "settings-update-card" : "settings-version-row"
                        Layout.fillWidth: true
                        metrics: screen.m
                        label: screen.updates.rowLabel
                        tappable: screen.updates.supported && screen.updates.rowEnabled
                        onTapped: screen.updates.check()
                        leading: AppIcon {
                            name: screen.updates.supported ? "refresh" : "info"
                            color: screen.updates.supported ? "#83D7FF" : "#91A1C6"
                            size: screen.m.settingsIconSize
                        }

                        Row {
                            spacing: 5

                            PlainLabel {
                                anchors.verticalCenter: parent.verticalCenter
                                text: screen.updates.rowVersion
                                color: "#91A1C6"
                                font.pixelSize: screen.updates.supported ? screen.m.rowVersionSize : screen.m.accountPadding
                            }
                            BusyIndicator {
                                objectName: "settings-update-spinner"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: screen.updates.supported && screen.updates.checking
                                running: visible
                                implicitWidth: 20
                                implicitHeight: 20
                                Material.accent: "#83D7FF"
                            }
                            AppIcon {
                                objectName: "settings-update-chevron"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: screen.updates.supported && screen.updates.rowChevron
                                name: "chevron"
                                color: "#91A1C6"
                                size: 18
                            }
                        }
                    }
                }
            }
            PlainLabel {
                objectName: "settings-version-line"
                Layout.fillWidth: true
                Layout.topMargin: screen.m.versionLineGap
                text: screen.updates.versionLine
                color: screen.updates.versionLineSuccess ? "#65E8B7" : "#91A1C6"
                font.pixelSize: screen.m.metadataSize
                lineHeight: 1.25
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            PlainLabel {
                objectName: "settings-update-hint"
                Layout.fillWidth: true
                Layout.topMargin: 3
                visible: screen.updates.hintShown
                text: screen.updates.hintText
                color: "#91A1C6"
                font.pixelSize: screen.m.metadataSize
                wrapMode: Text.Wrap
            }
            GlassPanel {
                objectName: "settings-release-panel"
                Layout.fillWidth: true
                Layout.topMargin: 10
                visible: screen.updates.releasePanelShown
                padding: 16
                implicitHeight: releaseColumn.implicitHeight + 32

                ColumnLayout {
                    id: releaseColumn

                    width: parent.width
                    spacing: 10

                    PlainLabel {
                        objectName: "settings-release-notes"
                        Layout.fillWidth: true
                        text: screen.updates.notes
                        color: "#91A1C6"
                        font.pixelSize: 12
                        lineHeight: 1.35
                        wrapMode: Text.Wrap
                    }
                    Button {
                        id: installButton

                        objectName: "settings-install-button"
                        Layout.fillWidth: true
                        implicitHeight: 46
                        // While the download runs it reads as a status, not as a button to press.
                        highlighted: !screen.updates.busy
                        flat: screen.updates.busy
                        enabled: screen.updates.installEnabled || screen.updates.busy
                        Material.accent: "#83D7FF"
                        onClicked: screen.updates.install()

                        contentItem: Item {
                            implicitHeight: installRow.implicitHeight

                            Row {
                                id: installRow

                                anchors.centerIn: parent
                                spacing: 8

                                BusyIndicator {
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: screen.updates.busy
                                    running: visible
                                    implicitWidth: 20
                                    implicitHeight: 20
                                    Material.accent: "#91A1C6"
                                }
                                AppIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: !screen.updates.busy
                                    name: "download"
                                    color: "#0A1230"
                                    size: 18
                                }
                                PlainLabel {
                                    objectName: "settings-install-button-label"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.min(implicitWidth, installButton.width - 64)
                                    text: screen.updates.installText
                                    color: screen.updates.busy ? "#91A1C6" : "#0A1230"
                                    font.bold: true
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }
                    ProgressBar {
                        objectName: "settings-update-progress"
                        Layout.fillWidth: true
                        visible: screen.updates.busy
                        indeterminate: screen.updates.progressIndeterminate
                        value: screen.updates.progressValue
                        Material.accent: "#65E8B7"
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        visible: screen.updates.busy

                        PlainLabel {
                            objectName: "settings-update-percent"
                            Layout.fillWidth: true
                            text: screen.updates.progressText
                            color: "#91A1C6"
                            font.pixelSize: 12
                            elide: Text.ElideRight
                        }
                        Button {
                            objectName: "settings-update-cancel-button"
                            flat: true
                            onClicked: screen.updates.cancel()

                            contentItem: PlainLabel {
                                text: screen.updates.cancelText
                                color: "#83D7FF"
                                font.bold: true
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                        }
                    }
                }
            }

            // Sign-out.
            SettingsSectionLabel {
                Layout.fillWidth: true
                Layout.topMargin: screen.m.accountSectionGap
                visible: screen.controller.logoutShown
                metrics: screen.m
                text: screen.controller.accountCaption
            }
            SettingsPanel {
                objectName: "settings-logout-row"
                Layout.fillWidth: true
                visible: screen.controller.logoutShown
                padding: 0
                tappable: screen.controller.logoutEnabled
                implicitHeight: logoutRow.implicitHeight
                onTapped: screen.controller.confirmLogout()

                SettingsRowContent {
                    id: logoutRow

                    width: parent.width
                    metrics: screen.m
                    label: screen.controller.logoutText
                    labelColor: "#FF7B8B"
                    minimumHeight: screen.m.logoutRowHeight
                    leading: AppIcon {
                        name: "logout"
                        color: "#FF7B8B"
                        size: screen.m.settingsIconSize
                    }

                    AppIcon {
                        name: "chevron"
                        color: "#91A1C6"
                        size: 18
                    }
                }
            }
        }
    }
}
