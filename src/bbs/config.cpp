// LQUIP.CFG applied to the session. The reader (bbsfiles/settings.h) only
// reads; this is where what it read reaches the session record: most of it
// before the rest of the opening runs, the few settings that must beat the
// drop file once it has (config_apply_read_settings).
//
// The door's own keywords (and the league's) reach the program through
// od_config_function, in the order of their lines, the keyword as the
// sysop typed it.
#include "bbs/config.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbs/dropfile_record.h"
#include "platform/fields.h"
#include "platform/notice.h"
#include "session/control.h"

namespace {

// What the last reading left for the end of the opening.
ConfigSettings read_settings;

// A FIFO or a device under the file's name would hang the door; the reader
// reads it as missing, and one the door may not read is missing too. The
// log is not open yet, so the sysop is told on standard error (where it is
// not the caller's line); a file that is not there is no news.
bool read_config_file(const char *path, DropFile &custom) {
    if (settings_read(path, od_control.info_path, read_settings, custom)) return true;
    int err = errno;
    if (err == EINVAL)
        sysop_notice("%s is not a regular file; the door reads it as missing and runs on its defaults", path);
    else if (err != ENOENT)
        sysop_notice("%s cannot be read (%s); the door runs on its defaults", path, std::strerror(err));
    return false;
}

}  // namespace

void config_apply_settings(const ConfigSettings &s, const DropFile &custom) {
    OD_CONTROL &c = od_control;
    ConfigState &state = config_state();
    if (s.node != 65535) state._node_number = s.node;
    if (s.bbs_dir_set) copy_field(c.info_path, s.bbs_dir);
    if (s.door_dir_set && state._final_dir == nullptr) state._final_dir = getcwd(nullptr, 0);
    if (s.logfile_name_set) copy_field(c.od_logfile_name, s.logfile_name);
    if (s.logging_disabled) c.od_logfile_disable = 1;
    if (s.max_time_set) c.od_maxtime = s.max_time;
    if (s.sysop_name_set) {
        copy_field(state.forced_sysop_name, s.sysop_name);
        state.sysop_name_set = true;
    }
    if (s.system_name_set) {
        copy_field(state.forced_system_name, s.system_name);
        state.system_name_set = true;
    }
    if (s.locked_bps != 1) state._forced_bps = s.locked_bps;
    if (s.serial_port != 255) state._forced_port = s.serial_port;
    if (s.chat_user_colour_set) c.od_chat_colour2 = s.chat_user_colour;
    if (s.chat_sysop_colour_set) c.od_chat_colour1 = s.chat_sysop_colour;
    if (s.local_mode) c.od_force_local = 1;
    if (s.serial_device_set) copy_field(c.od_serial_device, s.serial_device);
    if (s.console_device_set) copy_field(c.od_console_device, s.console_device);
    if (s.telnet_set) c.od_telnet = s.telnet;
    if (s.custom_read) dropfile_to_record(custom, c);
    if (c.od_config_function == nullptr) return;
    for (const ConfigSettings::Other &other : s.others) {
        char keyword[CONFIG_KEYWORD_CHARS + 1];
        char value[CONFIG_LINE_CHARS + 1];
        copy_field(keyword, other.keyword.c_str());
        copy_field(value, other.value.c_str());
        c.od_config_function(keyword, value);
    }
}

void config_apply_deferred(const ConfigSettings &s) {
    OD_CONTROL &c = od_control;
    const ConfigState &state = config_state();
    if (s.inactivity_set) c.od_inactivity = s.inactivity;
    if (state.sysop_name_set) copy_field(c.sysop_name, state.forced_sysop_name);
    if (state.system_name_set) copy_field(c.system_name, state.forced_system_name);
    // A door directory that cannot be entered leaves the door where it is;
    // the session end still returns to _final_dir, which is where we are.
    if (s.door_dir_set) {
        int rc = chdir(s.door_dir);
        (void)rc;
    }
}

void option_config() {
    session_state()._is_callback = true;
    if (od_control.od_config_filename == nullptr) od_control.od_config_filename = "door.cfg";
    const char *name = od_control.od_config_filename;
    DropFile custom;
    dropfile_from_record(od_control, custom);
    bool found = read_config_file(name, custom);
    if (!found) {
        const char *slash = std::strrchr(name, '/');
        if (slash != nullptr && slash[1] != '\0') found = read_config_file(slash + 1, custom);
    }
    if (found)
        config_apply_settings(read_settings, custom);
    else
        od_control.od_error = 4;
    session_state()._is_callback = false;
}

void config_apply_read_settings() {
    config_apply_deferred(read_settings);
    read_settings = ConfigSettings{};
}
