// The data directory and its settings, as the door sees them.
#include "lqwall/site.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fields.h"
#include "platform/regular.h"
#include "wall/webpage.h"
#include "wall/paths.h"

namespace lqwall {

namespace {

// A line the door's reader leaves to the program: the league's, or the
// door's own.
void door_keyword(Settings &settings, const ConfigSettings::Other &other) {
    std::string why;
    char keyword[CONFIG_KEYWORD_CHARS + 1];
    char options[CONFIG_LINE_CHARS + 1];
    copy_field(keyword, other.keyword.c_str());
    copy_field(options, other.value.c_str());
    // The league's table gets the line first. Taken and Refused both end here, so only a keyword
    // the league does not know is compared with WallPage below. A refused line is kept with its
    // number and reason for tell_refused.
    switch (league_config_keyword(settings.league, keyword, options, why)) {
    case LeagueKeyword::Taken: return;
    case LeagueKeyword::Refused:
        settings.league_refused.push_back({other.line, why});
        return;
    case LeagueKeyword::NotLeague: break;
    }
    if (strcasecmp(keyword, "WallPage") == 0) {
        // The door ignores a path too long for its field rather than cut it.
        if (std::strlen(options) < 128) {
            // A path of 127 characters is taken, one of 128 is not. Both branches set both fields,
            // so with several WallPage lines the last one decides, even when it is too long and an
            // earlier one fitted.
            settings.wall_page = options;
            settings.wall_webpage_too_long = false;
        } else {
            settings.wall_page.clear();
            settings.wall_webpage_too_long = true;
        }
    }
}

}  // namespace

bool is_door_keyword(const char *keyword) {
    return strcasecmp(keyword, "RealNameDisplay") == 0 || strcasecmp(keyword, "MacroSecurity") == 0 ||
           strcasecmp(keyword, "WallPage") == 0 || strcasecmp(keyword, "Charset") == 0 ||
           strcasecmp(keyword, "CharsetWait") == 0 || league_config_name(keyword) != nullptr;
}

bool read_settings(const char *path, Settings &settings, SettingsVisitor *visitor, const char *info_path,
                   DropFile *custom) {
    // Starting from defaults keeps anything of an earlier read out of this one; after a failure
    // found is still false.
    settings = Settings{};
    DropFile scratch;
    // The reader wants somewhere to put a custom drop file even when the caller has no use for it;
    // scratch takes it and is dropped on return.
    if (!settings_read(path, info_path, settings.door, custom != nullptr ? *custom : scratch, visitor)) return false;
    settings.found = true;
    for (const ConfigSettings::Other &other : settings.door.others) door_keyword(settings, other);
    if (settings.door.system_name_set) settings.system_name = settings.door.system_name;
    // The league gets its own copy of the name, so this has to follow the line that fills
    // system_name.
    settings.league.system_name = settings.system_name;
    return true;
}

std::string about_file(const std::string &path, const std::string &reason) {
    size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "/bbs/X.DAT" the name is "X.DAT": "cannot open X.DAT" comes back as it is, "Permission
    // denied" becomes "/bbs/X.DAT: Permission denied". A path ending in a slash gives an empty
    // name, which every reason would contain, hence the first test.
    if (!name.empty() && reason.find(name) != std::string::npos) return reason;
    return path + ": " + reason;
}

std::string directory_problem(const std::string &dir) {
    struct stat st;
    // stat follows symbolic links, so a link to a directory passes.
    if (stat(dir.c_str(), &st) != 0) return errno == ENOENT ? "does not exist" : std::strerror(errno);
    return S_ISDIR(st.st_mode) ? "" : "is not a directory";
}

bool open_site(const Invocation &inv, Settings &settings) {
    // A mistyped directory must not read as an empty wall.
    const std::string problem = directory_problem(inv.dir);
    if (!problem.empty()) {
        say("the data directory " + inv.dir + " " + problem);
        return false;
    }
    if (!wall_set_paths(inv.dir.c_str())) {
        say("the data directory's path is too long: " + inv.dir);
        return false;
    }
    // The result is dropped on purpose: without a readable LQUIP.CFG the settings stay at their
    // defaults, found is false and the site still opens. The path is known only once
    // wall_set_paths has succeeded.
    read_settings(wall_paths().config, settings, nullptr);
    return true;
}

bool open_league(const std::string &dir, const Settings &settings, LeagueBoard &board, std::string &why) {
    if (!settings.league.enabled) {
        why = "this board is in no league: LQUIP.CFG has no LeagueAddress";
        return false;
    }
    if (!league_board_init(board, dir, settings.league, why)) {
        why = "the league cannot work: " + why;
        return false;
    }
    return true;
}

bool open_league(const std::string &dir, LeagueBoard &board, std::string &why) {
    Settings settings;
    const std::string path = dir + "/LQUIP.CFG";
    if (!read_settings(path.c_str(), settings, nullptr)) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!open_league(dir, settings, board, why)) return false;
    // The refused lines go to the board's own log, so they can be told only after the board has
    // opened.
    tell_refused(settings, board);
    return true;
}

void tell_refused(const Settings &settings, const LeagueBoard &board) {
    for (const Settings::Refused &r : settings.league_refused)
        board.log("LQUIP.CFG line " + std::to_string(r.line) + " not taken: " + r.why);
}

void follow_wall_page(const Settings &settings) {
    // A WallPage that was too long left wall_page empty, so it is passed over here like one never
    // given.
    if (!settings.wall_page.empty()) wall_webpage_follow(settings.wall_page.c_str(), settings.system_name);
}

bool wall_webpage_written(const Settings &settings) {
    // By now the wall's change stands; false concerns the page alone, and finish_change turns it
    // into a failing exit status after reporting the change as done.
    std::string failure = wall_webpage_take_failure();
    if (failure.empty()) return true;
    say("the wall changed, but its page " + settings.wall_page + " was not written: " + failure);
    return false;
}

}  // namespace lqwall
