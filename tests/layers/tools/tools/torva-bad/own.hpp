// The tool's own header.
#pragma once
#include "text/stop.hpp"
