// What the calibration reports: the table on standard output,
// calibration.csv, the interswath figures before and after (below the table
// and in calibration-overlap.csv), and the numbers as they print.
#pragma once

#include <string>
#include <vector>

#include "calibration/calibrate.hpp"
#include "calibration/interswath.hpp"

namespace torva::calibration {

// The table printed on standard output (with r.overlap at its end).
std::string table(const result &r);

// calibration.csv: one row a parameter, the sigma as significant() gives it.
std::string calibration_csv(const result &r);

// The header of calibration-overlap.csv, alone the file of a run without
// figures where the name is a link.
extern const char *const overlap_header;

// The pairs' figures before and after, in the order of the flights named
// `names`: one line each below the table (`text`), and the rows of
// calibration-overlap.csv (`csv`).
void interswath_figures(const before_after &b, const std::vector<std::string> &names,
                        std::string &text, std::string &csv);

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string &v);
// An angle in a control: six decimals.
std::string format6(double v);
// Three significant digits in plain decimals (0.0000712, 0.000873,
// 0.0128, 1.23), so that a small sigma never prints as zero; past twelve
// decimals, in exponent form.
std::string significant(double v);

} // namespace torva::calibration
