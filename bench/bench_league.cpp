// How fast a board tosses a delivery of 1,000 league files: each read,
// checked (HMAC and widths) and merged into the wall, the files removed once
// merged. Twice: on a board that keeps what it gets, and on a hub that
// forwards every merged entry to its other link. Then the check alone, with
// no disk, for comparison. Prints its figures; asserts nothing.
//
// Runs in a fresh directory under TMPDIR (or /tmp), so the disk there is the
// one measured; each transaction flushes the store and the wall to it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "league/board.h"
#include "league/leaguefile.h"
#include "league/toss.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 1000;

void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string make_dir(const std::string &base, const char *name) {
    std::string dir = base + "/" + name;
    mkdir(dir.c_str(), 0777);
    return dir;
}

LeagueFile file_for(int i) {
    LeagueFile f;
    f.entry.id = {{2, 5020, static_cast<uint16_t>(2 + i % 2), 0}, 1714566000000ull + static_cast<uint64_t>(i)};
    f.entry.posted = 1714566000 + (i * 7919) % 86400;
    f.entry.origin_name = "Bench Board";
    f.entry.name = "Bench Caller";
    f.entry.location = "Benchville";
    f.entry.text = "`2Comment " + std::to_string(i) + " from the league, `9with colour \x82";
    f.sender = f.entry.id.origin;
    f.seen_by = {f.entry.id.origin};
    return f;
}

double toss_run(const std::string &base, const char *name, bool forward) {
    std::string root = make_dir(base, name);
    LeagueConfig cfg;
    cfg.enabled = ftn_parse("2:5020/1", cfg.address);
    cfg.outbound = make_dir(root, "outbound");
    cfg.inbound = make_dir(root, "inbound");
    cfg.links = {{{2, 5020, 2, 0}, "secret-a"}, {{2, 5020, 3, 0}, "secret-b"}};
    cfg.forward = forward;
    LeagueBoard board;
    board.log = [](std::string_view) {};
    std::string why;
    if (!league_board_init(board, make_dir(root, "data"), cfg, why)) {
        std::fprintf(stderr, "bench_league: %s\n", why.c_str());
        std::exit(1);
    }
    for (int i = 0; i < kFiles; ++i) {
        LeagueFile f = file_for(i);
        std::string bytes;
        league_file_write(f, i % 2 ? "secret-b" : "secret-a", bytes, why);
        write_file(cfg.inbound + "/" + league_file_name(f.entry.id, f.sender, cfg.address), bytes);
    }
    LeagueTossStats stats;
    auto start = Clock::now();
    bool ok = league_toss(board, stats, why);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok || stats.merged + stats.too_old != kFiles) {
        std::fprintf(stderr, "bench_league: toss failed: %s\n", why.c_str());
        std::exit(1);
    }
    std::printf("  %-34s %8.0f entries/s  (%.3f s; %zu merged, %zu older than the wall)\n", name, kFiles / seconds, seconds,
                stats.merged, stats.too_old);
    return seconds;
}

}  // namespace

int main() {
    const char *tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_league.XXXXXX";
    if (!mkdtemp(base.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("Tossing %d league files:\n", kFiles);
    toss_run(base, "keeping what arrives", false);
    toss_run(base, "a hub forwarding to its other link", true);

    const std::string secret = "secret-a";
    std::string bytes, why;
    league_file_write(file_for(0), secret, bytes, why);
    auto start = Clock::now();
    int rounds = 20000;
    for (int i = 0; i < rounds; ++i) {
        LeagueFile f;
        league_file_read(bytes, [&](const FtnAddress &) { return &secret; }, f, why);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  %-34s %8.0f files/s\n", "reading and checking alone", rounds / seconds);
    std::string cmd = "rm -rf '" + base + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
