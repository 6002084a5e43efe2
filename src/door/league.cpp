// The door's League keywords and its store path; see league.h.
#include "door/league.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bbs/config.h"
#include "bbs/log.h"
#include "league/board.h"
#include "league/text.h"
#include "wall/wall.h"

namespace {

// A file of nothing but bad League lines gets this many log lines and a count.
constexpr size_t REFUSED_TOLD = 16;

// What LQUIP.CFG's League lines said, kept from the opening to the store.
struct DoorLeagueState {
    LeagueConfig settings;
    std::vector<std::string> refused;  // what the League lines could not say
    // Refusals past the first REFUSED_TOLD: with 20 bad lines, 16 are kept in full and this ends
    // at 4.
    size_t refused_untold = 0;
    std::string data_dir;
};
// The state is built on the first call, so the keyword, directory and store functions all share
// one instance whichever runs first.
DoorLeagueState &door_league() {
    static DoorLeagueState state;
    return state;
}

void log_line(const std::string &text) { od_log_write(text.c_str()); }

}  // namespace

// A refused League line also gives true, so custom_line_function stops there and does not try the
// keyword as one of its own. The reason is kept for door_store_comment to log.
bool door_league_keyword(const char *keyword, const char *value) {
    std::string why;
    switch (league_config_keyword(door_league().settings, keyword ? keyword : "", value ? value : "", why)) {
    case LeagueKeyword::NotLeague: return false;
    case LeagueKeyword::Taken: return true;
    case LeagueKeyword::Refused:
        if (door_league().refused.size() < REFUSED_TOLD)
            door_league().refused.push_back(std::string(league_config_name(keyword)) + " not taken: " + why);
        else
            ++door_league().refused_untold;
        return true;
    }
    return false;
}

void door_league_set_dir(const char *dir) { door_league().data_dir = dir ? dir : ""; }

StoreResult door_store_comment(bool *off_wall) {
    if (!door_league().settings.enabled) return writeit();
    for (const std::string &line : door_league().refused) log_line("LQUIP.CFG: " + line);
    if (door_league().refused_untold > 0) log_line("LQUIP.CFG: " + std::to_string(door_league().refused_untold) + " more League lines not taken");
    // A copy, so that filling in the system name leaves the kept settings as LQUIP.CFG gave them.
    LeagueConfig cfg = door_league().settings;
    // Only a name forced by the configuration is passed on; without one the field is empty, not
    // the drop file's name.
    cfg.system_name = config_state().system_name_set ? config_state().forced_system_name : "";
    LeagueBoard board;
    std::string why;
    if (!league_board_init(board, door_league().data_dir, cfg, why)) {
        log_line("League not used: " + why + "; the comment goes on this board's wall alone");
        return writeit();
    }
    // This does not end the attempt: the comment is still posted through the league's store below.
    if (!board.unusable.empty()) log_line("League: " + board.unusable + "; the comment stays on this board, not sent");
    LeagueId id;
    LeagueStore after;
    StoreResult stored = league_post(board, wall_state().current, league_now_ms(), id, &after);
    if (const std::string kept = stored.ok() ? league_kept_back(after, id) : ""; !kept.empty())
        log_line("League: comment " + league_id_format(id) + " stays on this board, not sent: " + kept +
                 ", a byte the league takes in no entry");
    // A successful store does not prove a place on the wall, so the new id is looked for among the
    // entries league_post handed back.
    if (stored.ok() &&
        std::none_of(after.wall.begin(), after.wall.end(), [&](const LeagueEntry &e) { return e.id == id; })) {
        log_line("League: comment " + league_id_format(id) +
                 " is older than the seven newer entries the league holds: it is on no wall and not sent");
        // Set to true here and never cleared, so the caller must start it at false.
        if (off_wall) *off_wall = true;
    }
    // A busy wall is as busy for the plain path.
    if (stored.ok() || stored.status == StoreStatus::busy) return stored;
    log_line("League could not take the comment: " + stored.reason + "; it goes on this board's wall alone");
    return writeit();
}
