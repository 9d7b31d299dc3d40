import QtQuick
import Tarvo.Ui

// The bar of a payment page: the pages' one top bar with the page's title in its centre and an
// optional trailing control.
PageTopBar {
    backKey: "payment-back-button"
    titleKey: "payment-title"
}
