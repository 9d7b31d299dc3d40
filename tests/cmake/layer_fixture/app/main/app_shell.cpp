#include "features/payment/payment_page.hpp"
#include "../base/async/spawn.hpp"
#include "app_shell.hpp"
