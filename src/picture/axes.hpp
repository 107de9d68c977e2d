// Round numbers for axes, ticks and scale bars, and their labels.
#pragma once

#include <string>
#include <vector>

namespace torva::picture {

// Smallest of 1, 2 and 5 times a power of ten at or above v (> 0).
double step_125(double v);
// Largest of 1, 2 and 5 times a power of ten at or below v (> 0).
double nice_down(double v);

// Tick values from lo to hi at a 1-2-5 step, about `n` of them; the step in
// `step`.
std::vector<double> ticks(double lo, double hi, int n, double &step);

// v with the decimals its tick step needs.
std::string number(double v, double step);

// A length for a scale bar: "250 m", "1.5 km".
std::string distance(double metres);

} // namespace torva::picture
