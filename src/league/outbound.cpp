// Flow files and busy flags; see outbound.h.
#include "league/outbound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "league/files.h"
#include "platform/regular.h"

namespace {

// Works out where a board's flow file lies and hands a spooled file to the mailer there.
// league_queue takes the busy flag, appends the line if it is missing, moves the file and drops
// the flag, in that order. The flag and the flow file get their names from the same two path
// helpers, so they always stand side by side.
constexpr size_t FLOW_READ_MAX = 1u << 20;  // a flow file longer than this is not searched for the line

bool contains_line(const std::string &flow, const std::string &line) {
    size_t start = 0;
    while (start < flow.size()) {
        size_t end = flow.find('\n', start);
        if (end == std::string::npos) end = flow.size();
        std::string_view l(flow.data() + start, end - start);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (l == line) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string league_flow_dir(const LeagueConfig &cfg, const FtnAddress &dest) {
    std::string dir = cfg.outbound;
    if (dest.zone != cfg.address.zone) {
        char zone[8];
        std::snprintf(zone, sizeof zone, ".%03x", dest.zone);
        dir += zone;
    }
    if (dest.point != 0) {
        char node[16];
        // Net 5020, node 1, point 5 gives /139c0001.pnt here and the base name 00000005 below.
        std::snprintf(node, sizeof node, "/%04x%04x.pnt", dest.net, dest.node);
        dir += node;
    }
    return dir;
}

std::string league_flow_base(const FtnAddress &dest) {
    char base[16];
    if (dest.point != 0)
        std::snprintf(base, sizeof base, "0000%04x", dest.point);
    else
        std::snprintf(base, sizeof base, "%04x%04x", dest.net, dest.node);
    return base;
}

LeagueQueue league_queue(const LeagueConfig &cfg, const FtnAddress &dest, const std::string &spool_path,
                         const std::string &out_path, std::string &why) {
    const std::string dir = league_flow_dir(cfg, dest);
    if (!league_make_dirs(dir)) {
        why = "cannot make " + dir + ": " + std::strerror(errno);
        return LeagueQueue::Failed;
    }
    const std::string base = dir + "/" + league_flow_base(dest);
    const std::string bsy = base + ".bsy";
    // O_EXCL makes looking for the flag and taking it one step, so two programs cannot both
    // believe they hold it.
    int flag = open(bsy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (flag < 0) {
        if (errno == EEXIST) return LeagueQueue::Busy;
        why = "cannot make " + bsy + ": " + std::strerror(errno);
        return LeagueQueue::Failed;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    write_whole(flag, pid.data(), pid.size());

    LeagueQueue result = LeagueQueue::Queued;
    struct stat st;
    if (lstat(spool_path.c_str(), &st) != 0) {
        // Another run queued it between our look at the spool and the flag.
        unlink(bsy.c_str());
        close(flag);
        return result;
    }
    const std::string flow = base + ".flo";
    const std::string line = "^" + out_path;
    std::string current;
    bool known = false;
    // A flow file that is missing, too long or unreadable counts as lacking the line, so the line
    // is added, at worst a second time.
    if (stat(flow.c_str(), &st) == 0 && st.st_size <= static_cast<off_t>(FLOW_READ_MAX) &&
        league_read_file(flow, FLOW_READ_MAX, current))
        known = contains_line(current, line);
    if (!known) {
        int fd = open(flow.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        // A last line without its newline is closed first, or the new line would run on from it.
        std::string add = (!current.empty() && current.back() != '\n' ? "\r\n" : "") + line + "\r\n";
        bool ok = fd >= 0 && write_whole(fd, add.data(), add.size()) && fsync(fd) == 0;
        if (fd >= 0) ok = close(fd) == 0 && ok;
        if (!ok) {
            why = "cannot write " + flow + ": " + std::strerror(errno);
            result = LeagueQueue::Failed;
        }
    }
    // The move comes after the line is synced. If the run dies in between, the file is still in
    // the spool and the next try finds the line known and only moves; the other way round, the
    // file would lie in the outbound with no line naming it.
    if (result == LeagueQueue::Queued && rename(spool_path.c_str(), out_path.c_str()) != 0) {
        why = "cannot move " + spool_path + ": " + std::strerror(errno);
        result = LeagueQueue::Failed;
    }
    unlink(bsy.c_str());
    close(flag);
    return result;
}
