// A league board's operations as a program of their own, so that tests can
// run a toss in a process they kill, and several boards beside their
// mailers:
//
//   league_driver post DATADIR NAME LOCATION TEXT [SECONDS]   post, at a given UTC time
//   league_driver toss DATADIR                                toss the inbound
//   league_driver send DATADIR                                queue what is spooled
//   league_driver remove DATADIR INDEX                        remove a wall entry (0: oldest)
//   league_driver list DATADIR                                the store's wall, one entry a line
//
// LQUIP_LOCK_STALE_MS shortens the wait for a lock file that a killed toss
// left, which a test that kills tosses over and over cannot sit out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "wall/lordlock.h"
#include "league/board.h"
#include "league/text.h"
#include "league/toss.h"
#include "lqwall/site.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: league_driver post|toss|send|remove|list DATADIR ...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    if (const char *stale = std::getenv("LQUIP_LOCK_STALE_MS")) lock_set_timeouts(std::atoi(stale), 0);
    std::string command = argv[1];
    LeagueBoard board;
    std::string why;
    if (!lqwall::open_league(argv[2], board, why)) {
        std::fprintf(stderr, "league_driver: %s\n", why.c_str());
        return 1;
    }
    bool ok = true;
    if (command == "post" && (argc == 6 || argc == 7)) {
        LeagueEntry fields;
        fields.name = argv[3];
        fields.location = argv[4];
        fields.text = argv[5];
        int64_t now = argc == 7 ? std::strtoll(argv[6], nullptr, 10) * 1000 : league_now_ms();
        LeagueId id;
        StoreResult r = league_post(board, league_record(fields), now, id);
        ok = r.ok();
        why = r.reason;
        if (ok) std::printf("%s %llu\n", ftn_format(id.origin).c_str(), static_cast<unsigned long long>(id.serial));
    } else if (command == "toss" && argc == 3) {
        LeagueTossStats s;
        ok = league_toss(board, s, why);
        std::printf("merged %zu duplicates %zu old %zu bad %zu busy %zu\n", s.merged, s.duplicates, s.too_old, s.bad,
                    s.left_busy);
    } else if (command == "send" && argc == 3) {
        std::printf("left %zu\n", league_send(board));
    } else if (command == "remove" && argc == 4) {
        size_t index = std::strtoul(argv[3], nullptr, 10);
        StoreResult r = league_transact(board, [&](LeagueStore &s) { return league_remove(s, index, board.cfg.address); });
        ok = r.ok();
        why = r.reason;
    } else if (command == "list" && argc == 3) {
        LeagueStore store;
        StoreResult r = league_read(board, store);
        ok = r.ok();
        why = r.reason;
        for (const LeagueEntry &e : store.wall)
            std::printf("%lld %s %llu %s | %s | %s\n", static_cast<long long>(e.posted / 1000),
                        ftn_format(e.id.origin).c_str(), static_cast<unsigned long long>(e.id.serial),
                        e.name.c_str(), e.location.c_str(), e.text.c_str());
    } else {
        return usage();
    }
    if (!ok) std::fprintf(stderr, "league_driver: %s\n", why.c_str());
    return ok ? 0 : 1;
}
