// The viewer of the wall's codes, from the session record.
#include "door/viewer.h"

#include <cstring>
#include <string_view>

#include "session/control.h"

namespace {

template <size_t N>
std::string_view field_view(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

}  // namespace

Viewer session_viewer() {
    const OD_CONTROL &c = od_control;
    return Viewer{field_view(c.user_name), field_view(c.user_handle), c.user_sex, field_view(c.system_name)};
}
