#pragma once
#include "base/time/clock.hpp"
