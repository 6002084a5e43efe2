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

#include "wall/codes.h"
#include "wall/lordlock.h"
#include "league/files.h"
#include "league/outbound.h"
#include "league/text.h"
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
    // Unsigned: what the league never saw is never sent.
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

// Drops spooled views for dest older than view: a newer view holds all
// that they did, and a link behind a busy flag gets one file, not a pile.
void drop_older_views(const LeagueBoard &b, const FtnAddress &dest, uint64_t view) {
    DIR *d = opendir(b.spool_dir.c_str());
    if (!d) return;
    std::vector<std::string> old;
    while (struct dirent *e = readdir(d)) {
        FtnAddress s, to;
        uint64_t v = 0;
        if (league_file_name_parse(e->d_name, s, v, to) && s == b.cfg.address && to == dest && v < view)
            old.emplace_back(e->d_name);
    }
    closedir(d);
    for (const std::string &name : old) unlink(join(b.spool_dir, name.c_str()).c_str());
}

// Writes the board's view into the spool for every link owed it. A link
// leaves the list once its file is written or can never be (gone from the
// settings); one whose file failed for want of room stays for the next
// transaction. Without a usable member list nothing is written, and the
// links stay owed.
void spool_views(LeagueBoard &b, LeagueStore &store) {
    if (!b.unusable.empty()) {
        b.log("not sent to " + ftn_format_list(store.send) + ": " + b.unusable);
        return;
    }
    if (!league_make_dirs(b.out_dir)) {
        b.log("cannot make " + b.out_dir + ": " + std::strerror(errno));
        return;
    }
    // Written under the spool's own name, then renamed, so that the
    // queuing never meets half a file.
    const std::string temp = join(b.spool_dir, ".spool");
    store_remove_leftovers(temp.c_str());
    LeagueFile file;
    file.sender = b.cfg.address;
    league_view(b, store, file.entries, file.removals);
    std::vector<LeagueEntry> entries = file.entries;
    std::vector<LeagueRemoval> removals = file.removals;
    file.view = league_next_view(store, b.clock());
    std::vector<FtnAddress> left;
    for (const FtnAddress &dest : store.send) {
        const LeagueLink *link = b.cfg.link(dest);
        if (!link) {
            b.log("not sent to " + ftn_format(dest) + ": no longer a link");
            continue;
        }
        LeagueLinkState &state = store.link(dest);
        file.dest = dest;
        file.received = state.received;
        // A link that holds this board's view gets an answer that carries
        // nothing: it only says what this board took, and it is never
        // answered, so that two boards that hold each other's views fall
        // quiet. Every other file carries the whole view.
        const bool holds = state.acked > store.changed;
        file.entries = holds ? std::vector<LeagueEntry>{} : entries;
        file.removals = holds ? std::vector<LeagueRemoval>{} : removals;
        std::string name = league_file_name(b.cfg.address, file.view, dest), bytes, why;
        if (!league_file_write(file, link->secret, bytes, why)) {
            b.log("not sent " + name + ": " + why);
            continue;
        }
        const std::string path = join(b.spool_dir, name.c_str());
        StoreResult spooled = store_replace_file(temp.c_str(), bytes);
        if (!spooled.ok() || rename(temp.c_str(), path.c_str()) != 0) {
            b.log("cannot spool " + name + ": " + (spooled.ok() ? std::strerror(errno) : spooled.reason));
            left.push_back(dest);
            continue;
        }
        state.sent = file.view;
        drop_older_views(b, dest, file.view);
    }
    store.send = std::move(left);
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

bool view_changed(const LeagueBoard &b, const LeagueStore &before, const LeagueStore &after) {
    std::vector<LeagueEntry> e1, e2;
    std::vector<LeagueRemoval> r1, r2;
    league_view(b, before, e1, r1);
    league_view(b, after, e2, r2);
    return e1 != e2 || r1 != r2;
}

// A file for dest that the mailer has not taken yet: it carries this
// board's view, so another would only pile up behind it.
bool waiting_for(const LeagueBoard &b, const FtnAddress &dest) {
    for (const std::string *dir : {&b.spool_dir, &b.out_dir}) {
        DIR *d = opendir(dir->c_str());
        if (!d) continue;
        bool found = false;
        while (struct dirent *e = readdir(d)) {
            FtnAddress sender, to;
            uint64_t view = 0;
            if (league_file_name_parse(e->d_name, sender, view, to) && sender == b.cfg.address && to == dest)
                found = true;
        }
        closedir(d);
        if (found) return true;
    }
    return false;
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

namespace {

// The board's name as its entries carry it: in the wall's characters, as
// their names and texts are (a link shows them as CP437), without a byte a
// link refuses. Such a byte would leave every entry of the board out of its
// views: code page 437's 0x80 (a C with a cedilla) becomes a plain C, a
// control character a blank.
std::string entry_board_name(const std::string &typed) {
    std::string name = cp437_from_typed(typed);
    unsigned char refused = 0;
    while (league_has_terminal_byte(name, refused))
        for (char &c : name)
            if (static_cast<unsigned char>(c) == refused) c = refused == 0x80 ? 'C' : ' ';
    return name;
}

}  // namespace

bool league_board_init(LeagueBoard &b, const std::string &data_dir, const LeagueConfig &cfg, std::string &why) {
    if (!league_config_complete(cfg, why)) return false;
    std::unique_ptr<char, decltype(&std::free)> real(realpath(data_dir.c_str(), nullptr), &std::free);
    if (!real) {
        why = "data directory " + data_dir + ": " + std::strerror(errno);
        return false;
    }
    b.cfg = cfg;
    b.cfg.system_name = entry_board_name(cfg.system_name);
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
    char lock[128];
    if (!lock_file_name(b.wall_path.c_str(), lock, sizeof lock)) {
        why = "data directory path too long for its lock file";
        return false;
    }
    if (!b.log) {
        std::string path = b.log_path;
        b.log = [path](std::string_view text) { league_log_append(path, text); };
    }
    if (!b.clock) b.clock = [] { return league_now_ms(); };
    b.key_path = league_key_path(b.data_dir);
    std::string key_why, members_why;
    b.has_key = league_key_read(b.key_path, b.key, key_why);
    bool listed = false;
    if (cfg.members.empty())
        members_why = "no LeagueMembers in LQUIP.CFG: the league's member list is needed";
    else if (league_members_read(cfg.members, b.members, members_why))
        listed = true;
    if (!listed)
        b.unusable = members_why;
    else if (!b.has_key)
        b.unusable = key_why;
    else if (const LeagueMember *self = b.members.find(cfg.address); !self)
        b.unusable = "this board, " + ftn_format(cfg.address) + ", is not in the member list " + cfg.members;
    else if (self->key != b.key.pub)
        b.unusable = "the member list " + cfg.members + " gives this board another key than LEAGUE.KEY's";
    return true;
}

StoreResult league_transact(LeagueBoard &b, const LeagueChange &change) {
    std::string problem;
    bool refused = false;
    StoreResult written = wall_rewrite(b.wall_path.c_str(), [&](std::vector<LQUIPDATA> &wall) {
        store_remove_leftovers(b.store_path.c_str());
        LeagueStore store;
        bool fresh = false;
        if (!load_store(b, store, fresh, problem)) return false;
        const LeagueStore loaded = store;
        const std::vector<LeagueRecord> read = records_of(wall);
        take_in(b, store, read, fresh);
        if (!change(store)) {
            refused = true;
            return false;
        }
        if (view_changed(b, loaded, store)) league_new_view(b, store);
        // Saved before the wall is written, with the wall as it was read,
        // so that a wall left behind by a kill is known for what it is.
        const bool changed = fresh || store != loaded;
        store.last_read = read;
        if (changed && !save_store(b, store, problem)) return false;
        if (!store.send.empty()) {
            const LeagueStore before = store;
            spool_views(b, store);
            if (store != before && !save_store(b, store, problem)) return false;
        }
        std::vector<LQUIPDATA> next;
        for (const LeagueEntry &e : store.wall) next.push_back(league_record(e));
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

bool league_sign_entry(const LeagueBoard &b, LeagueEntry &e) {
    unsigned char sig[LEAGUE_SIGNATURE_BYTES];
    if (!b.has_key || !league_sign(b.key.seed.data(), league_entry_signed(e), sig)) return false;
    e.signature.assign(reinterpret_cast<const char *>(sig), sizeof sig);
    return true;
}

bool league_sign_removal(const LeagueBoard &b, LeagueRemoval &r) {
    unsigned char sig[LEAGUE_SIGNATURE_BYTES];
    if (!b.has_key || !league_sign(b.key.seed.data(), league_removal_signed(r), sig)) return false;
    r.signature.assign(reinterpret_cast<const char *>(sig), sizeof sig);
    return true;
}

void league_view(const LeagueBoard &b, const LeagueStore &store, std::vector<LeagueEntry> &entries,
                 std::vector<LeagueRemoval> &removals) {
    entries.clear();
    removals.clear();
    for (const LeagueEntry &e : store.wall)
        if (e.signature.size() == LEAGUE_SIGNATURE_BYTES && league_entry_fault(e).empty() &&
            (b.cfg.forward || e.id.origin == b.cfg.address))
            entries.push_back(e);
    for (const LeagueRemoval &r : store.removed)
        if (r.signature.size() == LEAGUE_SIGNATURE_BYTES && (b.cfg.forward || r.by == b.cfg.address))
            removals.push_back(r);
}

void league_new_view(const LeagueBoard &b, LeagueStore &store) { store.changed = league_next_view(store, b.clock()); }

bool league_may_remove(const LeagueMemberList &members, const FtnAddress &by, const LeagueId &id) {
    if (by == id.origin) return true;
    const LeagueMember *m = members.find(by);
    return m != nullptr && m->role == LeagueRole::Moderator;
}

namespace {

// Nothing sent to the link for LeagueResend hours (the stamps are the
// clock's milliseconds, or just past them).
bool quiet(const LeagueBoard &b, const LeagueLinkState &state, int64_t now_ms) {
    const int64_t keep_alive = static_cast<int64_t>(b.cfg.resend_hours) * 3600 * 1000;
    return now_ms - static_cast<int64_t>(std::min<uint64_t>(state.sent, INT64_MAX)) >= keep_alive;
}

}  // namespace

std::vector<FtnAddress> league_resend_due(const LeagueBoard &b, const LeagueStore &store, int64_t now_ms) {
    std::vector<FtnAddress> due;
    std::vector<LeagueEntry> entries;
    std::vector<LeagueRemoval> removals;
    league_view(b, store, entries, removals);
    // With nothing in its view a board has nothing a link could lack: it
    // sends only the keep-alive.
    const bool has_view = !entries.empty() || !removals.empty();
    for (const LeagueLink &l : b.cfg.links) {
        LeagueLinkState state{l.address, 0, 0, 0};
        for (const LeagueLinkState &s : store.links)
            if (s.address == l.address) state = s;
        if (waiting_for(b, l.address)) continue;
        if ((has_view && state.acked <= store.changed) || quiet(b, state, now_ms)) due.push_back(l.address);
    }
    return due;
}

StoreResult league_resend(LeagueBoard &b, std::vector<FtnAddress> &sent) {
    sent.clear();
    if (!b.unusable.empty()) {
        StoreResult r;
        r.status = StoreStatus::unchanged;
        r.reason = b.unusable;
        return r;
    }
    StoreResult done = league_transact(b, [&](LeagueStore &store) {
        const int64_t now = b.clock();
        sent = league_resend_due(b, store, now);
        if (sent.empty()) return true;
        // A keep-alive carries the whole view to a link that holds it, and
        // wants its answer again: as though the view had changed.
        for (const FtnAddress &a : sent)
            for (const LeagueLinkState &s : store.links)
                if (s.address == a && s.acked > store.changed && quiet(b, s, now)) {
                    league_new_view(b, store);
                    break;
                }
        for (const FtnAddress &a : sent)
            if (std::find(store.send.begin(), store.send.end(), a) == store.send.end()) store.send.push_back(a);
        return true;
    });
    if (done.ok() && !sent.empty()) b.log("view sent again to " + ftn_format_list(sent));
    return done;
}

void league_owe_all(const LeagueBoard &b, LeagueStore &store) {
    for (const LeagueLink &l : b.cfg.links)
        if (std::find(store.send.begin(), store.send.end(), l.address) == store.send.end())
            store.send.push_back(l.address);
}

namespace {

// A new entry of this board's, its serial from now_ms, posted at posted_ms.
LeagueEntry own_entry(LeagueBoard &b, LeagueStore &store, const LeagueEntry &fields, int64_t now_ms,
                      int64_t posted_ms) {
    LeagueEntry e;
    e.id = {b.cfg.address, league_next_serial(store, now_ms)};
    e.posted = posted_ms;
    e.origin_name = b.cfg.system_name;
    e.name = fields.name.substr(0, LEAGUE_NAME_MAX);
    e.location = fields.location.substr(0, LEAGUE_LOCATION_MAX);
    e.text = fields.text.substr(0, LEAGUE_TEXT_MAX);
    if (!league_sign_entry(b, e)) b.log("not signed " + league_id_format(e.id) + ": " + (b.has_key ? "the crypto library failed" : "no LEAGUE.KEY") + "; it stays on this board");
    return e;
}

}  // namespace

bool league_replace_own(LeagueBoard &b, LeagueStore &store, size_t index, const LeagueEntry &fields, int64_t now_ms,
                        LeagueId &id, std::string &why) {
    if (index >= store.wall.size()) {
        why = "no such entry";
        return false;
    }
    const LeagueEntry old = store.wall[index];
    if (old.id.origin != b.cfg.address) {
        why = "entry " + league_id_format(old.id) + " was posted on " + ftn_format(old.id.origin) +
              ": another board's entry can be removed here, not edited";
        return false;
    }
    LeagueRemoval removal{old.id, old.posted, b.cfg.address, ""};
    league_sign_removal(b, removal);
    league_remove(store, index, b.cfg.address, removal.signature);
    // Posted when the old one was: the edit keeps its place on the wall.
    LeagueEntry e = own_entry(b, store, fields, now_ms, old.posted);
    id = e.id;
    league_merge(store, e);
    league_owe_all(b, store);
    b.log("edited " + league_id_format(old.id) + " as " + league_id_format(e.id) + ", the old one removed league-wide");
    return true;
}

std::string league_kept_back(const LeagueStore &store, const LeagueId &id) {
    for (const LeagueEntry &e : store.wall)
        if (e.id == id) return league_entry_fault(e);
    return "";
}

StoreResult league_post(LeagueBoard &b, const LQUIPDATA &record, int64_t now_ms, LeagueId &id, LeagueStore *after) {
    std::string kept_back;
    StoreResult stored = league_transact(b, [&](LeagueStore &store) {
        LeagueEntry fields;
        league_fields(record, fields);
        LeagueEntry e = own_entry(b, store, fields, now_ms, now_ms);
        id = e.id;
        kept_back = league_entry_fault(e);
        league_merge(store, e);
        league_owe_all(b, store);
        if (after) *after = store;
        return true;
    });
    if (stored.ok()) {
        if (!kept_back.empty())
            b.log("posted " + league_id_format(id) + ", kept on this board: " + kept_back +
                  ", a byte the league takes in no entry");
        else
            b.log("posted " + league_id_format(id) + " for " + std::to_string(b.cfg.links.size()) +
                  (b.cfg.links.size() == 1 ? " link" : " links"));
        if (b.unusable.empty()) league_send(b);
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
    if (!b.unusable.empty()) {
        b.log("nothing sent: " + b.unusable);
        return 0;
    }
    DIR *d = opendir(b.spool_dir.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());

    size_t left = 0;
    std::vector<FtnAddress> busy;
    for (const std::string &name : names) {
        FtnAddress sender, dest;
        uint64_t view = 0;
        if (!league_file_name_parse(name, sender, view, dest)) continue;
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
