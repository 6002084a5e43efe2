// A league board's transactions; see board.h.
#include "league/board.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "wall/lordlock.h"
#include "league/files.h"
#include "league/outbound.h"
#include "platform/regular.h"

namespace {

// Bounds the text of a log line; the time stamp and CR LF come on top.
constexpr size_t LOG_LINE_MAX = 512;

std::string join(const std::string &dir, const char *name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Cuts the text to leave room for a terminating zero and clears the rest of the field, so that
// equal texts give equal bytes when same_bytes compares whole records.
template <size_t N>
void put_field(char (&field)[N], std::string_view text) {
    size_t len = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), len);
    std::memset(field + len, 0, N - len);
}

// Only a store that does not exist counts as fresh. Any other read or parse error stops the
// transaction, because going on with an empty store would replace the entries on disk.
bool load_store(const LeagueBoard &b, LeagueStore &store, bool &fresh, std::string &why) {
    std::string text;
    fresh = false;
    if (!league_read_file(b.store_path, LEAGUE_STORE_MAX, text)) {
        if (errno != ENOENT) {
            why = b.store_path + " cannot be read: " + std::strerror(errno);
            return false;
        }
        store = LeagueStore{};
        fresh = true;
        return true;
    }
    if (!league_store_parse(text, store, why)) {
        why = b.store_path + " " + why;
        return false;
    }
    return true;
}

bool save_store(const LeagueBoard &b, const LeagueStore &store, std::string &why) {
    StoreResult saved = store_replace_file(b.store_path.c_str(), league_store_format(store));
    if (saved.ok()) return true;
    why = saved.reason;
    return false;
}

// Takes in what the wall holds and the store does not know. On a board
// that has no store yet that is the wall it had before it joined: as old
// as can be. Later it is what something outside the league wrote there
// since the last transaction: this board's own, posted when found.
void take_in(LeagueBoard &b, LeagueStore &store, const std::vector<LeagueRecord> &read, bool fresh) {
    const std::vector<LeagueRecord> unknown = fresh ? read : league_unknown_records(store, read);
    if (unknown.empty()) return;
    // Time 0 sorts a fresh board's old comments before any entry with a later posting time.
    const int64_t now = fresh ? 0 : b.clock();
    for (const LeagueRecord &r : unknown) {
        LeagueEntry e;
        // Consecutive serials keep the records' order on the wall, since on a fresh board they
        // share time 0 and the serial breaks the tie.
        e.id = {b.cfg.address, fresh ? ++store.last_serial : league_next_serial(store, now)};
        e.posted = now;
        e.origin_name = b.cfg.system_name;
        e.name = r.name;
        e.location = r.location;
        e.text = r.text;
        league_merge(store, e);
        if (!fresh)
            b.log("taken in " + league_id_format(e.id) + ", put on LQUIP.DAT outside the league: " + r.name + ": " + r.text);
    }
}

// Who a copy from this board tells the receiver has seen the entry: those
// before us, us, and every link we send it to. Past the bound the oldest
// knowledge goes first; a board told too little gets a copy it drops.
std::vector<FtnAddress> seen_by_for(const LeagueBoard &b, const LeagueOutboxItem &item) {
    std::vector<FtnAddress> seen;
    auto add = [&](const FtnAddress &a) {
        if (std::find(seen.begin(), seen.end(), a) == seen.end()) seen.push_back(a);
    };
    for (const FtnAddress &a : item.seen_by) add(a);
    add(b.cfg.address);
    for (const FtnAddress &a : item.targets) add(a);
    // Addresses are cut from the front, where the item's own seen_by stands, so this board and the
    // targets are the last to go: two addresses over the bound means the first two are dropped.
    if (seen.size() > LEAGUE_SEEN_BY_MAX)
        seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(LEAGUE_SEEN_BY_MAX));
    return seen;
}

