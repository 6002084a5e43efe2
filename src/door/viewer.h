// The caller as the wall's macros see them: name, handle, sex and the
// system's name, taken from the session record.
#pragma once

#include "wall/codes.h"

// The fields are read within their widths: one that the drop file or some
// other tool filled to its last byte gives its full width and no more.
Viewer session_viewer();
