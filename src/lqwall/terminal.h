// The wall on the sysop's terminal: colour runs as ANSI colour sequences,
// CP437 as the terminal's characters.
#pragma once

#include <string>
#include <vector>

#include "lqwall/text.h"
#include "wall/codes.h"

namespace lqwall {

// The sequence that sets a PC text attribute on an ANSI terminal.
std::string ansi_attribute(uint8_t attribute);
// The sequence that puts the terminal's own colours back.
inline const char *ansi_reset() { return "\x1b[0m"; }

// Runs of CP437 text for the terminal: with colour, each run in its
// attribute and the colours reset at the end; without, the text alone.
std::string terminal_runs(const std::vector<ShownRun> &runs, bool colour, Charset charset);

}  // namespace lqwall