// Writes the outbox's copies into the spool. An item leaves the outbox once
// every copy is written or can never be (its link gone from the settings);
// a copy that failed for want of room stays for the next transaction.
void spool_outbox(LeagueBoard &b, LeagueStore &store) {
    // On failure the outbox stays whole, so the next transaction tries it again.
    if (!league_make_dirs(b.out_dir)) {
        b.log("cannot make " + b.out_dir + ": " + std::strerror(errno));
        return;
    }
    // Written under the spool's own name, then renamed, so that the
    // queuing never meets half a file.
    const std::string temp = join(b.spool_dir, ".spool");
    store_remove_leftovers(temp.c_str());
    std::vector<LeagueOutboxItem> kept;
    for (LeagueOutboxItem &item : store.outbox) {
        LeagueFile file{item.entry, b.cfg.address, seen_by_for(b, item)};
        std::vector<FtnAddress> left;
        for (const FtnAddress &dest : item.targets) {
            const LeagueLink *link = b.cfg.link(dest);
            if (!link) {
                b.log("not sent to " + ftn_format(dest) + ": no longer a link");
                // Not added to left, so this copy is given up for good; the same goes for a file
                // that cannot be built below.
                continue;
            }
            std::string name = league_file_name(item.entry.id, b.cfg.address, dest), bytes, why;
            if (!league_file_write(file, link->secret, bytes, why)) {
                b.log("not sent " + name + ": " + why);
                continue;
            }
            struct stat st;
            // A copy in out_dir means an earlier run queued it before the store was saved without
            // it; spooling it again would send it twice. A copy still in the spool is simply
            // replaced by the rename.
            if (lstat(join(b.out_dir, name.c_str()).c_str(), &st) == 0) continue;  // queued already
            const std::string path = join(b.spool_dir, name.c_str());
            // The temporary file is in the same directory, so the rename swaps in a complete file
            // in one step. Its leading dot makes league_send pass over it.
            StoreResult spooled = store_replace_file(temp.c_str(), bytes);
            if (!spooled.ok() || rename(temp.c_str(), path.c_str()) != 0) {
                b.log("cannot spool " + name + ": " + (spooled.ok() ? std::strerror(errno) : spooled.reason));
                left.push_back(dest);
            }
        }
        if (!left.empty()) {
            // Only the destinations that failed stay, so a retry does not repeat the copies
            // already spooled.
            item.targets = std::move(left);
            kept.push_back(std::move(item));
        }
    }
    store.outbox = std::move(kept);
}

// Goes through league_fields so that wall records are cut to the same widths as entries before
// they are compared with the store.
std::vector<LeagueRecord> records_of(const std::vector<LQUIPDATA> &wall) {
    std::vector<LeagueRecord> out;
    for (const LQUIPDATA &r : wall) {
        LeagueEntry e;
        league_fields(r, e);
        out.push_back(league_record_of(e));
    }
    return out;
}

// Compares all bytes, including those after a text's terminating zero. The empty case is split off
// because data() may then be null, which memcmp must not be given.
bool same_bytes(const std::vector<LQUIPDATA> &a, const std::vector<LQUIPDATA> &b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

StoreResult failed(std::string reason) {
    StoreResult r;
    r.status = StoreStatus::failed;
    r.reason = std::move(reason);
    return r;
}

}  // namespace

LQUIPDATA league_record(const LeagueEntry &e) {
    LQUIPDATA r;
    put_field(r.name, e.name);
    put_field(r.location, e.location);
    put_field(r.buffer, e.text);
    return r;
}

void league_fields(const LQUIPDATA &r, LeagueEntry &e) {
    e.name.assign(field_text(r.name).substr(0, LEAGUE_NAME_MAX));
    e.location.assign(field_text(r.location).substr(0, LEAGUE_LOCATION_MAX));
    e.text.assign(field_text(r.buffer).substr(0, LEAGUE_TEXT_MAX));
}

