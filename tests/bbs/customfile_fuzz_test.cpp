// Random custom drop-file layouts over random files, from fixed seeds so that
// a failure repeats: lines with NULs, bare CRs, overlong runs and values of
// every kind, read through LQUIP.CFG lines as the opening reads them. Under
// the sanitizer build an overrun shows here; in any build a text field
// without its terminator, a name past its width, or a layout knocked out of
// step by one odd line (the marker line no longer landing where it was
// described) fails the test.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bbs/config.h"
#include <memory>

#include "bbs/dropfile_record.h"
#include "bbsfiles/customfile.h"
#include "bbsfiles/settings.h"
#include "bbs/opening_state.h"
#include "session/control.h"
#include "session/output.h"
#include "support/fuzz.h"
#include "support/pty_session.h"

namespace {

// One line of a custom file, never holding a line feed.
std::string random_line(std::mt19937 &rng) {
    static const char *const samples[] = {"ann lee", "LEE", "3", "0", "38400", "Y", "n", "1:30",
                                          "12:61:99", "99999", "-5", "", "A B C", "  spaced  ",
                                          "Zoë", "\r", "%s%n"};
    std::string s;
    switch (rng() % 5) {
    case 0: s = std::string(100 + rng() % 500, static_cast<char>('a' + rng() % 26)); break;
    case 1:
        s.resize(rng() % 80);
        for (char &c : s) {
            c = static_cast<char>(rng() % 256);
            if (c == '\n') c = '\0';
        }
        break;
    default: s = samples[rng() % std::size(samples)]; break;
    }
    if (rng() % 6 == 0) s.insert(rng() % (s.size() + 1), 1, '\0');
    if (rng() % 6 == 0) s.insert(rng() % (s.size() + 1), std::string(1 + rng() % 3, '\r'));
    return s;
}

// A line type: any the file knows, in any case, or one it does not.
std::string random_type(std::mt19937 &rng, bool may_name_user) {
    for (;;) {
        std::string t;
        switch (rng() % 8) {
        case 0: t = std::string(33 + rng() % 60, 'T'); break;
        case 1: t = "NoSuchLine"; break;
        default: t = random_case(custom_line_type_names()[rng() % CUSTOM_LINE_TYPES], rng); break;
        }
        if (may_name_user) return t;
        std::string upper = t;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper != "USERNAME" && upper != "USERFIRSTNAME" && upper != "USERLASTNAME") return t;
    }
}

template <size_t N>
size_t text_length(const char (&field)[N], const char *name, uint32_t seed) {
    EXPECT_NE(std::memchr(field, '\0', N), nullptr) << name << " is not terminated (seed " << seed << ")";
    return strnlen(field, N);
}

class CustomFileFuzz : public ::testing::Test {
protected:
    void SetUp() override { reset_opening_state(); }
    void TearDown() override {
        reader.reset();
        reset_opening_state();
    }

    void begin() {
        reader.reset();
        reset_opening_state();
        copy_field(od_control.info_path, node.path().c_str());
        settings = ConfigSettings{};
        custom = DropFile{};
        dropfile_from_record(od_control, custom);
        reader = std::make_unique<SettingsReader>(settings, custom, od_control.info_path);
        session_state()._is_callback = true;
    }
    // A line read, and the settings so far applied to the record.
    void apply(const std::string &line) {
        reader->line(line.c_str());
        config_apply_settings(settings, custom);
    }
    bool custom_file_is_open() const { return reader != nullptr && reader->custom_open(); }
    void custom_file_close() { reader.reset(); }

    void expect_sound_record(uint32_t seed) {
        const OD_CONTROL &c = od_control;
        EXPECT_LE(text_length(c.user_name, "user_name", seed), 35u);
        EXPECT_LE(text_length(c.sysop_name, "sysop_name", seed), 39u);
        text_length(c.user_handle, "user_handle", seed);
        text_length(c.user_location, "user_location", seed);
        text_length(c.system_name, "system_name", seed);
    }

    TempDir node, cwd;
    InDirectory in{cwd.path()};
    EnvVar ra{"RA", nullptr}, quick{"QUICK", nullptr}, pcb{"PCB", nullptr}, bbs{"BBS", nullptr};
    ConfigSettings settings;
    DropFile custom;
    std::unique_ptr<SettingsReader> reader;
};

}  // namespace

TEST_F(CustomFileFuzz, RandomLayoutsOverRandomFiles) {
    for (uint32_t seed = 1; seed <= 2000; ++seed) {
        std::mt19937 rng(seed);
        std::string text;
        for (int n = static_cast<int>(rng() % 30); n > 0; --n)
            text += random_line(rng) + (rng() % 3 ? "\r\n" : "\n");
        if (rng() % 2) text += random_line(rng);   // no final line end
        node.write("CUSTOM.TXT", text);
        begin();
        apply("CustomFileName CUSTOM.TXT");
        ASSERT_TRUE(custom_file_is_open()) << "seed " << seed;
        for (int n = static_cast<int>(rng() % 40); n > 0; --n) {
            apply("CustomFileLine " + random_type(rng, true));
            // Names are appended to; the width must hold after every line.
            expect_sound_record(seed);
        }
        custom_file_close();
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ": " << testing::PrintToString(text);
            return;
        }
    }
}

TEST_F(CustomFileFuzz, OddLinesNeverShiftTheLayout) {
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        std::mt19937 rng(seed);
        std::string text;
        std::vector<std::string> types;
        for (int n = static_cast<int>(rng() % 20); n > 0; --n) {
            text += random_line(rng) + (rng() % 3 ? "\r\n" : "\n");
            types.push_back(random_type(rng, false));
        }
        text += rng() % 2 ? "zed quux\r\n" : "zed quux";
        node.write("CUSTOM.TXT", text);
        begin();
        apply("CustomFileName CUSTOM.TXT");
        for (const std::string &t : types) apply("CustomFileLine " + t);
        apply("CustomFileLine UserName");
        custom_file_close();
        EXPECT_STREQ(od_control.user_name, "Zed Quux") << "seed " << seed << ": " << testing::PrintToString(text);
        expect_sound_record(seed);
        if (HasFailure()) return;
    }
}
