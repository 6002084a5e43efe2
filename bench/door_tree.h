// A throw-away BBS tree for the benchmarks that start the built door: a
// node folder holding a remote caller's DOOR.SYS and an empty data folder,
// removed again when the benchmark is done.
#pragma once

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

struct DoorTree {
    std::string root, node, data;

    // graphics: DOOR.SYS line 20, "GR" for an ANSI caller, "NG" for plain text.
    explicit DoorTree(const char *prefix, const char *graphics = "GR") {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) return;
        root = tmpl;
        node = root + "/node";
        data = root + "/data";
        mkdir(node.c_str(), 0755);
        mkdir(data.c_str(), 0755);
        const char *const lines[52] = {
            "COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN DOE",
            "Springfield", "555-1234", "555-5678", "SECRET", "100", "12", "01/01/24", "3600", "60", graphics,
            "24", "Y", "1,2,3", "7", "12/31/99", "5", "Z", "0", "0", "0",
            "9999", "01/01/80", "/bbs/mail", "/bbs/files", "SYSOP NAME", "JD", "00:00", "Y", "Y", "Y",
            "7", "0", "01/01/24", "12:00", "11:00", "32768", "0", "0", "0", "a comment",
            "0", "0",
        };
        std::string doorsys;
        for (const char *line : lines) doorsys += std::string(line) + "\r\n";
        if (FILE *f = std::fopen((node + "/DOOR.SYS").c_str(), "wb")) {
            std::fwrite(doorsys.data(), 1, doorsys.size(), f);
            std::fclose(f);
        }
    }
    ~DoorTree() {
        if (root.empty()) return;
        nftw(root.c_str(), [](const char *path, const struct stat *, int, FTW *) { return remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    DoorTree(const DoorTree &) = delete;
    DoorTree &operator=(const DoorTree &) = delete;
};
