// The caller's and the system's names as the door shows and stores them.
// Some Linux BBSes write their drop files in UTF-8; once the sysop has set
// Charset, such a name is taken as UTF-8 and kept as CP437, like every
// other text of the door. The drop file itself keeps what the BBS wrote.
#pragma once

#include <cstddef>
#include <string>

// The name in field (size bytes, terminated) as CP437, in place.
void name_from_bbs(char *field, size_t size);

// The system's name for the door's banners.
std::string shown_system_name();
