// The wall as one self-contained web page, for a BBS's web site: the
// heading, the comments and their colours as DISPLAY shows them, with the
// PC's sixteen colours as CSS classes. Every character a caller typed is
// escaped, the page carries no script and loads nothing from elsewhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wall/codes.h"
#include "wall/wall.h"

// Whom the page (and any other copy of the wall for everyone) fills the
// macros in for: the handle "Guest", sex unknown, never a particular caller,
// so the page does not change with whoever posted last.
Viewer wall_public_viewer(std::string_view system_name);

// The CSS class of a PC text attribute's colours: "f<0-15>" for the
// foreground, " b<1-7>" for a background other than black, " blink".
std::string webpage_classes(uint8_t attribute);

std::string wall_webpage_html(const std::vector<LQUIPDATA> &wall, const Viewer &viewer);

// Writes the page to path by rename, so a web server never serves half a
// page. False, with reason, when it cannot be written; path is untouched.
bool wall_webpage_write(const char *path, const std::vector<LQUIPDATA> &wall, const Viewer &viewer,
                     std::string &reason);

// Keeps the page at page_path up to date after every rewrite of the wall
// (store_set_after_write), for wall_public_viewer(system_name). An empty
// path stops it. The page is written inside the wall's lock, so pages
// follow the wall's changes in order.
void wall_webpage_follow(const char *page_path, std::string_view system_name);
// Why the last update of the followed page failed ("" when it did not),
// and forgets it: each failure is told once.
std::string wall_webpage_take_failure();
