// Colours of the pictures: a colour map for heights and the light of the
// hill shading.
#pragma once

namespace torva::picture {

// A colour, each channel from 0 to 255.
struct rgb {
  double r, g, b;
};

// viridis: fraction 0 (low) to 1 (high), NaN as 0, at nine evenly spaced
// points linearly between; perceptually even, readable in grey and by most
// colour-blind viewers.
rgb viridis(double f);

// Light from the north-west, 45 degrees up, as hill shading has it by
// custom: a unit vector east, north and up.
inline constexpr double light_east = -0.5, light_north = 0.5, light_up = 0.70710678118654757;

} // namespace torva::picture
