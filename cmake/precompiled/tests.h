// The test programs' precompiled headers: the libraries' own, and GoogleTest.
#pragma once

#include "common.h"

#include <gtest/gtest.h>
