// The board's signing key; see key.h.
#include "league/key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "league/files.h"
#include "league/text.h"
#include "platform/regular.h"

namespace {

constexpr std::string_view MAGIC = "LQUIP-LEAGUE-KEY 1";
constexpr size_t KEY_FILE_MAX = 256;

// An empty dir gives the bare name, relative to the current directory, not a path under the root.
std::string join(const std::string &dir, const char *name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string league_key_path(const std::string &data_dir) { return join(data_dir, "LEAGUE.KEY"); }

// Only the seed is written; league_key_parse derives the public key from it again, so the file
// cannot hold two that disagree.
std::string league_key_format(const LeagueSigningKey &key) {
    std::string out;
    out += MAGIC;
    out += "\r\n";
    league_put_line(out, "Seed", league_base64(key.seed.data(), key.seed.size()));
    return out;
}

bool league_key_parse(std::string_view text, LeagueSigningKey &key, std::string &why) {
    std::vector<std::string_view> lines;
    size_t bad = 0;
    std::string_view seed;
    // Filled apart from key, which is assigned only once everything has passed, so a failure
    // leaves the caller's key as it was.
    LeagueSigningKey k;
    if (!league_split_lines(text, lines, bad) || lines.size() != 2 || lines[0] != MAGIC ||
        !league_take_value(lines[1], "Seed", seed) || !league_base64_parse(seed, k.seed.data(), k.seed.size())) {
        why = "not a league key file";
        return false;
    }
    if (!league_public_key(k.seed.data(), k.pub.data())) {
        why = "the crypto library cannot be used";
        return false;
    }
    key = k;
    return true;
}

bool league_key_read(const std::string &path, LeagueSigningKey &key, std::string &why) {
    std::string text;
    if (!league_read_file(path, KEY_FILE_MAX, text)) {
        // After a failed open or read errno still tells why, since league_read_file restores it
        // after its close.
        why = path + (errno == ENOENT ? " does not exist: 'lqwall league key' makes it"
                                      : " cannot be read: " + std::string(std::strerror(errno)));
        return false;
    }
    if (!league_key_parse(text, key, why)) {
        why = path + ": " + why;
        return false;
    }
    return true;
}

LeagueKeyMade league_key_make(const std::string &data_dir, LeagueSigningKey &key, std::string &why) {
    const std::string path = league_key_path(data_dir);
    struct stat dir;
    if (stat(data_dir.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
        why = "data directory " + data_dir + ": " + (errno ? std::strerror(errno) : "not a directory");
        return LeagueKeyMade::Failed;
    }
    struct stat st;
    // lstat does not follow links, so a dangling link at LEAGUE.KEY counts as present;
    // league_read_file then refuses it and the result is Failed, not a new key. A path that cannot
    // be examined goes the same way: a key is made only on ENOENT.
    if (lstat(path.c_str(), &st) == 0 || errno != ENOENT)
        return league_key_read(path, key, why) ? LeagueKeyMade::Existed : LeagueKeyMade::Failed;

    LeagueSigningKey made;
    if (!league_random_bytes(made.seed.data(), made.seed.size()) || !league_public_key(made.seed.data(), made.pub.data())) {
        why = "the crypto library cannot make a key";
        return LeagueKeyMade::Failed;
    }
    // Written whole under a name of its own, then linked to LEAGUE.KEY,
    // which fails if another run made one meanwhile: a key is never
    // replaced, and never seen half-written.
    const std::string temp = join(data_dir, ".LEAGUE.KEY.new");
    // A run cut short may have left this file, and O_EXCL below would then fail.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = "cannot make " + temp + ": " + std::strerror(errno);
        return LeagueKeyMade::Failed;
    }
    const std::string text = league_key_format(made);
    // fsync comes before link, so the final name is given only to bytes already flushed.
    bool ok = write_whole(fd, text.data(), text.size()) && fsync(fd) == 0;
    // The doors run as the data directory's owner: a key that root made
    // must be theirs to read.
    if (ok && geteuid() == 0 && fchown(fd, dir.st_uid, dir.st_gid) != 0) ok = false;
    // close stands first so that it runs even when ok is already false; the other way round the
    // descriptor would leak.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        why = "cannot write " + temp + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return LeagueKeyMade::Failed;
    }
    if (link(temp.c_str(), path.c_str()) != 0) {
        // Kept because unlink may change errno.
        const int err = errno;
        unlink(temp.c_str());
        // Another run's link came first: its key is the board's, and made is dropped.
        if (err == EEXIST) return league_key_read(path, key, why) ? LeagueKeyMade::Existed : LeagueKeyMade::Failed;
        why = "cannot make " + path + ": " + std::strerror(err);
        return LeagueKeyMade::Failed;
    }
    // Removes only the second name; the file lives on as LEAGUE.KEY.
    unlink(temp.c_str());
    key = made;
    return LeagueKeyMade::Made;
}