void league_log_append(const std::string &path, std::string_view text) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S  ", &tm);
    std::string line = stamp;
    // Control characters become question marks, so a comment holding CR LF cannot start a line of
    // its own. The cast keeps bytes from 0x80 up, which would be negative where char is signed.
    for (char c : text.substr(0, LOG_LINE_MAX))
        line += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    line += "\r\n";
    // O_APPEND puts each write at the current end of the file, even when several processes log at
    // once. A log that cannot be opened is passed over without stopping the caller.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    write_whole(fd, line.data(), line.size());
    close(fd);
}

bool league_board_init(LeagueBoard &b, const std::string &data_dir, const LeagueConfig &cfg, std::string &why) {
    if (!league_config_complete(cfg, why)) return false;
    std::unique_ptr<char, decltype(&std::free)> real(realpath(data_dir.c_str(), nullptr), &std::free);
    if (!real) {
        why = "data directory " + data_dir + ": " + std::strerror(errno);
        return false;
    }
    b.cfg = cfg;
    b.data_dir = real.get();
    b.wall_path = join(b.data_dir, "LQUIP.DAT");
    // The league's files lie beside the wall itself: where LQUIP.DAT is a
    // symbolic link to a wall that several data directories share, they
    // share its store, its log and its spool as they share its lock.
    std::string target;
    if (!store_resolve(b.wall_path.c_str(), target)) {
        why = b.wall_path + ": " + std::strerror(errno);
        return false;
    }
    // The directory is what precedes the last slash: /srv/wall/LQUIP.DAT gives /srv/wall,
    // /LQUIP.DAT gives the root, and a bare name gives the current directory.
    const size_t slash = target.rfind('/');
    std::unique_ptr<char, decltype(&std::free)> beside(
        realpath(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash).c_str(), nullptr),
        &std::free);
    if (!beside) {
        why = "the wall's directory for " + b.wall_path + ": " + std::strerror(errno);
        return false;
    }
    const std::string dir = beside.get();
    b.store_path = join(dir, "LEAGUE.DAT");
    b.log_path = join(dir, "LEAGUE.LOG");
    b.spool_dir = join(dir, "spool");
    b.out_dir = join(b.spool_dir, "out");
    b.bad_dir = join(b.cfg.inbound, "bad");
    // The name is built only to see that it fits, so that a path too long is reported at set-up
    // and not by the first transaction.
    char lock[128];
    if (!lock_file_name(b.wall_path.c_str(), lock, sizeof lock)) {
        why = "data directory path too long for its lock file";
        return false;
    }
    if (!b.log) {
        // The path is copied into the function so that it does not depend on where the board
        // object lives.
        std::string path = b.log_path;
        b.log = [path](std::string_view text) { league_log_append(path, text); };
    }
    if (!b.clock) b.clock = [] { return static_cast<int64_t>(time(nullptr)); };
    return true;
}

// The callback returns false for an error, for a refusal and for a wall that needs no writing.
// problem and refused tell these apart afterwards.
StoreResult league_transact(LeagueBoard &b, const LeagueChange &change) {
    std::string problem;
    bool refused = false;
    StoreResult written = wall_rewrite(b.wall_path.c_str(), [&](std::vector<LQUIPDATA> &wall) {
        store_remove_leftovers(b.store_path.c_str());
        LeagueStore store;
        bool fresh = false;
        if (!load_store(b, store, fresh, problem)) return false;
        // Copied before take_in, so that records taken in count as a change just as the caller's
        // edits do.
        const LeagueStore loaded = store;
        const std::vector<LeagueRecord> read = records_of(wall);
        take_in(b, store, read, fresh);
        // A refusal also discards what take_in added; the records are still on the wall, so the
        // next transaction finds them again.
        if (!change(store)) {
            refused = true;
            return false;
        }
        // Saved before the wall is written, with the wall as it was read,
        // so that a wall left behind by a kill is known for what it is.
        const bool changed = fresh || store != loaded;
        // Set after the comparison above, so a different last_read alone does not cause a save.
        store.last_read = read;
        if (changed && !save_store(b, store, problem)) return false;
        // The outbox is already on disk here, so a kill while spooling leaves it to be done again.
        // The second save then records which copies remain.
        if (!store.outbox.empty()) {
            spool_outbox(b, store);
            if (!save_store(b, store, problem)) return false;
        }
        std::vector<LQUIPDATA> next;
        for (const LeagueEntry &e : store.wall) next.push_back(league_record(e));
        // An identical wall is not rewritten; the unchanged status this gives is turned into done
        // below, since the transaction itself succeeded.
        if (same_bytes(next, wall)) return false;
        wall = std::move(next);
        return true;
    });
    if (!problem.empty()) return failed(problem);
    if (refused) {
        written.status = StoreStatus::unchanged;
        written.reason = "refused";
        return written;
    }
    if (written.status == StoreStatus::unchanged) written.status = StoreStatus::done;
    return written;
}

