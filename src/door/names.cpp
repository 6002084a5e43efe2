#include "door/names.h"

#include <cstring>

#include "platform/utf8.h"
#include "session/control.h"

void name_from_bbs(char *field, size_t size) {
    if (size == 0 || od_control.od_caller_charset == CHARSET_AS_IS) return;
    field[size - 1] = '\0';
    // The CP437 form is shorter: what is left of the UTF-8 one is cleared,
    // so a record written from the field holds nothing behind its name.
    if (utf8_text_to_cp437(field)) {
        const size_t len = std::strlen(field);
        std::memset(field + len, 0, size - len);
    }
}

std::string shown_system_name() {
    char name[sizeof od_control.system_name];
    copy_field(name, od_control.system_name);
    name_from_bbs(name, sizeof name);
    return name;
}
