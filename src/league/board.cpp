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

namespace {

constexpr size_t WALL_READ_MAX = 1u << 20;
constexpr size_t LOG_LINE_MAX = 512;

std::string join(const std::string &dir, const char *name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

template <size_t N>
void put_field(char (&field)[N], std::string_view text) {
    size_t len = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), len);
    std::memset(field + len, 0, N - len);
}

std::string wall_bytes(const std::vector<LeagueEntry> &wall) {
    std::string out;
    for (const LeagueEntry &e : wall) {
        LQUIPDATA r = league_record(e);
        out.append(reinterpret_cast<const char *>(&r), sizeof r);
    }
    return out;
}

// A first transaction on a board that already has a wall takes its
// records in as its own, older than anything the league can send.
void adopt_wall(const LeagueBoard &b, LeagueStore &store) {
    std::string bytes;
    if (!league_read_file(b.wall_path, WALL_READ_MAX, bytes)) return;
    size_t records = bytes.size() / sizeof(LQUIPDATA);
    size_t first = records > LEAGUE_WALL_MAX ? records - LEAGUE_WALL_MAX : 0;
    for (size_t i = first; i < records; ++i) {
        LQUIPDATA r;
        std::memcpy(&r, bytes.data() + i * sizeof r, sizeof r);
        LeagueEntry e;
        e.id = {b.cfg.address, ++store.last_serial};
        e.posted = 0;
        e.origin_name = b.cfg.system_name;
        league_fields(r, e);
        store.wall.push_back(std::move(e));
    }
}

bool load_store(const LeagueBoard &b, LeagueStore &store, std::string &why) {
    std::string text;
    if (!league_read_file(b.store_path, LEAGUE_STORE_MAX, text)) {
        if (errno != ENOENT) {
            why = b.store_path + " cannot be read: " + std::strerror(errno);
            return false;
        }
        store = LeagueStore{};
        adopt_wall(b, store);
        return true;
    }
    if (!league_store_parse(text, store, why)) {
        why = b.store_path + " " + why;
        return false;
    }
    return true;
}

bool save_store(const LeagueBoard &b, const LeagueStore &store, std::string &why) {
    if (league_replace_file(b.store_path, league_store_format(store))) return true;
    why = b.store_path + " cannot be written: " + std::strerror(errno);
    return false;
}

bool sync_wall(const LeagueBoard &b, const LeagueStore &store, std::string &why) {
    std::string want = wall_bytes(store.wall), have;
    if (league_read_file(b.wall_path, WALL_READ_MAX, have) && have == want) return true;
    if (league_replace_file(b.wall_path, want)) return true;
    why = b.wall_path + " cannot be written: " + std::strerror(errno);
    return false;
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
    if (seen.size() > LEAGUE_SEEN_BY_MAX)
        seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(LEAGUE_SEEN_BY_MAX));
    return seen;
}

// Writes the outbox's copies into the spool. An item leaves the outbox once
// every copy is written or can never be (its link gone from the settings);
// a copy that failed for want of room stays for the next transaction.
bool spool_outbox(LeagueBoard &b, LeagueStore &store) {
    if (store.outbox.empty()) return false;
    if (!league_make_dirs(b.out_dir)) {
        b.log("cannot make " + b.out_dir + ": " + std::strerror(errno));
        return false;
    }
    league_remove_strays(join(b.spool_dir, ".spool"));
    std::vector<LeagueOutboxItem> kept;
    for (LeagueOutboxItem &item : store.outbox) {
        LeagueFile file{item.entry, b.cfg.address, seen_by_for(b, item)};
        std::vector<FtnAddress> left;
        for (const FtnAddress &dest : item.targets) {
            const LeagueLink *link = b.cfg.link(dest);
            if (!link) {
                b.log("not sent to " + ftn_format(dest) + ": no longer a link");
                continue;
            }
            std::string name = league_file_name(item.entry.id, b.cfg.address, dest), bytes, why;
            if (!league_file_write(file, link->secret, bytes, why)) {
                b.log("not sent " + name + ": " + why);
                continue;
            }
            struct stat st;
            if (lstat(join(b.out_dir, name.c_str()).c_str(), &st) == 0) continue;  // queued already
            // Written under the spool's own temporary prefix, then renamed,
            // so that the queuing never meets half a file.
            std::string temp = join(b.spool_dir, ".spool");
            std::string path = join(b.spool_dir, name.c_str());
            if (!league_replace_file(temp, bytes) || rename(temp.c_str(), path.c_str()) != 0) {
                b.log("cannot spool " + name + ": " + std::strerror(errno));
                left.push_back(dest);
            }
        }
        if (!left.empty()) {
            item.targets = std::move(left);
            kept.push_back(std::move(item));
        }
    }
    store.outbox = std::move(kept);
    return true;
}

