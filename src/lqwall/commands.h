// The handlers of lqwall's commands, one file a group: the wall's
// (wall_commands.cpp), the remarks' (remarks.cpp), the league's
// (league_commands.cpp), the set-up check (check.cpp). Each gets its
// parsed command line and returns the exit status.
#pragma once

#include "lqwall/cli.h"

namespace lqwall {

int cmd_list(const Invocation &inv);
int cmd_remove(const Invocation &inv);
int cmd_clear(const Invocation &inv);
int cmd_edit(const Invocation &inv);
int cmd_add(const Invocation &inv);
int cmd_export(const Invocation &inv);
int cmd_html(const Invocation &inv);

int cmd_remarks_list(const Invocation &inv);
int cmd_remarks_add(const Invocation &inv);
int cmd_remarks_remove(const Invocation &inv);
int cmd_remarks_import(const Invocation &inv);
int cmd_remarks_export(const Invocation &inv);

int cmd_league_toss(const Invocation &inv);
int cmd_league_send(const Invocation &inv);
int cmd_league_key(const Invocation &inv);

int cmd_check(const Invocation &inv);

}  // namespace lqwall
