// The wall's commands: list, remove, clear, edit, add, export, html.
//
// Every change is one whole rewrite under the wall's lock (wall/store.h):
// what N names is looked up inside the lock, against the wall as it is at
// that moment, and a refusal leaves the file untouched. The page named by
// WallPage is rewritten inside the same lock.
//
// On a board in a league the same changes go through the league's store
// (league/board.h), inside that same rewrite: the wall is the store's
// seven, an added comment is sent to the links, and what remove, edit and
// clear touch keeps its id there, so that a late copy of it arriving from
// the league is known and dropped. remove and clear change this board's
// wall alone. edit applies to this board's own entries only: the edited
// entry is sent under a new id and the old one removed league-wide, since
// the old one is signed and stays as it is wherever it went.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "league/board.h"
#include "league/text.h"
#include "lqwall/commands.h"
#include "lqwall/entries.h"
#include "lqwall/fields.h"
#include "lqwall/site.h"
#include "lqwall/terminal.h"
#include "wall/lordlock.h"
#include "wall/webpage.h"
#include "wall/paths.h"
#include "wall/shown.h"
#include "wall/store.h"

namespace lqwall {

namespace {

// The viewer's name in list when --viewer is absent; export and html take wall_public_viewer
// instead.
constexpr const char *DEFAULT_VIEWER = "Guest";

// Only exactly 1 takes the singular: 1 gives "1 entry", 0 gives "0 entries".
std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool load_wall(std::vector<LQUIPDATA> &wall) {
    StoreResult result = wall_load(wall_paths().datafile, wall);
    if (!result.ok()) say(about_file(wall_paths().datafile, result.reason));
    return result.ok();
}

// The outcome of a change, told the sysop. problem is what the transform
// refused, empty when it had nothing to do.
int finish_change(const StoreResult &result, const std::string &problem, const std::string &done,
                  const Settings &settings) {
    if (result.status == StoreStatus::unchanged) {
        if (problem.empty()) {
            say(done);
            return EXIT_OK;
        }
        say(problem + "; the wall is unchanged");
        return EXIT_FAILED;
    }
    if (!result.ok()) {
        say(about_file(wall_paths().datafile, result.reason) + "; the wall is unchanged");
        return EXIT_FAILED;
    }
    say(done);
    return wall_webpage_written(settings) ? EXIT_OK : EXIT_FAILED;
}

// Stops at the first operand that does not parse and may leave selectors partly filled, so they
// are of use only after true. No wall is needed here: what a selector names is settled later, by
// resolve inside the lock.
bool read_selectors(const Invocation &inv, std::vector<Selector> &selectors) {
    for (const std::string &operand : inv.operands) {
        Selector s;
        if (!parse_selector(operand, s, true)) return false;
        selectors.push_back(s);
    }
    return true;
}

// The data directory about to be changed: its settings and, when LQUIP.CFG
// puts it in a league, the league board whose store every change goes
// through. A board whose league settings cannot work is not changed at all:
// a change past its store would be undone by the next league operation.
struct Site {
    Settings settings;
    // Decides which way change_wall goes. board is opened only when this is true and must not be
    // used otherwise.
    bool in_league = false;
    LeagueBoard board;
};

// Every command that changes the wall passes through here before it touches anything. The settings
// come first because they say whether there is a league to open. A league that fails to open ends
// the command, while single refused LQUIP.CFG lines are only reported and the change goes on.
bool open_for_change(const Invocation &inv, Site &site) {
    if (!open_site(inv, site.settings)) return false;
    site.in_league = site.settings.league.enabled;
    std::string why;
    if (site.in_league && !open_league(inv.dir, site.settings, site.board, why)) {
        say(why + "; the wall is unchanged (lqwall check tells more)");
        return false;
    }
    for (const Settings::Refused &r : site.settings.league_refused)
        say("LQUIP.CFG line " + std::to_string(r.line) + " not taken: " + r.why);
    // Has to come before the change: the page is rewritten inside the same lock as the wall, so
    // which page to follow must be settled by then.
    follow_wall_page(site.settings);
    return true;
}

// Keeps the store's order and length, so position i here is store.wall[i]. change_wall depends on
// that when it hands positions picked from these records to the league edit.
std::vector<LQUIPDATA> records_of(const LeagueStore &store) {
    std::vector<LQUIPDATA> wall;
    for (const LeagueEntry &e : store.wall) wall.push_back(league_record(e));
    return wall;
}

// One change of the wall by whichever way the site takes: pick names the
// positions the change works on (false, with the problem, to refuse), then
// plain changes the records or league the store's entries at them.
using Pick = std::function<bool(const std::vector<LQUIPDATA> &wall, std::vector<size_t> &indexes)>;
using PlainChange = std::function<void(std::vector<LQUIPDATA> &wall, const std::vector<size_t> &indexes)>;
// league is false, with the problem said by it, to refuse.
using LeagueEdit = std::function<bool(LeagueStore &store, const std::vector<size_t> &indexes)>;

StoreResult change_wall(Site &site, const Pick &pick, const PlainChange &plain, const LeagueEdit &league) {
    std::vector<size_t> indexes;
    if (!site.in_league)
        return wall_rewrite(wall_paths().datafile, [&](std::vector<LQUIPDATA> &wall) {
            if (!pick(wall, indexes)) return false;
            plain(wall, indexes);
            return true;
        });
    StoreResult done = league_transact(site.board, [&](LeagueStore &store) {
        if (!pick(records_of(store), indexes)) return false;
        return league(store, indexes);
    });
    // What an edit spooled goes into the flow files, as a post's does.
    if (done.ok() && site.board.unusable.empty()) league_send(site.board);
    return done;
}

// The id follows from the record's contents, so this must be called before a record is edited or
// erased if the old id is wanted.
std::string describe(const LQUIPDATA &record) {
    return entry_id(record) + " (" + from_cp437(field_text(record.name), terminal_charset()) + ")";
}

// One field's column for list: padded as stored, then converted, so CP437
// letters count as one column each.
std::string column(std::string_view stored, size_t width, Charset charset) {
    // Padding after the conversion would go wrong: a CP437 letter is one byte as stored but may be
    // two or more in UTF-8. With width 5, a three-letter name gets two spaces whatever its
    // letters. Text longer than width is left whole, not cut.
    std::string padded(stored);
    if (padded.size() < width) padded.resize(width, ' ');
    return from_cp437(padded, charset);
}

}  // namespace

int cmd_list(const Invocation &inv) {
    if (inv.has("raw") && inv.has("plain")) return usage_error(inv, "--raw and --plain do not go together");
    const std::string *sex = inv.value("sex");
    if (sex != nullptr && *sex != "M" && *sex != "F" && *sex != "m" && *sex != "f")
        return usage_error(inv, "--sex is M or F");
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    const Charset charset = terminal_charset();
    std::string viewer_name = DEFAULT_VIEWER;
    if (const std::string *v = inv.value("viewer")) {
        std::string problem;
        if (!to_cp437(*v, charset, viewer_name, problem))
            return usage_error(inv, "--viewer cannot be shown as a caller's name: " + problem);
    }
    const std::string system_name = cp437_from_typed(settings.system_name);
    Viewer viewer{viewer_name, viewer_name, sex ? static_cast<char>(std::toupper((*sex)[0])) : '\0', system_name};

    // With --league, the store's entries: the wall's records with where
    // each came from.
    std::vector<LQUIPDATA> wall;
    std::vector<LeagueEntry> entries;
    if (inv.has("league")) {
        LeagueBoard board;
        LeagueStore store;
        std::string why;
        if (!open_league(inv.dir, settings, board, why)) {
            say(why);
            return EXIT_FAILED;
        }
        StoreResult read = league_read(board, store);
        if (!read.ok()) {
            say(read.reason);
            return EXIT_FAILED;
        }
        entries = store.wall;
        for (const LeagueEntry &e : entries) wall.push_back(league_record(e));
    } else if (!load_wall(wall)) {
        return EXIT_FAILED;
    }
    const bool raw = inv.has("raw");
    const bool colour = !raw && !inv.has("plain") && isatty(STDOUT_FILENO);
    const std::string indent(4 + ID_DIGITS + 2, ' ');
    std::string out;
    for (size_t i = 0; i < wall.size(); ++i) {
        const LQUIPDATA &r = wall[i];
        char number[32];
        std::snprintf(number, sizeof number, "%2zu  ", i + 1);
        out += number + entry_id(r) + "  ";
        const std::string name = column(field_text(r.name), sizeof r.name - 1, charset);
        const std::string location = from_cp437(field_text(r.location), charset);
        if (colour)
            out += ansi_attribute(SHOWN_AUTHOR) + name + "  " + location + ansi_reset();
        else
            out += name + "  " + location;
        out += "\n" + indent;
        if (raw)
            out += from_cp437(field_text(r.buffer), charset);
        else
            out += terminal_runs(shown_comment(r, viewer), colour, charset);
        out += "\n";
        if (i < entries.size()) {
            const LeagueEntry &e = entries[i];
            out += indent + "from " + ftn_format(e.id.origin) +
                   (e.origin_name.empty() ? "" : " " + from_cp437(e.origin_name, charset)) + ", " +
                   (e.posted == 0 ? std::string("on the wall before the board joined")
                                  : "posted " + league_time_format(e.posted)) +
                   ", id " + std::to_string(e.id.serial) + "\n";
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

namespace {

// Who may remove another board's entry league-wide, for the refusal.
std::string moderators_of(const LeagueMemberList &members) {
    std::string out;
    for (const LeagueMember &m : members.members)
        if (m.role == LeagueRole::Moderator) out += (out.empty() ? "" : ", ") + ftn_format(m.address);
    return out.empty() ? "none in the member list" : out;
}

// The entries at indexes removed with a removal signed by this board, and
// owed to every link; refused whole for any entry this board may not
// remove league-wide.
bool remove_league_wide(LeagueBoard &board, LeagueStore &store, const std::vector<size_t> &indexes,
                        std::string &problem) {
    for (size_t i : indexes) {
        const LeagueEntry &e = store.wall[i];
        if (!league_may_remove(board.members, board.cfg.address, e.id)) {
            problem = "entry " + league_id_format(e.id) + " was posted on " + ftn_format(e.id.origin) +
                      ": only that board or a moderator (" + moderators_of(board.members) +
                      ") may remove it league-wide; without --league it goes from this board's wall alone";
            return false;
        }
    }
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
        const LeagueEntry &e = store.wall[*it];
        LeagueRemoval r{e.id, e.posted, board.cfg.address, ""};
        if (!league_sign_removal(board, r)) {
            problem = "the removal of " + league_id_format(e.id) + " cannot be signed: " +
                      (board.has_key ? "the crypto library failed" : "no LEAGUE.KEY ('lqwall league key' makes it)");
            return false;
        }
        board.log("removed " + league_id_format(e.id) + " league-wide");
        league_remove(store, *it, board.cfg.address, r.signature);
    }
    league_owe_all(board, store);
    return true;
}

}  // namespace

int cmd_remove(const Invocation &inv) {
    std::vector<Selector> selectors;
    if (!read_selectors(inv, selectors)) return usage_error(inv, "N is a position (1, 2, ...) or an id of 7 hex digits");
    Site site;
    if (!open_for_change(inv, site)) return EXIT_FAILED;
    const bool league_wide = inv.has("league");
    if (league_wide && !site.in_league) {
        say("--league removes an entry from every board of a league; this board is in none (no LeagueAddress)");
        return EXIT_FAILED;
    }
    if (league_wide && !site.board.unusable.empty()) {
        say("--league needs this board to take part in its league: " + site.board.unusable + "; the wall is unchanged");
        return EXIT_FAILED;
    }
    std::string problem, done;
    StoreResult result = change_wall(
        site,
        [&](const std::vector<LQUIPDATA> &wall, std::vector<size_t> &indexes) {
            if (!resolve(selectors, wall, indexes, problem)) return false;
            std::string names;
            for (size_t i : indexes) names += (names.empty() ? "" : ", ") + describe(wall[i]);
            done = "removed " + plural(indexes.size(), "entry", "entries") + ": " + names;
            return true;
        },
        [](std::vector<LQUIPDATA> &wall, const std::vector<size_t> &indexes) {
            for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
                wall.erase(wall.begin() + static_cast<std::ptrdiff_t>(*it));
        },
        [&](LeagueStore &store, const std::vector<size_t> &indexes) {
            if (league_wide) return remove_league_wide(site.board, store, indexes, problem);
            for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
                league_remove(store, *it, site.board.cfg.address);
            return true;
        });
    if (league_wide && result.ok()) done += ", league-wide: the removals go to every link";
    return finish_change(result, problem, done, site.settings);
}

int cmd_clear(const Invocation &inv) {
    Site site;
    if (!open_for_change(inv, site)) return EXIT_FAILED;
    std::string done = "the wall is already empty";
    StoreResult result = change_wall(
        site,
        [&](const std::vector<LQUIPDATA> &wall, std::vector<size_t> &) {
            if (wall.empty()) return false;
            done = "removed all " + plural(wall.size(), "entry", "entries");
            return true;
        },
        [](std::vector<LQUIPDATA> &wall, const std::vector<size_t> &) { wall.clear(); },
        [&](LeagueStore &store, const std::vector<size_t> &) {
            league_clear(store, site.board.cfg.address);
            return true;
        });
    return finish_change(result, "", done, site.settings);
}

int cmd_edit(const Invocation &inv) {
    Selector selector;
    if (!parse_selector(inv.operands.front(), selector, true))
        return usage_error(inv, "N is a position (1, 2, ...) or an id of 7 hex digits");
    struct Change {
        const char *option;
        Field field;
        std::string stored;
        bool given = false;
    } changes[] = {{"name", Field::name, {}}, {"location", Field::location, {}}, {"text", Field::text, {}}};
    const Charset charset = terminal_charset();
    bool any = false;
    for (Change &c : changes) {
        const std::string *typed = inv.value(c.option);
        if (typed == nullptr) continue;
        std::string problem;
        if (!prepare_field(c.field, *typed, charset, c.stored, problem)) {
            say(problem + "; the wall is unchanged");
            return EXIT_FAILED;
        }
        c.given = any = true;
    }
    if (!any) return usage_error(inv, "say what to change: --name, --location or --text");
    Site site;
    if (!open_for_change(inv, site)) return EXIT_FAILED;
    std::string problem, done, new_id;
    LQUIPDATA edited = {};
    StoreResult result = change_wall(
        site,
        [&](const std::vector<LQUIPDATA> &wall, std::vector<size_t> &indexes) {
            if (!resolve({selector}, wall, indexes, problem)) return false;
            edited = wall[indexes.front()];
            const std::string old = describe(edited);
            if (changes[0].given) store_field(edited.name, changes[0].stored);
            if (changes[1].given) store_field(edited.location, changes[1].stored);
            if (changes[2].given) store_field(edited.buffer, changes[2].stored);
            new_id = entry_id(edited);
            done = "edited entry " + std::to_string(indexes.front() + 1) + ": " + old + " is now " + new_id;
            return true;
        },
        [&](std::vector<LQUIPDATA> &wall, const std::vector<size_t> &indexes) { wall[indexes.front()] = edited; },
        [&](LeagueStore &store, const std::vector<size_t> &indexes) {
            LeagueEntry fields;
            league_fields(edited, fields);
            LeagueId id;
            if (!league_replace_own(site.board, store, indexes.front(), fields, league_now_ms(), id, problem))
                return false;
            size_t position = 0;
            for (size_t i = 0; i < store.wall.size(); ++i)
                if (store.wall[i].id == id) position = i + 1;
            done += "; sent to the league as " + league_id_format(id) + (position ? "" : ", off the wall") +
                    ", the old one removed league-wide";
            return true;
        });
    int status = finish_change(result, problem, done, site.settings);
    if (result.ok()) std::printf("%s\n", new_id.c_str());
    return status;
}

namespace {

// The links whose view is still in the spool after the post tried to queue
// it: their busy flag was held. Said, so that a sysop who adds a comment
// while the mailer talks to that link knows why it has not gone.
std::string behind_busy_links(const LeagueBoard &board) {
    std::vector<FtnAddress> busy;
    if (DIR *d = opendir(board.spool_dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            FtnAddress sender, dest;
            uint64_t view = 0;
            if (league_file_name_parse(e->d_name, sender, view, dest) && sender == board.cfg.address &&
                std::find(busy.begin(), busy.end(), dest) == busy.end())
                busy.push_back(dest);
        }
        closedir(d);
    }
    if (busy.empty()) return "";
    std::sort(busy.begin(), busy.end());
    return "; spooled behind a busy link (" + ftn_format_list(busy) +
           "): the next toss or 'lqwall league send' queues it, and 'lqwall check' names a flag whose mailer is gone";
}

}  // namespace

int cmd_add(const Invocation &inv) {
    const std::string *name = inv.value("name");
    const std::string *location = inv.value("location");
    if (name == nullptr || location == nullptr) return usage_error(inv, "add needs --name and --location");
    const Charset charset = terminal_charset();
    LQUIPDATA record = {};
    std::string stored, problem;
    for (auto [field, typed] : {std::pair{Field::name, name}, std::pair{Field::location, location},
                                std::pair{Field::text, &inv.operands.front()}}) {
        if (!prepare_field(field, *typed, charset, stored, problem)) {
            say(problem + "; the wall is unchanged");
            return EXIT_FAILED;
        }
        if (field == Field::name) store_field(record.name, stored);
        if (field == Field::location) store_field(record.location, stored);
        if (field == Field::text) store_field(record.buffer, stored);
    }
    Site site;
    if (!open_for_change(inv, site)) return EXIT_FAILED;
    std::string done;
    StoreResult result;
    if (site.in_league) {
        LeagueId id;
        LeagueStore after;
        result = league_post(site.board, record, league_now_ms(), id, &after);
        size_t position = 0;
        for (size_t i = 0; i < after.wall.size(); ++i)
            if (after.wall[i].id == id) position = i + 1;
        const std::string league_id = league_id_format(id);
        if (position > 0)
            done = "added " + entry_id(record) + " as entry " + std::to_string(position) + ", sent to the league as " +
                   league_id;
        else
            done = "added " + entry_id(record) + " as " + league_id +
                   ", but the league's seven newer entries keep it off the wall";
        if (!site.board.unusable.empty())
            done += "; not sent: " + site.board.unusable;
        else if (result.ok())
            done += behind_busy_links(site.board);
    } else {
        result = wall_rewrite(wall_paths().datafile, [&](std::vector<LQUIPDATA> &wall) {
            wall.push_back(record);
            done = "added " + entry_id(record) + " as entry " +
                   std::to_string(wall.size() < WALL_RECORDS ? wall.size() : WALL_RECORDS);
            if (wall.size() > WALL_RECORDS)
                done += "; the oldest " + plural(wall.size() - WALL_RECORDS, "entry", "entries") + " dropped off: " +
                        describe(wall.front());
            return true;
        });
    }
    int status = finish_change(result, "", done, site.settings);
    if (result.ok()) std::printf("%s\n", entry_id(record).c_str());
    return status;
}

int cmd_export(const Invocation &inv) {
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    std::vector<LQUIPDATA> wall;
    if (!load_wall(wall)) return EXIT_FAILED;
    const std::string system_name = cp437_from_typed(settings.system_name);
    const Viewer viewer = wall_public_viewer(system_name);
    std::string out = "{\n  \"system\": " + json_string(cp437_utf8(system_name)) +
                      ",\n  \"viewer\": " + json_string(std::string(viewer.handle)) + ",\n  \"entries\": [";
    for (size_t i = 0; i < wall.size(); ++i) {
        const LQUIPDATA &r = wall[i];
        auto text = field_cstr(r.buffer);
        out += i == 0 ? "\n" : ",\n";
        out += "    {\"position\": " + std::to_string(i + 1) + ", \"id\": " + json_string(entry_id(r)) +
               ",\n     \"name\": " + json_string(cp437_utf8(field_text(r.name))) +
               ",\n     \"location\": " + json_string(cp437_utf8(field_text(r.location))) +
               ",\n     \"text\": " + json_string(cp437_utf8(field_text(r.buffer))) +
               ",\n     \"shown\": " + json_string(cp437_utf8(color_plain(text.data(), viewer))) + "}";
    }
    out += wall.empty() ? "]\n}\n" : "\n  ]\n}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

int cmd_html(const Invocation &inv) {
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    const std::string system_name = cp437_from_typed(settings.system_name);
    const Viewer viewer = wall_public_viewer(system_name);
    const std::string *output = inv.value("output");
    if (output == nullptr) {
        std::vector<LQUIPDATA> wall;
        if (!load_wall(wall)) return EXIT_FAILED;
        const std::string html = wall_webpage_html(wall, viewer);
        std::fwrite(html.data(), 1, html.size(), stdout);
        return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
    }
    // Read and written inside the wall's lock, like the page a change
    // rewrites, so that this page can never overwrite a newer one.
    if (!get_access_hard(wall_paths().datafile)) {
        say(std::string(wall_paths().datafile) + " is busy: another node kept its lock too long");
        return EXIT_FAILED;
    }
    std::vector<LQUIPDATA> wall;
    std::string reason;
    bool ok = load_wall(wall);
    if (ok && !wall_webpage_write(output->c_str(), wall, viewer, reason)) {
        say("cannot write the page: " + reason);
        ok = false;
    }
    unlock_file(wall_paths().datafile);
    return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace lqwall
