// Garbled LQUIP.CFG files by the thousand, from fixed seeds so that a
// failure repeats: every keyword in any case with values of every kind,
// overlong lines and keywords, NULs, CR-only line ends and plain noise, read
// as the opening reads them. Under the sanitizer build an overrun shows
// here; in any build a text field without its terminator, or the program's
// own hook handed a keyword that is too long, blank-holding or one the
// reader knows itself, fails the test.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "bbs/config.h"
#include "bbs/dropfile_record.h"
#include "bbsfiles/settings.h"
#include "bbs/opening_state.h"
#include "session/control.h"
#include "session/output.h"
#include "support/pty_session.h"
#include "support/fuzz.h"

namespace {

struct HookCheck {
    int calls = 0;
    std::string fault;   // the first bad call, "" when none
};
HookCheck hook_check;

void checking_hook(char *keyword, char *options) {
    ++hook_check.calls;
    if (!hook_check.fault.empty()) return;
    size_t len = strnlen(keyword, 64);
    if (len > 32) hook_check.fault = "keyword of " + std::to_string(len) + " characters";
    else if (std::strpbrk(keyword, " \t") != nullptr) hook_check.fault = "blank in keyword '" + std::string(keyword) + "'";
    else if (std::strpbrk(options, "\r\n;") != nullptr) hook_check.fault = "line end or comment in options of " + std::string(keyword);
    if (settings_keyword_index(keyword) >= 0 || settings_keyword_ignored(keyword))
        hook_check.fault = "known keyword " + std::string(keyword) + " given to the hook";
}

std::string pick(std::mt19937 &rng, std::initializer_list<const char *> pool) {
    return *(pool.begin() + rng() % pool.size());
}

std::string junk(std::mt19937 &rng, size_t most) {
    std::string s(rng() % (most + 1), '\0');
    for (char &c : s) c = static_cast<char>(rng() % 256);
    return s;
}

std::string value(std::mt19937 &rng) {
    switch (rng() % 9) {
    case 0: return std::to_string(rng() % 100000);
    case 1: return std::to_string(rng());
    case 2:   // times, well formed or not
        return std::to_string(rng() % 30) + pick(rng, {":", ".", ",", ";", " "}) +
               std::to_string(rng() % 70) + pick(rng, {" ", "-", "", "  "}) +
               std::to_string(rng() % 30) + ":" + std::to_string(rng() % 99999);
    case 3: {   // colour words
        std::string s;
        for (int n = static_cast<int>(rng() % 6); n > 0; --n)
            s += random_case(pick(rng, {"bright", "flashing", "red", "blue", "on", "grey", "brown",
                                        "white", "yellow", "cyan", "black", "magenta", "green", "x"}), rng) +
                 pick(rng, {" ", "\t", "  ", ""});
        return s;
    }
    case 4: return std::string(30 + rng() % 400, static_cast<char>('A' + rng() % 26));   // overlong
    case 5: return "/tmp/" + std::string(rng() % 120, 'p');                              // near path widths
    case 6: return pick(rng, {"Yes", "No", "true", "0", "", "g", "CUSTOM.TXT", "%d%s%n"});
    case 7: return junk(rng, 60);
    default: return pick(rng, {"UserName", "ComPort", "MinutesLeft", "SecondsLeft", "SysopLastName",
                               "UserLastName", "ModemBPS", "Ignore", "City"});
    }
}

std::string keyword(std::mt19937 &rng) {
    switch (rng() % 6) {
    case 0: return std::string(33 + rng() % 80, static_cast<char>('A' + rng() % 26));   // overlong
    case 1: return junk(rng, 40);
    case 2: return random_case(pick(rng, {"UnknownThing", "MyOwnSetting", "x"}), rng);
    case 3: return random_case(settings_ignored_names()[rng() % static_cast<unsigned>(settings_ignored_count())], rng);
    default: return random_case(settings_keyword_names()[rng() % KW_COUNT], rng);
    }
}

std::string config_text(std::mt19937 &rng) {
    std::string text;
    for (int lines = static_cast<int>(rng() % 40); lines > 0; --lines) {
        if (rng() % 25 == 0) text += std::string(rng() % 3, ' ');
        text += keyword(rng);
        text += pick(rng, {" ", "\t", "   ", ""});
        text += value(rng);
        if (rng() % 5 == 0) text += pick(rng, {";", " ; comment", ";;"}) + junk(rng, 20);
        if (rng() % 10 == 0) text += std::string(200 + rng() % 300, 'L');   // past one piece
        if (rng() % 12 == 0) text += '\0';
        text += pick(rng, {"\r\n", "\n", "\r", "\r\n", "\n", "", "\n\n", "\x1A"});
    }
    return text;
}

template <size_t N>
void expect_terminated(const char (&field)[N], const char *name, uint32_t seed) {
    EXPECT_NE(std::memchr(field, '\0', N), nullptr) << name << " is not terminated (seed " << seed << ")";
}

class ConfigFuzz : public ::testing::Test {
protected:
    void SetUp() override { reset_opening_state(); }
    void TearDown() override { reset_opening_state(); }

