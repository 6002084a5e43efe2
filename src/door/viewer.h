// The caller as the wall's macros see them: name, handle, sex and the
// system's name, taken from the session record.
#pragma once

#include <string>

#include "wall/codes.h"

// The texts as the door shows them (CP437 once Charset is set, see
// door/names.h), owned here: a Viewer made from it is valid while it lives,
// which for session_viewer()'s result is the whole expression it is
// written in.
struct SessionViewer {
    std::string name;
    std::string handle;
    char sex;
    std::string system_name;

    operator Viewer() const { return Viewer{name, handle, sex, system_name}; }
};

// The fields are read within their widths: one that the drop file or some
// other tool filled to its last byte gives its full width and no more.
SessionViewer session_viewer();
