// The league's commands: toss, send and key.
//
// toss is what the mailer runs when league files arrive (binkd's exec) or
// what the BBS's event runs after each mail session: every league file of
// the protected inbound is checked and merged, refused ones go to bad/ with
// a line in LEAGUE.LOG, and what is spooled goes into the flow files. It
// says what it did on standard output; a refused file is the log's
// business, not a failure of the toss; a merged file that cannot be
// removed from the inbound is one. send, for the mailer's exec and the
// BBS's event, sends the board's view again to each link that has not
// shown it holds it (and to each, as a keep-alive, every LeagueResend
// hours) and queues what is spooled. key makes the board's
// signing key once and prints the line the league's coordinator adds to
// the member list.
#include <cstdio>
#include <string>

#include "league/board.h"
#include "league/key.h"
#include "league/toss.h"
#include "lqwall/commands.h"
#include "lqwall/site.h"

namespace lqwall {

namespace {

bool open_board(const Invocation &inv, Settings &settings, LeagueBoard &board) {
    if (!open_site(inv, settings)) return false;
    std::string why;
    if (!open_league(inv.dir, settings, board, why)) {
        say(why);
        return false;
    }
    // Said, and logged: a toss runs where nobody reads what it says.
    for (const Settings::Refused &r : settings.league_refused)
        say("LQUIP.CFG line " + std::to_string(r.line) + " not taken: " + r.why);
    tell_refused(settings, board);
    follow_wall_page(settings);
    return true;
}

std::string left_text(size_t left) {
    if (left == 0) return "";
    return "; " + std::to_string(left) + (left == 1 ? " file waits" : " files wait") +
           " in the spool for a busy link, for the next try";
}

}  // namespace

int cmd_league_toss(const Invocation &inv) {
    Settings settings;
    LeagueBoard board;
    if (!open_board(inv, settings, board)) return EXIT_FAILED;
    // What the toss refuses is said as well as logged: the sysop who runs
    // it by hand reads standard error, the mailer's exec keeps the log.
    const auto logged = board.log;
    board.log = [logged](std::string_view line) {
        logged(line);
        if (line.substr(0, 8) == "refused ") say(std::string(line));
    };
    LeagueTossStats stats;
    std::string why;
    const bool ok = league_toss(board, stats, why);
    std::printf("merged %zu, removed %zu, dropped %zu (%zu %s, %zu older than the wall), refused %zu %s and %zu "
                "%s%s\n",
                stats.merged, stats.removed, stats.duplicates + stats.too_old, stats.duplicates,
                stats.duplicates == 1 ? "duplicate" : "duplicates", stats.too_old, stats.bad,
                stats.bad == 1 ? "file" : "files", stats.refused, stats.refused == 1 ? "entry" : "entries",
                left_text(stats.left_busy).c_str());
    std::fflush(stdout);
    if (!ok) {
        say(why + "; the files not merged stay in the inbound");
        return EXIT_FAILED;
    }
    // Left in the inbound, such a file would be read again at every toss:
    // the sysop has to see it (the mailer's and the toss's users differ,
    // most often), so the toss fails until it is gone.
    for (const std::string &line : stats.unremoved) say(line);
    if (!stats.unremoved.empty()) return EXIT_FAILED;
    return wall_webpage_written(settings) ? EXIT_OK : EXIT_FAILED;
}

int cmd_league_send(const Invocation &inv) {
    Settings settings;
    LeagueBoard board;
    if (!open_board(inv, settings, board)) return EXIT_FAILED;
    // A transaction first, which spools what a killed run left in the
    // store's outbox.
    LeagueStore store;
    StoreResult read = league_read(board, store);
    if (!read.ok()) {
        say(read.reason);
        return EXIT_FAILED;
    }
    if (!board.unusable.empty()) {
        say("nothing sent: " + board.unusable);
        league_send(board);
        return EXIT_FAILED;
    }
    // The view again to every link that has not shown it holds it, and to
    // any that got nothing for LeagueResend hours.
    std::vector<FtnAddress> again;
    StoreResult resent = league_resend(board, again);
    if (!resent.ok()) {
        say(resent.reason);
        return EXIT_FAILED;
    }
    const size_t left = league_send(board);
    std::printf("queued what was spooled%s%s\n",
                again.empty() ? "" : ("; the view again for " + ftn_format_list(again)).c_str(),
                left_text(left).c_str());
    std::fflush(stdout);
    return wall_webpage_written(settings) ? EXIT_OK : EXIT_FAILED;
}

int cmd_league_key(const Invocation &inv) {
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    if (!settings.league.enabled) {
        say("this board is in no league: LQUIP.CFG has no LeagueAddress, which the key's line names");
        return EXIT_FAILED;
    }
    LeagueSigningKey key;
    std::string why;
    const LeagueKeyMade made = league_key_make(inv.dir, key, why);
    if (made == LeagueKeyMade::Failed) {
        say(why);
        return EXIT_FAILED;
    }
    std::printf("%s\n", league_member_line(settings.league.address, key.pub.data(), LeagueRole::Board,
                                            settings.system_name)
                            .c_str());
    std::fflush(stdout);
    say(made == LeagueKeyMade::Made ? "made " + league_key_path(inv.dir) +
                                          "; give the coordinator the line above for the league's member list"
                                    : league_key_path(inv.dir) + " is kept: a board's key is never replaced");
    return EXIT_OK;
}

}  // namespace lqwall
