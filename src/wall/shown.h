// The wall as the DISPLAY session shows it, line by line in colour runs:
// the heading, then for each comment its author's line, the comment and the
// separator. The tool's terminal listing and the web page draw these lines,
// so they show what a caller sees.
#pragma once

#include <string>
#include <vector>

#include "wall/codes.h"
#include "wall/wall.h"

using ShownLine = std::vector<ShownRun>;

// The colours DISPLAY prints in.
constexpr uint8_t SHOWN_HEADING = 0x0E;   // bright yellow
constexpr uint8_t SHOWN_SYSTEM = 0x0C;    // bright red
constexpr uint8_t SHOWN_AUTHOR = 0x0B;    // bright cyan
constexpr uint8_t SHOWN_COMMENT = 0x0A;   // bright green, until a code changes it

// "The last few callers to <system> had this to say...".
ShownLine shown_heading(std::string_view system_name);
// The name left in 36 columns, a blank, the location right in 42.
std::string shown_author(const LQUIPDATA &record);
// The comment converted for viewer.
ShownLine shown_comment(const LQUIPDATA &record, const Viewer &viewer);
// 32 blanks and "-=-=-=-=-=-".
const char *shown_separator();

// Every line of the wall for viewer, heading first.
std::vector<ShownLine> shown_wall(const std::vector<LQUIPDATA> &wall, const Viewer &viewer);
