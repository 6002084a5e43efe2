// The caller's and the system's names as the door shows and stores them:
// in CP437 once the sysop has set Charset, whatever the BBS wrote (see
// name_from_bbs). The drop file itself keeps what the BBS wrote.
#pragma once

#include <string>

#include "session/charset.h"

// The system's name for the door's banners.
std::string shown_system_name();
