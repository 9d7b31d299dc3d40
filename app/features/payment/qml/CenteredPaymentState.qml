import QtQuick
import Tarvo.Ui

// A result view of the payment pages: the shared result view with an icon of the payment pages'
// set by name and an optional notice text under the detail.
ResultState {
    id: paymentState

    required property string icon
    property string noticeText: ""

    iconSource: "qrc:/qt/qml/Tarvo/Payment/icons/" + paymentState.icon + ".svg"
    titleKey: "payment-state-title"
    messageKey: "payment-state-message"
    notice: paymentState.noticeText !== "" ? noticeView : null

    Component {
        id: noticeView

        PaymentNotice {
            objectName: "payment-state-notice"
            text: paymentState.noticeText
        }
    }
}
