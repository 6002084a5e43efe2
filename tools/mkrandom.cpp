// mkrandom: builds RANDOM.DAT, the door's ready-made remarks, from a text
// file with one remark a line.
//
// Blank lines and lines beginning with '#' are skipped, so the source can
// carry notes. A remark that would not fit its 80 characters is an error
// naming its line, never quietly cut: a cut remark could end inside a colour
// code. The output is written to a temporary file and renamed into place, so
// a door reading RANDOM.DAT meanwhile sees the old file or the new one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "wall/wall.h"

namespace {

constexpr size_t MAX_REMARK = sizeof(RANDATA::buffer) - 1;

bool write_all(int fd, const void *buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, static_cast<const char *>(buf) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fputs("Usage: mkrandom <remarks.txt> <RANDOM.DAT>\n", stderr);
        return 1;
    }
    const char *source = argv[1];
    const std::string target = argv[2];

    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "mkrandom: cannot read %s: %s\n", source, std::strerror(errno));
        return 1;
    }
    std::vector<RANDATA> records;
    std::string line;
    for (unsigned long number = 1; std::getline(in, line); ++number) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        if (line.find('\0') != std::string::npos) {
            std::fprintf(stderr, "%s:%lu: remark holds a zero byte\n", source, number);
            return 1;
        }
        if (line.size() > MAX_REMARK) {
            std::fprintf(stderr, "%s:%lu: remark is %zu characters; at most %zu fit\n", source, number,
                         line.size(), MAX_REMARK);
            return 1;
        }
        RANDATA record = {};
        std::memcpy(record.buffer, line.data(), line.size());
        records.push_back(record);
    }
    if (in.bad()) {
        std::fprintf(stderr, "mkrandom: error reading %s\n", source);
        return 1;
    }

    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        std::fprintf(stderr, "mkrandom: cannot create a file beside %s: %s\n", target.c_str(), std::strerror(errno));
        return 1;
    }
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    bool ok = write_all(fd, records.data(), records.size() * sizeof(RANDATA)) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        int err = errno;
        unlink(temp.c_str());
        std::fprintf(stderr, "mkrandom: cannot write %s: %s\n", target.c_str(), std::strerror(err));
        return 1;
    }
    return 0;
}
