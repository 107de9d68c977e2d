// The analysis's files: overlap.csv, and with it overlap.png, put in place
// together or not at all.
#pragma once

#include <filesystem>
#include <string>

#include "qa/overlap.hpp"

namespace torva::qa {

// A pair's verdict as the table and the console give it: "pass", "fail" or
// "not judged".
const char *verdict_of(const pair_result &p);

// overlap.csv as text.
std::string csv_text(const overlap_result &r);

struct overlap_files {
  std::filesystem::path table, picture; // picture empty when none is drawn
};

// Writes overlap.csv and, with opt.picture, overlap.png into opt.out_dir
// (made when missing): both to temporary files beside their names first,
// then put in place together (text/output_set.hpp), so that a picture never
// stands beside an older table. Throws overlap_error or std::runtime_error.
overlap_files write_overlap(const overlap_result &r, const overlap_options &opt);

} // namespace torva::qa
