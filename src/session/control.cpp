// Storage for the state the layers share. Everything starts at zero.
#include "session/control.h"

bool inited;
bool _is_callback;
bool _preorexit;
bool _exit_running;
uint8_t _exitreason;

bool kernal_active;
uint32_t last_activity;
int16_t last_inactivity_setting;
bool warned;
uint32_t next_minute;
uint32_t next_statup;
bool _force_update;
uint32_t _last_kernel;
bool sysop_key;
uint8_t _multitasker;

char (*storestr)[81];
char ipath[120];
char exitpath[120];
uint32_t door_start;
uint16_t start_remaining;
uint32_t _file_bps;
