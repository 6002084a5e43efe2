// The Debian package, built by `cpack -G DEB` from this build tree into a
// temporary directory, read with dpkg-deb as apt and a sysop would see it,
// and unpacked: the door inside runs, and so do its manual pages.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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
    // Whoever builds the package names themselves; the default names no
    // address that reaches nobody.
    std::string maintainer = field("Maintainer");
    EXPECT_NE(maintainer, "");
    EXPECT_EQ(maintainer.find("localhost"), std::string::npos) << maintainer;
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
    expect_clean_manual(dir_.file("root/usr/share/man/man8/lquip-inetd.8.gz"), "lquip-inetd");
    Ran help = run({dir_.file("root/usr/sbin/lquip-inetd"), "--help"});
    EXPECT_EQ(help.code, 0) << describe(help);
    EXPECT_EQ(help.out.rfind("usage: lquip-inetd", 0), 0u) << help.out;
}

// The copyright file where Debian looks for it, in the machine-readable
// format: one Files paragraph for everything, and the licence's own text,
// word for word from LICENSE, in a stand-alone License paragraph.
TEST_F(Package, CarriesTheLicenceAsDebiansCopyrightFile) {
    Ran r = run({"dpkg-deb", "-x", deb_, dir_.file("root")});
    ASSERT_EQ(r.code, 0) << describe(r);
    std::string copyright = read_file(dir_.file("root/usr/share/doc/lastquip/copyright"));
    ASSERT_NE(copyright, "");
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;

    // Paragraphs are separated by empty lines; a continuation line starts
    // with a space, and an empty line of a field's text is " .".
    std::vector<std::string> paragraphs;
    for (size_t start = 0; start < copyright.size();) {
        size_t end = copyright.find("\n\n", start);
        if (end == std::string::npos) end = copyright.size();
        paragraphs.push_back(copyright.substr(start, end - start));
        start = end + 2;
    }
    ASSERT_EQ(paragraphs.size(), 3u) << copyright;
    EXPECT_NE(paragraphs[0].find("\nUpstream-Name: Lastquip"), std::string::npos) << paragraphs[0];
    EXPECT_EQ(paragraphs[1], "Files: *\nCopyright: 2027 The Lastquip developers\nLicense: BSD-2-clause");
    ASSERT_EQ(paragraphs[2].rfind("License: BSD-2-clause\n", 0), 0u) << paragraphs[2];

    std::string text;
    // The file ends with its last line's newline.
    std::string body = paragraphs[2].substr(paragraphs[2].find('\n') + 1);
    ASSERT_EQ(body.back(), '\n');
    for (size_t start = 0; start < body.size();) {
        size_t end = body.find('\n', start);
        std::string line = body.substr(start, end - start);
        start = end + 1;
        ASSERT_EQ(line.rfind(" ", 0), 0u) << "not a continuation line: " << line;
        text += line == " ." ? "\n" : line.substr(1) + "\n";
    }
    std::string licence = read_file(LQUIP_SOURCE_DIR "/LICENSE");
    EXPECT_NE(licence.find("Copyright (c) 2027, The Lastquip developers\n"), std::string::npos);
    size_t conditions = licence.find("Redistribution and use");
    ASSERT_NE(conditions, std::string::npos);
    EXPECT_EQ(text, licence.substr(conditions));
    EXPECT_NE(text.find("1. Redistributions of source code"), std::string::npos);
    EXPECT_NE(text.find("2. Redistributions in binary form"), std::string::npos);
}

}  // namespace
}  // namespace install_test
