// The session opening: node number, the drop-file search, a local session,
// the session record's defaults, the time cap, the line and the console.
#pragma once
#include <cstdint>
#include <cstdio>

#include "bbs/dropsearch.h"   // the search and the reading half of the opening

void od_init();
// Where a failed opening logs what went wrong: name_log puts the node's log
// path into od_logfile_name once the node is settled (false when it cannot).
// Start-up installs it before the session opens.
void opening_set_log_namer(bool (*name_log)());
// Lets the session layer open and end the session (session/hooks.h). main
// runs it first; od_init runs it again, which costs nothing.
void bbs_install_session_hooks();
// The texts of the sysop's status lines, chat, shell and help as the opening
// sets them; the other defaults of the record are the opening's own.
void set_default_sysop_texts();
