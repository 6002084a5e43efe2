// How `lqwall league toss` grows with the delivery: 1, 100 and 1,000
// league files in the inbound of a hub that forwards, each file a view of
// two links' boards carrying one signed entry, every file read, checked
// (HMAC, the origin's Ed25519 signature against the member list, the
// fields' bytes) and merged, the files removed once merged and the hub's
// view spooled for its links. The time per file must stay flat: a toss is
// linear in what arrived. Then the reading and checking of one file alone,
// with no disk. Prints its figures; asserts nothing.
//
// Runs in a fresh directory under TMPDIR (or /tmp), so the disk there is the
// one measured; each transaction flushes the store and the wall to it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "league/board.h"
#include "league/crypto.h"
#include "league/key.h"
#include "league/leaguefile.h"
#include "league/members.h"

namespace {

using Clock = std::chrono::steady_clock;

void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string make_dir(const std::string &base, const std::string &name) {
    std::string dir = base + "/" + name;
    mkdir(dir.c_str(), 0777);
    return dir;
}

struct Origin {
    FtnAddress address;
    LeagueSigningKey key;
    std::string secret;
};

Origin origin(uint16_t node, const char *secret) {
    Origin o{{2, 5020, node, 0}, {}, secret};
    for (size_t i = 0; i < o.key.seed.size(); ++i) o.key.seed[i] = static_cast<unsigned char>(node * 31 + i);
    league_public_key(o.key.seed.data(), o.key.pub.data());
    return o;
}

LeagueFile file_for(const Origin &o, int i) {
    LeagueEntry e;
    e.id = {o.address, 1714566000000ull + static_cast<uint64_t>(i)};
    e.posted = (1714566000 + (i * 7919) % 86400) * 1000ll;
    e.origin_name = "Bench Board";
    e.name = "Bench Caller";
    e.location = "Benchville";
    e.text = "`2Comment " + std::to_string(i) + " from the league, `9with colour \x82";
    unsigned char sig[LEAGUE_SIGNATURE_BYTES];
    league_sign(o.key.seed.data(), league_entry_signed(e), sig);
    e.signature.assign(reinterpret_cast<const char *>(sig), sizeof sig);
    LeagueFile f;
    f.sender = o.address;
    f.dest = {2, 5020, 1, 0};
    f.view = static_cast<uint64_t>(i) + 1;
    f.entries = {e};
    return f;
}

// One toss of files files by the built lqwall; seconds.
double toss_run(const std::string &base, int files) {
    const Origin a = origin(2, "secret-a"), b = origin(3, "secret-b");
    std::string root = make_dir(base, "toss-" + std::to_string(files));
    const std::string data = make_dir(root, "data"), inbound = make_dir(root, "inbound"),
                      outbound = make_dir(root, "outbound");
    LeagueSigningKey hub;
    std::string why;
    league_key_make(data, hub, why);
    write_file(root + "/members.txt",
               league_member_line({2, 5020, 1, 0}, hub.pub.data(), LeagueRole::Board, "Hub") + "\n" +
                   league_member_line(a.address, a.key.pub.data(), LeagueRole::Board, "A") + "\n" +
                   league_member_line(b.address, b.key.pub.data(), LeagueRole::Board, "B") + "\n");
    write_file(data + "/LQUIP.CFG", "SystemName Hub\r\nLeagueAddress 2:5020/1\r\nLeagueOutbound " + outbound +
                                        "\r\nLeagueInbound " + inbound +
                                        "\r\nLeagueLink 2:5020/2 secret-a\r\nLeagueLink 2:5020/3 secret-b\r\n"
                                        "LeagueForward Yes\r\nLeagueMembers " + root + "/members.txt\r\n");
    for (int i = 0; i < files; ++i) {
        const Origin &o = i % 2 ? b : a;
        LeagueFile f = file_for(o, i);
        std::string bytes;
        league_file_write(f, o.secret, bytes, why);
        write_file(inbound + "/" + league_file_name(f.sender, f.view, f.dest), bytes);
    }
    const std::string cmd = std::string(LQWALL_BINARY) + " league toss '" + data + "' >/dev/null";
    auto start = Clock::now();
    int status = std::system(cmd.c_str());
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (status != 0) {
        std::fprintf(stderr, "bench_league: the toss of %d files failed\n", files);
        std::exit(1);
    }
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
    std::printf("lqwall league toss on a forwarding hub (%s):\n", league_crypto_library());
    for (int files : {1, 100, 1000}) {
        double seconds = toss_run(base, files);
        std::printf("  %5d files  %8.3f s  %8.3f ms a file\n", files, seconds, seconds * 1000 / files);
    }

    const Origin a = origin(2, "secret-a");
    LeagueMemberList members;
    members.members.push_back({a.address, a.key.pub, LeagueRole::Board, "A"});
    std::string bytes, why;
    league_file_write(file_for(a, 0), a.secret, bytes, why);
    auto start = Clock::now();
    int rounds = 5000;
    for (int i = 0; i < rounds; ++i) {
        LeagueFile f;
        std::vector<LeagueItemRefusal> refused;
        league_file_read(bytes, [&](const FtnAddress &) { return &a.secret; }, members, f, refused, why);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  %-34s %8.0f files/s\n", "reading and checking one file alone", rounds / seconds);
    std::string cmd = "rm -rf '" + base + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
