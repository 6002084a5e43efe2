// Stored texts of random bytes, backticks thick among them, converted for
// random viewers whose names may fill their fields to the brim, from fixed
// seeds so that a failure repeats. Under the sanitizer build an overrun
// shows here; in any build a result that is cut, that reads past a viewer's
// field, or that depends on where a text was split (a code must convert the
// same wherever it stands) fails the test.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "door/viewer.h"
#include "session/control.h"
#include "support/fuzz.h"

namespace {

char interesting(std::mt19937 &rng) {
    static const char pool[] = {'`', '`', '`', '1', '9', '0', '!', '%', '*', '+', 'P', 'S', 'T',
                                's', ' ', '\x80', '\xFF', '\r', 'z', '~'};
    return pool[rng() % sizeof pool];
}

std::string random_text(std::mt19937 &rng, size_t most) {
    std::string s(rng() % (most + 1), '\0');
    for (char &c : s) {
        c = rng() % 2 ? interesting(rng) : static_cast<char>(1 + rng() % 255);
    }
    return s;
}

// Fills a viewer's field with random text, now and then to the last byte
// with no terminator at all.
template <size_t N>
void random_field(char (&field)[N], std::mt19937 &rng) {
    if (rng() % 4 == 0) {
        for (char &c : field) c = static_cast<char>('A' + rng() % 26);
        return;
    }
    std::string s(rng() % N, '\0');
    for (char &c : s) c = static_cast<char>('a' + rng() % 26);
    copy_field(field, s.c_str());
}

}  // namespace

TEST(ColorConvertFuzz, RandomTextsForRandomViewers) {
    // The widest thing one code turns into: a whole name field.
    const size_t widest = std::max({sizeof od_control.system_name, sizeof od_control.user_handle,
                                    sizeof od_control.user_name, sizeof "`bright magenta`"});
    for (uint32_t seed = 1; seed <= 4000; ++seed) {
        std::mt19937 rng(seed);
        od_control = OD_CONTROL{};
        random_field(od_control.system_name, rng);
        random_field(od_control.sysop_name, rng);   // the field after system_name
        random_field(od_control.user_name, rng);
        random_field(od_control.user_handle, rng);
        random_field(od_control.user_location, rng);   // the field after user_handle
        od_control.user_sex = "MF\0x"[rng() % 4];
        std::string in = random_text(rng, seed % 50 == 0 ? 3000 : 120);

        std::string whole = color_convert(in.c_str(), session_viewer());
        EXPECT_LE(whole.size(), in.size() * widest) << "seed " << seed;
        if (in.find('`') == std::string::npos) {
            EXPECT_EQ(whole, in) << "seed " << seed;
        }

        // Split anywhere but inside a code, the two halves convert to the
        // two halves of the whole.
        size_t at = in.empty() ? 0 : rng() % (in.size() + 1);
        std::string head = in.substr(0, at), tail = in.substr(at);
        if (ends_in_open_code(head)) {
            head.pop_back();
            tail = in.substr(at - 1);
        }
        std::string first = color_convert(head.c_str(), session_viewer());
        std::string second = color_convert(tail.c_str(), session_viewer());
        EXPECT_EQ(first + second, whole) << "seed " << seed << ", split at " << at;
        if (HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ": " << testing::PrintToString(in);
            break;
        }
    }
    od_control = OD_CONTROL{};
}
