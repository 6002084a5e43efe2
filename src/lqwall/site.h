// The data directory the tool works on: its files' paths, and what
// LQUIP.CFG says that the tool needs, read by the door's own reader.
#pragma once

#include <string>
#include <vector>

#include "bbsfiles/dropfiles/fields.h"
#include "bbsfiles/settings.h"
#include "league/board.h"
#include "league/config.h"
#include "lqwall/cli.h"

namespace lqwall {

struct Settings {
    bool found = false;          // LQUIP.CFG could be read
    ConfigSettings door;         // the settings as the door reads them
    std::string system_name;     // SystemName, or empty
    std::string wall_page;       // WallPage, or empty
    bool wall_webpage_too_long = false;
    LeagueConfig league;                 // the League keywords; enabled when LeagueAddress is given
    struct Refused {
        int line;
        std::string why;
    };
    std::vector<Refused> league_refused;  // each League line not taken, and why
};

// A storage failure's reason with the file it concerns, unless the reason
// names it already ("Permission denied" alone tells the sysop nothing).
std::string about_file(const std::string &path, const std::string &reason);

// Why dir is no data directory: "does not exist", "is not a directory", or
// the system's reason; "" when it is one.
std::string directory_problem(const std::string &dir);

// Names the data files for inv.dir and reads LQUIP.CFG. False, with the
// message said, when the directory's paths would not fit.
bool open_site(const Invocation &inv, Settings &settings);

// Reads LQUIP.CFG at path with the door's reader; the visitor (null: none)
// sees every line. A custom drop file it names is read into custom (when
// given), looked for in info_path as the door would. False, errno saying
// why, when it cannot be read.
bool read_settings(const char *path, Settings &settings, SettingsVisitor *visitor, const char *info_path = "",
                   DropFile *custom = nullptr);

// The door's own keywords, which the reader's table does not hold.
bool is_door_keyword(const char *keyword);

// The board's league from the settings read for dir. False, with why,
// when LQUIP.CFG puts the board in no league or its league cannot work.
bool open_league(const std::string &dir, const Settings &settings, LeagueBoard &board, std::string &why);
// The same, reading dir's LQUIP.CFG first; the League lines it could not
// take are logged in LEAGUE.LOG.
bool open_league(const std::string &dir, LeagueBoard &board, std::string &why);
// Logs in LEAGUE.LOG each League line of LQUIP.CFG that was not taken.
void tell_refused(const Settings &settings, const LeagueBoard &board);

// Before a change of the wall: the page named by WallPage follows it.
void follow_wall_page(const Settings &settings);
// After it: false, with the message said, when the page could not be
// written although the wall changed.
bool wall_webpage_written(const Settings &settings);

}  // namespace lqwall