StoreResult league_post(LeagueBoard &b, const LQUIPDATA &record, int64_t now, LeagueId &id, LeagueStore *after) {
    StoreResult stored = league_transact(b, [&](LeagueStore &store) {
        LeagueEntry e;
        e.id = {b.cfg.address, league_next_serial(store, now)};
        e.posted = now;
        e.origin_name = b.cfg.system_name;
        league_fields(record, e);
        // Assigned before anything is saved, so the id counts only when the result is ok.
        id = e.id;
        league_merge(store, e);
        LeagueOutboxItem item{e, {b.cfg.address}, {}};
        for (const LeagueLink &l : b.cfg.links) item.targets.push_back(l.address);
        // With a full outbox the comment still goes on this board's wall, but no link gets it.
        if (store.outbox.size() < LEAGUE_OUTBOX_MAX)
            store.outbox.push_back(std::move(item));
        else
            b.log("outbox full: " + league_id_format(e.id) + " not sent");
        // Copied before last_read is set and the outbox is spooled, so the item just added is
        // still in its outbox.
        if (after) *after = store;
        return true;
    });
    if (stored.ok()) {
        b.log("posted " + league_id_format(id) + " for " + std::to_string(b.cfg.links.size()) +
              (b.cfg.links.size() == 1 ? " link" : " links"));
        // Runs once league_transact has returned, so the wall's lock is not held while links are
        // tried. Files left over stay in the spool, so the count is not needed.
        league_send(b);
    }
    return stored;
}

// Though named a read, it can write: returning true lets the transaction save records it took in,
// spool a waiting outbox and bring the wall in line with the store.
StoreResult league_read(LeagueBoard &b, LeagueStore &store) {
    return league_transact(b, [&](LeagueStore &s) {
        store = s;
        return true;
    });
}

size_t league_send(LeagueBoard &b) {
    DIR *d = opendir(b.spool_dir.c_str());
    if (!d) return 0;
    // Names are gathered before any file is queued, so that changes to the directory cannot
    // disturb the scan.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());

    size_t left = 0;
    std::vector<FtnAddress> busy;
    for (const std::string &name : names) {
        LeagueId id;
        FtnAddress sender, dest;
        // Names that are not league files, such as the out directory, are passed over and not
        // counted.
        if (!league_file_name_parse(name, id, sender, dest)) continue;
        // Once a destination is busy or has failed, its later files are counted without being
        // tried. Three files for one busy link give one log line and a result of 3, and no later
        // file overtakes an earlier one.
        if (std::find(busy.begin(), busy.end(), dest) != busy.end()) {
            ++left;
            continue;
        }
        std::string why;
        switch (league_queue(b.cfg, dest, join(b.spool_dir, name.c_str()), join(b.out_dir, name.c_str()), why)) {
        case LeagueQueue::Queued: break;
        case LeagueQueue::Busy:
            b.log("busy: " + ftn_format(dest) + ", left in the spool for the next try");
            busy.push_back(dest);
            ++left;
            break;
        case LeagueQueue::Failed:
            b.log(why);
            busy.push_back(dest);
            ++left;
            break;
        }
    }
    return left;
}
