// clang-format off
// Includes the layer check must refuse, and look-alikes it must let pass.
// The file is never compiled: it is input to cmake/check_includes.cmake.

#include "../run/options.hpp"
int a[2]; // [ unbalanced; with a separator and a backslash \\ n
#include "scanner/header.hpp"
  #  include "scanner/../run/control.hpp"
#include <../text/stop.hpp>
#include "text/format.hpp" // "../not/an/include.hpp"
// #include "../commented/out.hpp"
#include "text/..hidden/name.hpp"
#include "text/name...hpp"

