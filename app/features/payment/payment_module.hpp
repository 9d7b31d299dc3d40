#pragma once

class QQmlEngine;

namespace tarvo::app {

class PaymentIconCache;

// Registers the payment pages' QML module ("Tarvo.Payment") on `engine`, with the image provider
// of the method icons over `icons`. Run before a payment page's view is loaded, after the shared
// views' module ("Tarvo.Ui") is registered.
void registerPaymentModule(QQmlEngine &engine, PaymentIconCache &icons);

} // namespace tarvo::app
