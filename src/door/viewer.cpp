// The viewer of the wall's codes, from the session record.
#include "door/viewer.h"

#include <cstring>

#include "door/names.h"
#include "session/control.h"

namespace {

// The field's text within its width, one byte more for the terminator.
template <size_t N>
std::string shown_field(const char (&field)[N]) {
    char text[N + 1];
    const size_t len = strnlen(field, N);
    std::memcpy(text, field, len);
    std::memset(text + len, 0, sizeof text - len);
    name_from_bbs(text, sizeof text);
    return text;
}

}  // namespace

SessionViewer session_viewer() {
    const OD_CONTROL &c = od_control;
    return SessionViewer{shown_field(c.user_name), shown_field(c.user_handle), c.user_sex,
                         shown_field(c.system_name)};
}
