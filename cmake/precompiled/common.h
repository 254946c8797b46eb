// The headers most sources of the program's layers include, compiled once a
// library (ZELVANE_PCH): the standard library's and the JSON library.
#pragma once

#include "standard.h"

#include <nlohmann/json.hpp>
