// LQUIP.CFG applied to the session: the settings (bbsfiles/settings.h) and
// the custom drop file they describe, into the session record.
#pragma once
#include <cstdint>

#include "bbsfiles/settings.h"

// The session opening's configuration reader (od_control.od_config_file):
// reads the file named by od_config_filename (else its bare name in the
// current directory, else "door.cfg"; od_error 4 when none opens) and
// applies what it says, and keeps the settings that must beat the drop file
// for config_apply_read_settings(), which the opening calls once the rest
// of it has run.
void option_config();
void config_apply_read_settings();

// The settings applied as the opening applies them: the ones that come
// first (apply_settings), and those that must beat the drop file
// (apply_deferred). A custom drop file that was read is copied into the
// record with the first.
void config_apply_settings(const ConfigSettings &settings, const DropFile &custom);
void config_apply_deferred(const ConfigSettings &settings);

// What LQUIP.CFG set that the opening and the ending apply; owned by the
// configuration's applying.
struct ConfigState {
    uint16_t _node_number = 65535;   // 65535: not given
    uint32_t _forced_bps = 1;        // 1: not given
    uint8_t _forced_port = 255;      // 255: not given
    char *_final_dir = nullptr;      // where the session end returns, or null (malloc'd: free() it)
    char forced_sysop_name[40] = {};
    bool sysop_name_set = false;
    char forced_system_name[40] = {};
    bool system_name_set = false;
};
inline ConfigState &config_state() {
    static ConfigState state;
    return state;
}
