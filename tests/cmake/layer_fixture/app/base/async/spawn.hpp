#pragma once
#include"domain/node/node_profile.hpp"
