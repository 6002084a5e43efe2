// The toss; see toss.h.
#include "league/toss.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "league/files.h"
#include "league/text.h"

namespace {

// Files merged per transaction: enough that a big delivery costs few store
// rewrites, few enough that a toss killed at the worst moment has little to
// do again.
constexpr size_t BATCH = 64;
// Bounds the search for a free name in bad/: NAME, then NAME.1 to NAME.999.
constexpr int BAD_NAME_TRIES = 1000;

// Keeps the name beside the checked contents, since the file is deleted by name once its entry has
// been stored.
struct Arrival {
    std::string name;
    LeagueFile file;
};

std::string join(const std::string &dir, const std::string &name) { return dir + "/" + name; }

// Moves a refused file into bad/ under its own name, or NAME.N when that
// is taken: a refused file is never overwritten.
std::string move_to_bad(const LeagueBoard &b, const std::string &name) {
    if (!league_make_dirs(b.bad_dir)) return "";
    const std::string from = join(b.cfg.inbound, name);
    for (int n = 0; n < BAD_NAME_TRIES; ++n) {
        std::string to_name = n == 0 ? name : name + "." + std::to_string(n);
        std::string to = join(b.bad_dir, to_name);
        // The kernel tests and renames in one step, so two tosses refusing files of the same name
        // cannot overwrite each other. EEXIST moves on to the next number; other errors end the
        // search with errno left for refuse.
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to_name;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return "";
        // A file system without no-replace renames: link() refuses a name
        // that is taken as well.
        if (link(from.c_str(), to.c_str()) == 0) {
            // The file has both names for a moment. Removing the old one last means that a kill in
            // between leaves it in both places rather than in neither.
            unlink(from.c_str());
            return to_name;
        }
        if (errno != EEXIST) return "";
    }
    return "";
}

// Counts and logs a refusal. The errno test depends on move_to_bad having just failed, so nothing
// that may change errno belongs between the two.
void refuse(LeagueBoard &b, LeagueTossStats &stats, const std::string &name, const std::string &reason) {
    std::string moved = move_to_bad(b, name);
    if (moved.empty() && errno == ENOENT) return;  // a toss running beside this one took it
    b.log("refused " + name + ": " + reason +
          (moved.empty() ? ", left in the inbound: cannot move it to bad/" : ", moved to bad/" + moved));
    ++stats.bad;
}

// Reads and checks one file; false when it was refused whole.
bool check(LeagueBoard &b, LeagueTossStats &stats, Arrival &a) {
    const std::string &name = a.name;
    const std::string path = join(b.cfg.inbound, name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;  // gone meanwhile: another toss took it
    if (!S_ISREG(st.st_mode)) {
        refuse(b, stats, name, "not a plain file");
        return false;
    }
    const std::string too_big = "past the size bound of " + std::to_string(LEAGUE_FILE_MAX) + " bytes";
    if (st.st_size > static_cast<off_t>(LEAGUE_FILE_MAX)) {
        refuse(b, stats, name, too_big);
        return false;
    }
    std::string bytes;
    if (!league_read_file(path, LEAGUE_FILE_MAX, bytes)) {
        if (errno == ENOENT) return false;
        refuse(b, stats, name, errno == EFBIG ? too_big : std::string("cannot be read: ") + std::strerror(errno));
        return false;
    }
    const LeagueConfig &cfg = b.cfg;
    std::string why;
    std::vector<LeagueItemRefusal> refused;
    LeagueRefusal r = league_file_read(
        bytes,
        [&cfg](const FtnAddress &addr) -> const std::string * {
            const LeagueLink *l = cfg.link(addr);
            return l ? &l->secret : nullptr;
        },
        b.members, a.file, refused, why);
    if (r == LeagueRefusal::None && a.file.dest != cfg.address) {
        r = LeagueRefusal::Malformed;
        why = "addressed to " + ftn_format(a.file.dest) + ", not to this board";
    }
    if (r != LeagueRefusal::None) {
        refuse(b, stats, name, why);
        return false;
    }
    for (const LeagueItemRefusal &item : refused)
        b.log("refused " + item.what + " in " + name + " from " + ftn_format(a.file.sender) + ": " + item.why);
    if (!refused.empty() && a.file.entries.empty() && a.file.removals.empty()) {
        refuse(b, stats, name, "nothing in it counts");
        return false;
    }
    stats.refused += refused.size();
    return true;
}

// Why a file that is merged could not leave the inbound, or empty.
std::string remove_arrival(const LeagueBoard &b, const std::string &name) {
    if (unlink(join(b.cfg.inbound, name).c_str()) == 0 || errno == ENOENT) return "";
    return std::strerror(errno);
}

bool merge_batch(LeagueBoard &b, LeagueTossStats &stats, const std::vector<Arrival> &batch, std::string &why) {
    std::vector<std::string> lines;
    LeagueTossStats counted;
    // Per file: what it changed, and the copies of known entries in it.
    std::vector<bool> changed_by;
    std::vector<size_t> copies_in;
    StoreResult done = league_transact(
        b,
        [&](LeagueStore &store) {
            lines.clear();
            counted = {};
            changed_by.clear();
            copies_in.clear();
            // The links that brought a change: a forwarding board owes its
            // view to every other.
            std::vector<FtnAddress> sources;
            // An entry posted further ahead of this board's clock than the
            // skew allowed is neither merged nor passed on yet: a clock far
            // ahead would otherwise hold every wall. Its origin's later views
            // offer it again, and it enters once its time is near.
            const int64_t now = b.clock();
            const int64_t latest = now + static_cast<int64_t>(b.cfg.clock_skew_minutes) * 60 * 1000;
            for (const Arrival &a : batch) {
                const LeagueFile &f = a.file;
                bool changed = false;
                for (const LeagueRemoval &r : f.removals) {
                    const std::string what = league_id_format(r.id) + " by " + ftn_format(r.by);
                    switch (league_apply_removal(store, r)) {
                    case LeagueApplied::Removed:
                        lines.push_back("removed " + what + " from " + ftn_format(f.sender));
                        break;
                    case LeagueApplied::Kept:
                        lines.push_back("kept the removal of " + what + " from " + ftn_format(f.sender));
                        break;
                    case LeagueApplied::Duplicate:
                    case LeagueApplied::TooOld: continue;
                    }
                    ++counted.removed;
                    changed = true;
                }
                size_t copies = 0;
                for (const LeagueEntry &e : f.entries) {
                    if (e.posted > latest) {
                        if (std::find(store.held.begin(), store.held.end(), e.key()) == store.held.end() &&
                            !store.removal(e.id)) {
                            if (store.held.size() >= LEAGUE_HELD_MAX) store.held.erase(store.held.begin());
                            store.held.push_back(e.key());
                            lines.push_back("held back " + league_id_format(e.id) + " from " + ftn_format(f.sender) +
                                            ": posted " + league_time_format(e.posted) + ", " +
                                            std::to_string((e.posted - now) / 60000) +
                                            " minutes ahead of this board's clock; it enters once its time is near");
                        }
                        continue;
                    }
                    switch (league_merge(store, e)) {
                    case LeagueMerge::Duplicate: ++copies; continue;
                    case LeagueMerge::Removed:
                        ++copies;
                        lines.push_back("dropped " + league_id_format(e.id) + " in " + a.name + ": removed");
                        continue;
                    case LeagueMerge::TooOld: ++counted.too_old; continue;
                    case LeagueMerge::Added: break;
                    }
                    ++counted.merged;
                    changed = true;
                    lines.push_back("merged " + league_id_format(e.id) + " from " + ftn_format(f.sender));
                }
                changed_by.push_back(changed);
                copies_in.push_back(copies);
                // A view this board has not had is answered, so that the
                // link learns this board holds it and stops sending it
                // again. A file that carries nothing is only such an answer:
                // it says what the link took, holds no view to take, and is
                // never answered, so that the two fall quiet.
                LeagueLinkState &link = store.link(f.sender);
                if (f.received > link.acked) link.acked = f.received;
                // (An empty answer is sent only to a board that holds the
                // view already, so its stamp taken is as good as any.)
                const bool carries = !f.entries.empty() || !f.removals.empty();
                if (f.view > link.received) {
                    link.received = f.view;
                    if (carries && std::find(store.send.begin(), store.send.end(), f.sender) == store.send.end())
                        store.send.push_back(f.sender);
                }
                if (changed && std::find(sources.begin(), sources.end(), f.sender) == sources.end())
                    sources.push_back(f.sender);
            }
            if (b.cfg.forward)
                for (const LeagueLink &l : b.cfg.links) {
                    const bool other = std::any_of(sources.begin(), sources.end(),
                                                   [&](const FtnAddress &s) { return s != l.address; });
                    if (other && std::find(store.send.begin(), store.send.end(), l.address) == store.send.end())
                        store.send.push_back(l.address);
                }
            return true;
        });
    if (!done.ok()) {
        why = done.reason;
        return false;
    }
    // A file that stays in the inbound after it is merged comes back at
    // every toss, all of it copies of what is merged: it is said as what it
    // is, a file the toss cannot remove, and its copies are not counted.
    for (size_t i = 0; i < batch.size(); ++i) {
        const std::string stuck = remove_arrival(b, batch[i].name);
        if (stuck.empty()) {
            counted.duplicates += copies_in[i];
            continue;
        }
        std::string line = "cannot remove " + batch[i].name + " from the inbound: " + stuck +
                           (changed_by[i] ? "; it is merged" : "; it was merged before");
        lines.push_back(line);
        counted.unremoved.push_back(line);
    }
    for (const std::string &l : lines) b.log(l);
    stats.merged += counted.merged;
    stats.duplicates += counted.duplicates;
    stats.too_old += counted.too_old;
    stats.removed += counted.removed;
    stats.unremoved.insert(stats.unremoved.end(), counted.unremoved.begin(), counted.unremoved.end());
    return true;
}

}  // namespace

bool league_toss(LeagueBoard &b, LeagueTossStats &stats, std::string &why) {
    if (!b.unusable.empty()) {
        why = "merged nothing: " + b.unusable;
        b.log(why + "; the files wait in the inbound");
        return false;
    }
    DIR *d = opendir(b.cfg.inbound.c_str());
    if (!d) {
        why = "inbound " + b.cfg.inbound + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (league_file_name_is_league(e->d_name)) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());

    bool ok = true;
    bool merged_any = false;
    std::vector<Arrival> batch;
    for (size_t i = 0; i < names.size() && ok; ++i) {
        Arrival a{names[i], {}};
        if (check(b, stats, a)) batch.push_back(std::move(a));
        if (batch.size() == BATCH) {
            ok = merge_batch(b, stats, batch, why);
            merged_any = true;
            batch.clear();
        }
    }
    // With nothing to merge, one empty transaction still sends the views
    // that a killed run left owed.
    if (ok && (!batch.empty() || !merged_any)) ok = merge_batch(b, stats, batch, why);
    stats.left_busy = league_send(b);
    return ok;
}