class HeldLock {
public:
    explicit HeldLock(const std::string &path) : path_(path), held_(get_access_hard(path.c_str())) {}
    ~HeldLock() {
        if (held_) unlock_file(path_.c_str());
    }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    bool held() const { return held_; }

private:
    std::string path_;
    bool held_;
};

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
    for (char c : text.substr(0, LOG_LINE_MAX))
        line += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    line += "\r\n";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    league_write_all(fd, line.data(), line.size());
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
    b.store_path = join(b.data_dir, "LEAGUE.DAT");
    b.log_path = join(b.data_dir, "LEAGUE.LOG");
    b.spool_dir = join(b.data_dir, "spool");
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
    return true;
}

bool league_board_open(LeagueBoard &b, const std::string &data_dir, std::string &why) {
    LeagueConfig cfg;
    std::vector<std::string> problems;
    std::string cfg_path = join(data_dir, "LQUIP.CFG");
    if (!league_config_read(cfg_path, cfg, problems)) {
        why = cfg_path + ": " + std::strerror(errno);
        return false;
    }
    if (!league_board_init(b, data_dir, cfg, why)) return false;
    for (const std::string &p : problems) b.log("LQUIP.CFG " + p);
    return true;
}

bool league_transact(LeagueBoard &b, const LeagueChange &change, std::string &why) {
    HeldLock lock(b.wall_path);
    if (!lock.held()) {
        why = "the wall's lock could not be had";
        return false;
    }
    league_remove_strays(b.store_path);
    league_remove_strays(b.wall_path);
    const bool fresh = access(b.store_path.c_str(), F_OK) != 0;
    LeagueStore store;
    if (!load_store(b, store, why)) return false;
    const LeagueStore before = store;
    if (!change(store)) return false;
    if ((fresh || store != before) && !save_store(b, store, why)) return false;
    if (!sync_wall(b, store, why)) return false;
    if (spool_outbox(b, store) && !save_store(b, store, why)) return false;
    return true;
}

bool league_post(LeagueBoard &b, const LQUIPDATA &record, int64_t now, LeagueId &id, std::string &why) {
    bool ok = league_transact(
        b,
        [&](LeagueStore &store) {
            LeagueEntry e;
            e.id = {b.cfg.address, league_next_serial(store, now)};
            e.posted = now;
            e.origin_name = b.cfg.system_name;
            league_fields(record, e);
            id = e.id;
            league_merge(store, e);
            LeagueOutboxItem item{e, {b.cfg.address}, {}};
            for (const LeagueLink &l : b.cfg.links) item.targets.push_back(l.address);
            if (store.outbox.size() < LEAGUE_OUTBOX_MAX)
                store.outbox.push_back(std::move(item));
            else
                b.log("outbox full: " + ftn_format(e.id.origin) + " " + std::to_string(e.id.serial) + " not sent");
            return true;
        },
        why);
    if (ok) league_send(b);
    return ok;
}

bool league_read(LeagueBoard &b, LeagueStore &store, std::string &why) {
    HeldLock lock(b.wall_path);
    if (!lock.held()) {
        why = "the wall's lock could not be had";
        return false;
    }
    return load_store(b, store, why);
}

size_t league_send(LeagueBoard &b) {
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
        LeagueId id;
        FtnAddress sender, dest;
        if (!league_file_name_parse(name, id, sender, dest)) continue;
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
