#include "ui/ui_module.hpp"
#include <features/payment/payment_page.hpp>
#include "ui_module.hpp"
#include <QtCore/QString>
