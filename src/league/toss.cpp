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

namespace {

// Files merged per transaction: enough that a big delivery costs few store
// rewrites, few enough that a toss killed at the worst moment has little to
// do again.
constexpr size_t BATCH = 64;
constexpr int BAD_NAME_TRIES = 1000;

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
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to_name;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return "";
        // A file system without no-replace renames: link() refuses a name
        // that is taken as well.
        if (link(from.c_str(), to.c_str()) == 0) {
            unlink(from.c_str());
            return to_name;
        }
        if (errno != EEXIST) return "";
    }
    return "";
}

void refuse(LeagueBoard &b, LeagueTossStats &stats, const std::string &name, const std::string &reason) {
    std::string moved = move_to_bad(b, name);
    if (moved.empty() && errno == ENOENT) return;  // a toss running beside this one took it
    b.log("refused " + name + ": " + reason +
          (moved.empty() ? ", left in the inbound: cannot move it to bad/" : ", moved to bad/" + moved));
    ++stats.bad;
}

// Reads and checks one file; false when it was refused.
bool check(LeagueBoard &b, LeagueTossStats &stats, const std::string &name, LeagueFile &file) {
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
    LeagueRefusal r = league_file_read(
        bytes,
        [&cfg](const FtnAddress &a) -> const std::string * {
            const LeagueLink *l = cfg.link(a);
            return l ? &l->secret : nullptr;
        },
        file, why);
    if (r != LeagueRefusal::None) {
        refuse(b, stats, name, why);
        return false;
    }
    return true;
}

// Why a file that is merged or known could not leave the inbound, or empty.
std::string remove_arrival(const LeagueBoard &b, const std::string &name) {
    if (unlink(join(b.cfg.inbound, name).c_str()) == 0 || errno == ENOENT) return "";
    return std::strerror(errno);
}

bool merge_batch(LeagueBoard &b, LeagueTossStats &stats, const std::vector<Arrival> &batch, std::string &why) {
    std::vector<std::string> lines;
    std::vector<LeagueMerge> outcomes;
    LeagueTossStats counted;
    StoreResult done = league_transact(
        b,
        [&](LeagueStore &store) {
            lines.clear();
            outcomes.clear();
            counted = {};
            for (const Arrival &a : batch) {
                const LeagueFile &f = a.file;
                const LeagueMerge merged = league_merge(store, f.entry);
                outcomes.push_back(merged);
                if (merged != LeagueMerge::Added) continue;
                lines.push_back("merged " + league_id_format(f.entry.id) + " from " + ftn_format(f.sender));
                if (!b.cfg.forward) continue;
                LeagueOutboxItem item{f.entry, f.seen_by, {}};
                for (const LeagueLink &l : b.cfg.links)
                    if (l.address != f.sender && l.address != f.entry.id.origin &&
                        std::find(f.seen_by.begin(), f.seen_by.end(), l.address) == f.seen_by.end())
                        item.targets.push_back(l.address);
                if (item.targets.empty()) continue;
                if (store.outbox.size() < LEAGUE_OUTBOX_MAX)
                    store.outbox.push_back(std::move(item));
                else
                    lines.push_back("outbox full: " + league_id_format(f.entry.id) + " not forwarded");
            }
            return true;
        });
    if (!done.ok()) {
        why = done.reason;
        return false;
    }
    // A file that stays in the inbound after its entry is merged comes back
    // at every toss as a copy of what is merged: it is said as what it is,
    // a file the toss cannot remove, and never counted as a new duplicate.
    for (size_t i = 0; i < batch.size(); ++i) {
        const Arrival &a = batch[i];
        const std::string stuck = remove_arrival(b, a.name);
        if (!stuck.empty()) {
            std::string line = "cannot remove " + a.name + " from the inbound: " + stuck +
                               (outcomes[i] == LeagueMerge::Added ? "; its entry is merged" : "; its entry was merged before");
            lines.push_back(line);
            counted.unremoved.push_back(line);
            if (outcomes[i] == LeagueMerge::Added) ++counted.merged;
            continue;
        }
        switch (outcomes[i]) {
        case LeagueMerge::Added: ++counted.merged; break;
        case LeagueMerge::Duplicate:
            ++counted.duplicates;
            lines.push_back("dropped " + a.name + ": duplicate of " + league_id_format(a.file.entry.id));
            break;
        case LeagueMerge::TooOld:
            ++counted.too_old;
            lines.push_back("dropped " + a.name + ": older than the wall's seven");
            break;
        }
    }
    for (const std::string &l : lines) b.log(l);
    stats.merged += counted.merged;
    stats.duplicates += counted.duplicates;
    stats.too_old += counted.too_old;
    stats.unremoved.insert(stats.unremoved.end(), counted.unremoved.begin(), counted.unremoved.end());
    return true;
}

}  // namespace

bool league_toss(LeagueBoard &b, LeagueTossStats &stats, std::string &why) {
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
        if (check(b, stats, a.name, a.file)) batch.push_back(std::move(a));
        if (batch.size() == BATCH) {
            ok = merge_batch(b, stats, batch, why);
            merged_any = true;
            batch.clear();
        }
    }
    // With nothing to merge, one empty transaction still finishes what a
    // killed run left in the store's outbox.
    if (ok && (!batch.empty() || !merged_any)) ok = merge_batch(b, stats, batch, why);
    stats.left_busy = league_send(b);
    return ok;
}
