// clang-format off
// A header one folder further down is read too.
#pragma once
#include "../../georef/output.hpp"
#include <vector>
