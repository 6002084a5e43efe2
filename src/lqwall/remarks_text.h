// The text form of the remarks: one remark a line, blank lines and lines
// beginning with '#' skipped, trailing blanks and CR removed; each line at
// most 80 characters as stored. Read by "remarks import" and the build of
// the sample RANDOM.DAT, written by "remarks export".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lqwall/text.h"
#include "wall/wall.h"

namespace lqwall {

struct RemarksProblem {
    unsigned long line;
    std::string what;
};

// Reads the text (UTF-8, or CP437 bytes as they are). Every line that
// cannot be stored is reported; records holds the others.
void parse_remarks_text(std::string_view text, Charset charset, std::vector<RANDATA> &records,
                        std::vector<RemarksProblem> &problems);

// The remarks as text that parse_remarks_text reads back, in UTF-8. A
// remark that would not come back as it is (blank, beginning with '#', or
// with trailing blanks) is counted in lost.
std::string remarks_as_text(const std::vector<RANDATA> &records, size_t &lost);

}  // namespace lqwall
