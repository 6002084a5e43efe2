// The DISPLAY session's layout, as colour runs.
#include "wall/shown.h"

#include <cstdio>

// Turns wall records into lines of coloured runs for a given viewer. shown_wall puts the heading
// first, then three lines for each record in the order given, so an empty wall yields the heading
// alone.
ShownLine shown_heading(std::string_view system_name) {
    ShownLine line{{SHOWN_HEADING, "The last few callers to "}};
    if (!system_name.empty()) line.push_back({SHOWN_SYSTEM, std::string(system_name)});
    line.push_back({SHOWN_HEADING, " had this to say..."});
    return line;
}

std::string shown_author(const LQUIPDATA &record) {
    auto name = field_cstr(record.name);
    auto location = field_cstr(record.location);
    char line[160];
    // The fields hold at most 36 and 26 characters, so the line is always 36 + 1 + 42 = 79 long.
    std::snprintf(line, sizeof line, "%-36s %42s", name.data(), location.data());
    return line;
}

ShownLine shown_comment(const LQUIPDATA &record, const Viewer &viewer) {
    auto comment = field_cstr(record.buffer);
    return color_runs(comment.data(), viewer, SHOWN_COMMENT);
}

const char *shown_separator() { return "                                -=-=-=-=-=-"; }

std::vector<ShownLine> shown_wall(const std::vector<LQUIPDATA> &wall, const Viewer &viewer) {
    std::vector<ShownLine> lines{shown_heading(viewer.system_name)};
    for (const LQUIPDATA &record : wall) {
        lines.push_back({{SHOWN_AUTHOR, shown_author(record)}});
        lines.push_back(shown_comment(record, viewer));
        // The separator names its own colour, so a colour code left on in the comment does not
        // reach it.
        lines.push_back({{SHOWN_COMMENT, shown_separator()}});
    }
    return lines;
}
