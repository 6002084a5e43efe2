// The data directory and its settings, as the door sees them.
#include "lqwall/site.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bbs/config.h"
#include "platform/regular.h"
#include "session/control.h"
#include "session/output.h"
#include "wall/webpage.h"
#include "wall/paths.h"

namespace lqwall {

namespace {

Settings *reading = nullptr;
int line_number = 0;

// The reader hands every keyword its table does not know to this hook, as
// it hands them to the door's.
void door_keyword(char *keyword, char *options) {
    if (reading == nullptr) return;
    std::string why;
    switch (league_config_keyword(reading->league, keyword, options, why)) {
    case LeagueKeyword::Taken: return;
    case LeagueKeyword::Refused:
        reading->league_refused.push_back({line_number, why});
        return;
    case LeagueKeyword::NotLeague: break;
    }
    if (strcasecmp(keyword, "WallPage") == 0) {
        // The door ignores a path too long for its field rather than cut it.
        if (std::strlen(options) < 128) {
            reading->wall_page = options;
            reading->wall_webpage_too_long = false;
        } else {
            reading->wall_page.clear();
            reading->wall_webpage_too_long = true;
        }
    }
}

}  // namespace

bool is_door_keyword(const char *keyword) {
    return strcasecmp(keyword, "RealNameDisplay") == 0 || strcasecmp(keyword, "MacroSecurity") == 0 ||
           strcasecmp(keyword, "WallPage") == 0 || strcasecmp(keyword, "Charset") == 0 ||
           strcasecmp(keyword, "CharsetWait") == 0 || league_config_name(keyword) != nullptr;
}

bool read_settings(const char *path, Settings &settings, ConfigVisitor *visitor) {
    settings = Settings{};
    // As the door opens it: a FIFO must not hang the tool (errno EINVAL).
    FILE *file = regular_fopen_read(path);
    if (file == nullptr) return false;
    settings.found = true;
    output_fill_colour_names();
    config_fill_tables();
    ConfigDeferred deferred;
    config_begin(deferred);
    od_control.od_config_function = door_keyword;
    reading = &settings;
    char line[CONFIG_LINE_CHARS + 1];
    bool continued = false;  // the last piece read did not end its line
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (!continued) ++line_number;
        size_t len = std::strlen(line);
        bool ends = len > 0 && line[len - 1] == '\n';
        if (visitor != nullptr && !continued && !ends && len == CONFIG_LINE_CHARS) visitor->long_line(line_number);
        if (visitor != nullptr) {
            char keyword[33], value[CONFIG_LINE_CHARS + 1];
            if (config_split_line(line, keyword, value))
                visitor->line(line_number, keyword, value, config_keyword_index(keyword));
        }
        config_apply_line(deferred, line);
        continued = !ends;
    }
    std::fclose(file);
    reading = nullptr;
    line_number = 0;
    if (config_state().system_name_set) settings.system_name = config_state().forced_system_name;
    settings.league.system_name = settings.system_name;
    return true;
}

bool open_site(const Invocation &inv, Settings &settings) {
    // A mistyped directory must not read as an empty wall.
    struct stat st;
    if (stat(inv.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        say("no such data directory: " + inv.dir);
        return false;
    }
    if (!wall_set_paths(inv.dir.c_str())) {
        say("the data directory's path is too long: " + inv.dir);
        return false;
    }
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
    tell_refused(settings, board);
    return true;
}

void tell_refused(const Settings &settings, const LeagueBoard &board) {
    for (const Settings::Refused &r : settings.league_refused)
        board.log("LQUIP.CFG line " + std::to_string(r.line) + " not taken: " + r.why);
}

void follow_wall_page(const Settings &settings) {
    if (!settings.wall_page.empty()) wall_webpage_follow(settings.wall_page.c_str(), settings.system_name);
}

bool wall_webpage_written(const Settings &settings) {
    std::string failure = wall_webpage_take_failure();
    if (failure.empty()) return true;
    say("the wall changed, but its page " + settings.wall_page + " was not written: " + failure);
    return false;
}

}  // namespace lqwall
