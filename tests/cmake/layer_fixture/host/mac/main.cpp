#include "main/app_shell.hpp"
