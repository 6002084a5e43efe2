// The league's part of lqwall check; see check_league.h.
#include "lqwall/check_league.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "league/board.h"
#include "league/files.h"
#include "league/leaguefile.h"
#include "league/store.h"
#include "lqwall/check_busy.h"

namespace lqwall {

namespace {

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// Symbolic links are followed, so a link to a directory passes. A stat that fails for whatever
// reason counts as no directory.
bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Findings stay in the order they are added, and some texts lean on that order by pointing to a
// line above or below. Moving a check can make such a text point at nothing.
struct Findings {
    std::vector<CheckFinding> list;
    void ok(std::string t) { list.push_back({CheckFinding::Ok, std::move(t)}); }
    void note(std::string t) { list.push_back({CheckFinding::Note, std::move(t)}); }
    void fault(std::string t) { list.push_back({CheckFinding::Fault, std::move(t)}); }
};

// Stops at the first thing that leaves no list to look at, and otherwise goes on to problem lines,
// counts and links. The list read here is not handed on; check_key reads the file again for
// itself.
void check_members(Findings &report, const LeagueBoard &board) {
    const LeagueConfig &cfg = board.cfg;
    if (cfg.members.empty()) {
        report.fault("no LeagueMembers in LQUIP.CFG: without the league's member list this board takes part in "
                     "nothing (its toss merges nothing, it sends nothing; its callers' comments stay here)");
        return;
    }
    LeagueMemberList list;
    std::string why;
    if (!league_members_read(cfg.members, list, why)) {
        report.fault(why + ": this board takes part in nothing until it can be read");
        return;
    }
    // Bad lines do not make the read fail: each becomes a fault of its own, and the members that
    // were accepted are still counted below.
    for (const LeagueMemberList::Problem &p : list.problems)
        report.fault("member list " + cfg.members + ":" + std::to_string(p.line) + ": " + p.why);
    size_t moderators = 0;
    // The comparison adds 1 for a moderator and 0 for another role.
    for (const LeagueMember &m : list.members) moderators += m.role == LeagueRole::Moderator;
    report.ok("member list " + cfg.members + ": " + std::to_string(list.members.size()) +
              (list.members.size() == 1 ? " member, " : " members, ") + std::to_string(moderators) +
              (moderators == 1 ? " moderator" : " moderators"));
    for (const LeagueLink &l : cfg.links)
        if (!list.find(l.address))
            report.note("link " + ftn_format(l.address) +
                        " is not in the member list: its own entries are refused (what it forwards still counts)");
}

// Without a key there is nothing to compare, so that case ends here. Otherwise the file's mode is
// checked first, then the key against the board's own entry in the member list.
void check_key(Findings &report, const LeagueBoard &board) {
    if (!board.has_key) {
        std::string why;
        LeagueSigningKey key;
        // has_key tells only that no key was loaded. This read is made for the reason it leaves in
        // why; its key and its result are dropped.
        league_key_read(board.key_path, key, why);
        report.fault(why + ": without its key this board signs nothing and takes part in nothing");
        return;
    }
    // This has to come before the member list faults below, which tell the reader to send "the
    // line above".
    report.ok("LEAGUE.KEY: this board's member line is \"" +
              league_member_line(board.cfg.address, board.key.pub.data(), LeagueRole::Board, board.cfg.system_name) +
              "\"");
    struct stat st;
    // The mask takes in each permission bit of group and others: 0640 leaves 040 and is a fault,
    // 0600 leaves 0. If stat fails, the mode is passed over.
    if (stat(board.key_path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        report.fault("LEAGUE.KEY can be read by others than its owner: chmod 600 " + board.key_path);
    if (board.cfg.members.empty()) return;
    LeagueMemberList list;
    std::string why;
    // check_members runs first and has already reported a list that is unset or unreadable, so
    // both cases return silently here.
    if (!league_members_read(board.cfg.members, list, why)) return;
    const LeagueMember *self = list.find(board.cfg.address);
    if (!self)
        report.fault("this board, " + ftn_format(board.cfg.address) +
                     ", is not in the member list: send the coordinator the line above");
    else if (self->key != board.key.pub)
        report.fault("the member list gives this board another key than LEAGUE.KEY's: every board refuses its "
                     "entries; send the coordinator the line above");
}

}  // namespace

// Refused configuration lines are reported even with the league off. After that each stage needs
// the one before: a complete configuration, then a board set up from it, then the files that board
// points to. A failure in the first two ends the check with what was found so far.
std::vector<CheckFinding> check_league(const Settings &settings, const std::string &dir) {
    Findings report;
    for (const Settings::Refused &r : settings.league_refused)
        report.fault("LQUIP.CFG:" + std::to_string(r.line) + ": " + r.why + "; the door ignores the line");
    const LeagueConfig &cfg = settings.league;
    if (!cfg.enabled) return report.list;
    std::string why;
    if (!league_config_complete(cfg, why)) {
        report.fault("LeagueAddress is set, but the league cannot work: " + why +
                     "; comments stay on this board's wall alone");
        return report.list;
    }
    report.ok("in a league as " + ftn_format(cfg.address) + ", with " + std::to_string(cfg.links.size()) +
              (cfg.links.size() == 1 ? " link" : " links") + (cfg.forward ? ", forwarding" : ""));
    if (settings.system_name.empty())
        report.note("SystemName is not set: the other boards see this board's comments come from a board of no name");
    for (const std::string *folder : {&cfg.inbound, &cfg.outbound})
        if (!is_directory(*folder))
            report.fault(std::string(folder == &cfg.inbound ? "LeagueInbound " : "LeagueOutbound ") + quoted(*folder) +
                         ": no such directory");
    LeagueBoard board;
    if (!league_board_init(board, dir, cfg, why)) {
        report.fault("the league cannot work: " + why);
        return report.list;
    }
    check_members(report, board);
    check_key(report, board);
    std::string text;
    if (!league_read_file(board.store_path, LEAGUE_STORE_MAX, text)) {
        // errno is looked at straight after the failed read, before another call can change it. A
        // store that is not there is the normal state of a new board, so it is no fault.
        if (errno == ENOENT)
            report.ok("LEAGUE.DAT does not exist yet: the first comment or toss makes it");
        else
            report.fault("LEAGUE.DAT cannot be read: " + std::string(std::strerror(errno)));
    } else {
        LeagueStore store;
        if (league_store_parse(text, store, why))
            report.ok("LEAGUE.DAT: " + std::to_string(store.wall.size()) +
                      (store.wall.size() == 1 ? " entry, " : " entries, ") + std::to_string(store.removed.size()) +
                      (store.removed.size() == 1 ? " removal in force" : " removals in force"));
        else
            report.fault("LEAGUE.DAT " + why + ": every league operation stops on it until it is mended or removed");
    }
    size_t spooled = 0;
    if (DIR *d = opendir(board.spool_dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            FtnAddress sender, dest;
            uint64_t view = 0;
            // Only names that parse as league files count; the addresses and view taken from them
            // are not used. A spool that cannot be opened leaves the count at 0 and adds no
            // finding.
            if (league_file_name_parse(e->d_name, sender, view, dest)) ++spooled;
        }
        closedir(d);
    }
    if (spooled > 0)
        report.note(std::to_string(spooled) + (spooled == 1 ? " league file waits" : " league files wait") +
                    " in the spool for a busy link; " +
                    (stale_busy_flags(cfg).empty() ? "'lqwall league send' queues them"
                                                   : "they go once the busy flags below are cleared"));
    return report.list;
}

// Tests the rights of the process that calls it, so it must run as the door's user. access goes by
// the real user id and open by the effective one, so both have to be that user's.
std::vector<CheckFinding> check_league_as_door(const std::string &key_path) {
    Findings report;
    // A key that is not there is check_league's finding; one the door's
    // user cannot even see is this one's.
    if (key_path.empty() || (access(key_path.c_str(), F_OK) != 0 && errno == ENOENT)) return report.list;
    // Opening is the whole test; nothing is read. O_NONBLOCK keeps a FIFO at this path from
    // hanging the check, and O_NOFOLLOW makes a symbolic link as the last part of the path fail
    // and be reported.
    int fd = open(key_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        report.fault("the door cannot read " + key_path + ": " + std::strerror(errno) +
                     "; it cannot sign what its callers post (chown it to the door's user)");
    else {
        close(fd);
        report.ok("the door can read " + key_path);
    }
    return report.list;
}

}  // namespace lqwall
