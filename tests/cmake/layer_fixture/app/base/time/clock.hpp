#include "services/control/control_session.hpp"
