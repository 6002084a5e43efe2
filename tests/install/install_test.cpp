// `cmake --install` into a temporary prefix, as a sysop or a packager runs
// it, and the manual pages as man and groff read them. The installed door
// is run for a caller on the sample files installed beside it, so a slip in
// what is installed (a demo configuration with LocalMode, a RANDOM.DAT that
// was never built) shows as a session that goes wrong.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "install/install_support.h"
#include "support/pty_session.h"

namespace install_test {
namespace {

// Installs the build tree under dir/usr.
void install_into(const TempDir &dir) {
    Ran r = run({"cmake", "--install", LQUIP_BUILD_DIR, "--prefix", dir.file("usr")});
    ASSERT_EQ(r.code, 0) << describe(r);
}

TEST(Install, PutsExactlyTheProgramsPagesAndSampleUnderThePrefix) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(install_into(dir));
    EXPECT_EQ(files_under(dir.file("usr")), expected_install());

    struct stat st {};
    for (const char *program : {"usr/bin/lquip", "usr/sbin/lquip-inetd"}) {
        ASSERT_EQ(stat(dir.file(program).c_str(), &st), 0) << program;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << program;
    }
    ASSERT_EQ(stat(dir.file("usr/share/doc/lastquip/LQUIP.CFG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Install, SampleConfigurationIsOneForCallers) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(install_into(dir));
    // LocalMode would hand every caller the sysop's keys; only a comment may
    // mention it.
    for (const std::string &line : remark_lines(read_file(dir.file("usr/share/doc/lastquip/LQUIP.CFG")))) {
        std::string code = line.substr(0, line.find(';'));
        EXPECT_EQ(code.find("LocalMode"), std::string::npos) << line;
        EXPECT_EQ(code.find("localmode"), std::string::npos) << line;
    }
}

TEST(Install, InstalledDoorPrintsItsUsage) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(install_into(dir));
    expect_usage(dir.file("usr/bin/lquip"));
}

TEST(Install, InstalledDoorServesACallerFromTheInstalledSample) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(install_into(dir));
    expect_caller_session(dir.file("usr/bin/lquip"), dir.file("usr/share/doc/lastquip"));
}

TEST(Install, InstalledManualPagesReadWithoutAWarning) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(install_into(dir));
    expect_clean_manual(dir.file("usr/share/man/man1/lquip.1.gz"), "lquip");
    expect_clean_manual(dir.file("usr/share/man/man5/lquip.cfg.5.gz"), "LQUIP.CFG");
    expect_clean_manual(dir.file("usr/share/man/man1/lqwall.1.gz"), "lqwall");
    expect_clean_manual(dir.file("usr/share/man/man5/lquip-league.5.gz"), "lquip-league");
    expect_clean_manual(dir.file("usr/share/man/man8/lquip-inetd.8.gz"), "lquip-inetd");
    // man finds them by name under the prefix, as it will under /usr.
    Ran r = run({"env", "MANWIDTH=80", "man", "-M", dir.file("usr/share/man"), "5", "lquip.cfg"});
    EXPECT_EQ(r.code, 0) << describe(r);
    EXPECT_NE(r.out.find("MaximumDoorTime"), std::string::npos);
}

TEST(ManualPages, SourcesReadWithoutAWarning) {
    expect_clean_manual(LQUIP_SOURCE_DIR "/man/lquip.1", "lquip");
    expect_clean_manual(LQUIP_SOURCE_DIR "/man/lquip.cfg.5", "LQUIP.CFG");
    expect_clean_manual(LQUIP_SOURCE_DIR "/man/lquip-inetd.8", "lquip-inetd");
    if (access(LQUIP_SOURCE_DIR "/man/lqwall.1", R_OK) == 0)
        expect_clean_manual(LQUIP_SOURCE_DIR "/man/lqwall.1", "lqwall");
    expect_clean_manual(LQUIP_SOURCE_DIR "/man/lquip-league.5", "lquip-league");
}

// The quoted names of the initializer that holds `marker`, from the door's
// own sources, so that a keyword added to the reader without a word in the
// manual fails here.
std::vector<std::string> table_holding(const std::string &marker) {
    const std::string src = LQUIP_SOURCE_DIR "/src";
    for (const std::string &rel : files_under(src)) {
        if (rel.size() < 4 || rel.compare(rel.size() - 4, 4, ".cpp") != 0) continue;
        std::string text = read_file(src + "/" + rel);
        size_t at = text.find("\"" + marker + "\",");
        if (at == std::string::npos) continue;
        size_t open = text.rfind('{', at), close = text.find("};", at);
        std::string body = text.substr(open, close - open);
        std::vector<std::string> names;
        std::regex quoted("\"([A-Za-z]+)\"");
        for (std::sregex_iterator m(body.begin(), body.end(), quoted), end; m != end; ++m)
            names.push_back((*m)[1]);
        return names;
    }
    return {};
}

// The keywords a file of the door's sources compares with `call`, a
// comparison such as strcasecmp(keyword, "WallPage").
std::vector<std::string> keywords_compared(const std::string &rel, const std::string &call) {
    std::string text = read_file(LQUIP_SOURCE_DIR "/src/" + rel);
    std::vector<std::string> names;
    std::regex compared(call + "\\(keyword, \"([A-Za-z]+)\"\\)");
    for (std::sregex_iterator m(text.begin(), text.end(), compared), end; m != end; ++m) names.push_back((*m)[1]);
    return names;
}

// True when a file of the door's program (src/door/) calls `function`.
bool door_calls(const std::string &function) {
    const std::string src = LQUIP_SOURCE_DIR "/src/door";
    for (const std::string &rel : files_under(src))
        if (read_file(src + "/" + rel).find(function + "(") != std::string::npos) return true;
    return false;
}

bool page_names(const std::string &page, const std::string &macro, const std::string &name) {
    std::regex entry("(^|[ .])" + macro + " " + name + "( |,|$)", std::regex::multiline);
    return std::regex_search(page, entry);
}

TEST(ManualPages, ConfigurationPageCoversEveryKeywordTheDoorReads) {
    const std::string page = read_file(LQUIP_SOURCE_DIR "/man/lquip.cfg.5");

    // Every keyword comes from the sources: the reader's table and its
    // words of old DOS files (read, and changing nothing), the door's own
    // keywords (its hook for the lines the table does not know), and the
    // league's once the door reads them.
    std::vector<std::string> keywords = table_holding("ConsoleDevice");
    ASSERT_GE(keywords.size(), 19u) << "the keyword table was not found under src/";
    std::vector<std::string> dos_words = table_holding("FIFOTriggerSize");
    ASSERT_GE(dos_words.size(), 31u) << "the table of old DOS words was not found under src/";
    keywords.insert(keywords.end(), dos_words.begin(), dos_words.end());
    std::vector<std::string> own = keywords_compared("door/startup.cpp", "strcasecmp");
    ASSERT_GE(own.size(), 3u) << "the door's own keywords were not found in src/door/startup.cpp";
    keywords.insert(keywords.end(), own.begin(), own.end());
    if (door_calls("league_config_keyword") || door_calls("league_config_read")) {
        std::vector<std::string> league = keywords_compared("league/config.cpp", "same_word");
        ASSERT_GE(league.size(), 5u) << "the league's keywords were not found in src/league/config.cpp";
        keywords.insert(keywords.end(), league.begin(), league.end());
    }
    for (const std::string &k : keywords) EXPECT_TRUE(page_names(page, "Ic", k)) << k;

    std::vector<std::string> line_types = table_holding("SysopFirstName");
    ASSERT_EQ(line_types.size(), 25u) << "the custom drop file's line types were not found under src/";
    for (const std::string &t : line_types) EXPECT_TRUE(page_names(page, "Cm", t)) << t;
}

}  // namespace
}  // namespace install_test
