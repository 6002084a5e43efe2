/*
 * Converts a copy of the system name, leaving od_control's own unchanged.
 */
#include "door/names.h"

#include "session/control.h"

std::string shown_system_name() {
    char name[sizeof od_control.system_name];
    copy_field(name, od_control.system_name);
    name_from_bbs(name, sizeof name);
    return name;
}