    // The session record as the reader finds it at each opening.
    void begin() {
        reset_opening_state();
        hook_check = HookCheck{};
        od_control.od_config_function = checking_hook;
        copy_field(od_control.info_path, node.path().c_str());
        settings = ConfigSettings{};
        custom = DropFile{};
        dropfile_from_record(od_control, custom);
        session_state()._is_callback = true;   // a colour setting must not open the session
    }

    void expect_sound_record(uint32_t seed) {
        const OD_CONTROL &c = od_control;
        expect_terminated(c.info_path, "info_path", seed);
        expect_terminated(c.system_name, "system_name", seed);
        expect_terminated(c.sysop_name, "sysop_name", seed);
        expect_terminated(c.user_name, "user_name", seed);
        expect_terminated(c.user_handle, "user_handle", seed);
        expect_terminated(c.user_location, "user_location", seed);
        expect_terminated(c.od_serial_device, "od_serial_device", seed);
        expect_terminated(c.od_console_device, "od_console_device", seed);
        expect_terminated(c.od_logfile_name, "od_logfile_name", seed);
        expect_terminated(config_state().forced_sysop_name, "forced_sysop_name", seed);
        expect_terminated(config_state().forced_system_name, "forced_system_name", seed);
        const ConfigSettings &s = settings;
        expect_terminated(s.door_dir, "door_dir", seed);
        expect_terminated(s.bbs_dir, "bbs_dir", seed);
        expect_terminated(s.logfile_name, "logfile_name", seed);
        expect_terminated(s.sysop_name, "settings.sysop_name", seed);
        expect_terminated(s.system_name, "settings.system_name", seed);
        expect_terminated(s.serial_device, "serial_device", seed);
        expect_terminated(s.console_device, "console_device", seed);
        expect_terminated(custom.user_name, "custom.user_name", seed);
        expect_terminated(custom.user_location, "custom.user_location", seed);
        for (const auto &t : c.od_colour_names) expect_terminated(t, "od_colour_names", seed);
        EXPECT_EQ(hook_check.fault, "") << "seed " << seed;
    }

    TempDir node, cwd;
    InDirectory in{cwd.path()};
    EnvVar ra{"RA", nullptr}, quick{"QUICK", nullptr}, pcb{"PCB", nullptr}, bbs{"BBS", nullptr};
    ConfigSettings settings;
    DropFile custom;
};

}  // namespace

TEST_F(ConfigFuzz, GarbledFilesThroughTheReader) {
    std::string cfg = cwd.file("LQUIP.CFG");
    int hook_calls = 0;
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        std::mt19937 rng(seed);
        // A custom drop file for the CustomFileName lines to find.
        node.write("CUSTOM.TXT", rng() % 2 ? config_text(rng) : junk(rng, 2000));
        std::string text = rng() % 6 == 0 ? junk(rng, 3000) : config_text(rng);
        cwd.write("LQUIP.CFG", text);
        begin();
        ASSERT_TRUE(settings_read(cfg.c_str(), od_control.info_path, settings, custom)) << "seed " << seed;
        config_apply_settings(settings, custom);
        expect_sound_record(seed);
        hook_calls += hook_check.calls;
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ": " << testing::PrintToString(text);
            return;
        }
    }
    // The hook must have been exercised, or the checks on it say nothing.
    EXPECT_GT(hook_calls, 1000);
}

TEST_F(ConfigFuzz, GarbledLinesStraightIn) {
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        std::mt19937 rng(seed);
        begin();
        std::string line = config_text(rng);
        // A line as a caller of SettingsReader::line may hand it: any
        // length, cut at its first NUL by being a C string.
        if (rng() % 3 == 0) line += std::string(300 + rng() % 2000, 'Z');
        {
            SettingsReader reader(settings, custom, od_control.info_path);
            reader.line(line.c_str());
        }
        config_apply_settings(settings, custom);
        expect_sound_record(seed);
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ": " << testing::PrintToString(line);
            return;
        }
    }
}
