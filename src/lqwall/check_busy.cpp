// Stale busy flags; see check_busy.h.
#include "lqwall/check_busy.h"

#include <signal.h>

#include <cctype>
#include <cerrno>

#include "league/files.h"
#include "league/outbound.h"

namespace lqwall {

namespace {

constexpr size_t FLAG_READ_MAX = 256;  // a flag holds a process id and perhaps a line more

// The process id at the start of a flag's text, or 0.
long flag_pid(const std::string &text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    long pid = 0;
    size_t digits = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && digits < 10; ++at, ++digits)
        pid = pid * 10 + (text[at] - '0');
    return digits > 0 && digits < 10 ? pid : 0;
}

// A zombie is gone too: it holds nothing, and one whose parent died may wait
// long for a reaper.
bool process_gone(long pid) {
    // EPERM: it runs, as a user we may not signal; that is a live flag.
    if (kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    std::string stat;
    if (!league_read_file("/proc/" + std::to_string(pid) + "/stat", FLAG_READ_MAX * 4, stat)) return false;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

}  // namespace

std::vector<StaleFlag> stale_busy_flags(const LeagueConfig &cfg) {
    std::vector<StaleFlag> stale;
    for (const LeagueLink &link : cfg.links) {
        const std::string base = league_flow_dir(cfg, link.address) + "/" + league_flow_base(link.address);
        for (const char *ext : {".bsy", ".csy"}) {
            StaleFlag flag{link.address, base + ext, 0};
            std::string text;
            if (!league_read_file(flag.path, FLAG_READ_MAX, text)) continue;
            flag.pid = flag_pid(text);
            if (flag.pid > 1 && process_gone(flag.pid)) stale.push_back(flag);
        }
    }
    return stale;
}

std::vector<CheckFinding> check_busy_flags(const LeagueConfig &cfg) {
    std::vector<CheckFinding> findings;
    if (!cfg.enabled) return findings;
    for (const StaleFlag &flag : stale_busy_flags(cfg))
        findings.push_back(
            {CheckFinding::Fault, "busy flag " + flag.path + " was left by process " + std::to_string(flag.pid) +
                                      ", which is gone: nothing goes to or comes from " + ftn_format(flag.link) +
                                      " while it is there. Remove it (rm " + flag.path +
                                      "), and give binkd 'kill-old-bsy' so that it clears such flags itself"});
    return findings;
}

}  // namespace lqwall
