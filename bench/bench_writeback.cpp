// What giving a drop file back in one step costs the session's end, which
// the BBS waits for: a 52-line DOOR.SYS written beside the old file, flushed
// to the disk and renamed over it, against the same bytes rewritten in
// place (the way taken where the directory allows no new file). Prints its
// figures; asserts nothing. Runs in a fresh directory under TMPDIR (or
// /tmp), so the disk there is the one measured.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bbsfiles/replace.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWrites = 300;

std::vector<long> time_writes(const std::string &path, const std::string &content, bool *all_ok) {
    std::vector<long> us;
    for (int i = 0; i < kWrites; ++i) {
        auto start = Clock::now();
        ReplaceResult r = replace_file(path.c_str(), content.data(), content.size());
        us.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
        if (!r.ok) *all_ok = false;
    }
    std::sort(us.begin(), us.end());
    return us;
}

void report(const char *what, const std::vector<long> &us, bool ok) {
    std::printf("%-34s median %6ld us   p95 %6ld us   max %6ld us%s\n", what, us[us.size() / 2],
                us[us.size() * 95 / 100], us.back(), ok ? "" : "   (some writes FAILED)");
}

}  // namespace

int main() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lquip-bench-XXXXXX";
    std::vector<char> dir(tmpl.begin(), tmpl.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) return 1;
    const std::string path = std::string(dir.data()) + "/DOOR.SYS";
    const std::string link_path = std::string(dir.data()) + "/node1.sys";

    std::string content;
    for (int line = 1; line <= 52; ++line) content += "line " + std::to_string(line) + " of a DOOR.SYS\r\n";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    chmod(path.c_str(), 0640);

    std::printf("Drop-file write-back, %zu bytes, %d writes each, in %s\n", content.size(), kWrites, dir.data());
    bool ok = true;
    report("beside, flushed, renamed over", time_writes(path, content, &ok), ok);
    // A second hard link makes the write go in place.
    if (link(path.c_str(), link_path.c_str()) == 0) {
        ok = true;
        report("in place (a second hard link)", time_writes(path, content, &ok), ok);
        unlink(link_path.c_str());
    }
    unlink(path.c_str());
    rmdir(dir.data());
    return 0;
}
