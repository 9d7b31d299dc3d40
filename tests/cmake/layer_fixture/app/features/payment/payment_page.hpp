#pragma once
#include "ui/ui_module.hpp"
