#include "base/time/clock.hpp"
#include "../../app/services/control/control_session.hpp"
#include "base/../services/control/control_session.hpp"
