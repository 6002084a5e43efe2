// The Debian package, built by `cpack -G DEB` from this build tree into a
// temporary directory, read with dpkg-deb as apt and a sysop would see it,
// and unpacked: the door inside runs, and so do its manual pages.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "install/install_support.h"
#include "support/pty_session.h"

namespace install_test {
namespace {

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        // As a sysop runs it in the build directory, the package written
        // elsewhere. The tree is built already: its make finds nothing to do.
        Ran r = run({"cpack", "-G", "DEB", "-B", dir_.file("out")}, LQUIP_BUILD_DIR, 110000);
        ASSERT_EQ(r.code, 0) << describe(r);
        for (const std::string &f : files_under(dir_.file("out")))
            if (f.find('/') == std::string::npos && f.size() > 4 && f.compare(f.size() - 4, 4, ".deb") == 0)
                deb_ = dir_.file("out/" + f);
        ASSERT_FALSE(deb_.empty()) << "no .deb among " << ::testing::PrintToString(files_under(dir_.file("out")));
    }

    std::string field(const std::string &name) {
        Ran r = run({"dpkg-deb", "-f", deb_, name});
        EXPECT_EQ(r.code, 0) << describe(r);
        if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    }

    TempDir dir_;
    std::string deb_;
};

TEST_F(Package, IsNamedAndDescribedForApt) {
    Ran arch = run({"dpkg", "--print-architecture"});
    ASSERT_EQ(arch.code, 0);
    if (!arch.out.empty() && arch.out.back() == '\n') arch.out.pop_back();
    EXPECT_EQ(deb_, dir_.file("out/lastquip_" LQUIP_VERSION "_" + arch.out + ".deb"));

    EXPECT_EQ(field("Package"), "lastquip");
    EXPECT_EQ(field("Version"), LQUIP_VERSION);
    EXPECT_EQ(field("Architecture"), arch.out);
    EXPECT_EQ(field("Section"), "comm");
    EXPECT_NE(field("Maintainer"), "");
    // A summary, then the long description wrapped for apt's screens.
    std::string description = field("Description");
    EXPECT_EQ(description.rfind("BBS door", 0), 0u) << description;
    size_t lines = 0;
    for (size_t start = 0; start < description.size(); ++lines) {
        size_t end = description.find('\n', start);
        if (end == std::string::npos) end = description.size();
        EXPECT_LE(end - start, 80u) << description.substr(start, end - start);
        if (lines > 0) {
            EXPECT_EQ(description[start], ' ');
        }
        start = end + 1;
    }
    EXPECT_GE(lines, 3u) << description;
    // Whatever the door loads at run time apt must bring: nothing when it is
    // linked wholly static, the C library and ncurses when it is not.
    std::string depends = field("Depends");
    Ran needed = run({"readelf", "-d", LQUIP_BINARY});
    ASSERT_EQ(needed.code, 0) << describe(needed);
    const std::pair<const char *, const char *> libraries[] = {{"libc.so.6", "libc6"},
                                                               {"libncursesw.so.6", "libncursesw6"}};
    for (const auto &[soname, package] : libraries) {
        if (needed.out.find(std::string("[") + soname + "]") != std::string::npos) {
            EXPECT_NE(depends.find(package), std::string::npos) << soname << " needs " << package << ": " << depends;
        }
    }
}

TEST_F(Package, HoldsExactlyTheInstalledFilesUnderUsr) {
    Ran r = run({"dpkg-deb", "-c", deb_});
    ASSERT_EQ(r.code, 0) << describe(r);
    // "-rwxr-xr-x root/root  123 2026-01-01 00:00 ./usr/bin/lquip"
    std::set<std::string> files;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(start, end - start);
        start = end + 1;
        size_t path = line.find(" ./");
        if (line.empty() || line[0] == 'd' || path == std::string::npos) continue;
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
        files.insert(line.substr(path + 3));
    }
    std::set<std::string> expected;
    for (const std::string &f : expected_install()) expected.insert("usr/" + f);
    EXPECT_EQ(files, expected);
}

TEST_F(Package, UnpackedDoorRunsAndItsPagesRead) {
    Ran r = run({"dpkg-deb", "-x", deb_, dir_.file("root")});
    ASSERT_EQ(r.code, 0) << describe(r);
    expect_usage(dir_.file("root/usr/bin/lquip"));
    expect_caller_session(dir_.file("root/usr/bin/lquip"), dir_.file("root/usr/share/doc/lastquip"));
    expect_clean_manual(dir_.file("root/usr/share/man/man1/lquip.1.gz"), "lquip");
    expect_clean_manual(dir_.file("root/usr/share/man/man5/lquip.cfg.5.gz"), "LQUIP.CFG");
}

}  // namespace
}  // namespace install_test
