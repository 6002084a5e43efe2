// ANSI colour for the sysop's terminal.
#include "lqwall/terminal.h"

namespace lqwall {

namespace {

// ANSI colour numbers in PC colour order.
constexpr int ansi_colour[8] = {30, 34, 32, 36, 31, 35, 33, 37};

}  // namespace

std::string ansi_attribute(uint8_t attribute) {
    // Always the full form: a terminal listing is short, and each run then
    // stands on its own whatever came before it.
    std::string sgr = "\x1b[0";
    if (attribute & 0x80) sgr += ";5";
    if (attribute & 0x08) sgr += ";1";
    sgr += ";" + std::to_string(ansi_colour[attribute & 0x07]);
    sgr += ";" + std::to_string(ansi_colour[(attribute >> 4) & 0x07] + 10);
    return sgr + "m";
}

std::string terminal_runs(const std::vector<ShownRun> &runs, bool colour, Charset charset) {
    std::string out;
    for (const ShownRun &run : runs) {
        if (colour) out += ansi_attribute(run.attribute);
        out += from_cp437(run.text, charset);
    }
    if (colour && !runs.empty()) out += ansi_reset();
    return out;
}

}  // namespace lqwall
