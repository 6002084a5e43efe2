// Colour descriptions and formatted texts of random bytes, thick with the
// delimiter, the attribute escape and blanks, from fixed seeds so that a
// failure repeats. Under the sanitizer build an overrun shows here; in any
// build a description whose meaning changes with the case of its words or
// with an unknown word among them, a description read past its delimiter, or
// a text whose characters reach the local screen other than one by one in
// the attribute their sequences set, fails the test.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/screen.h"
#include "session/control.h"
#include "session/output.h"
#include "session_test_support.h"
#include "support/fuzz.h"

namespace {

const char kDelimiter = '`';
const char kEscape = static_cast<char>(0x80);

std::string colour_word(std::mt19937 &rng) {
    if (rng() % 5 == 0) return "Q" + std::string(rng() % 60, 'x');   // no colour, perhaps overlong
    return random_case(od_default_colour_names[rng() % 12], rng);
}

std::string blanks(std::mt19937 &rng) { return std::string(1 + rng() % 3, rng() % 2 ? ' ' : '\t'); }

// Words over the default names, by their meaning: the first colour is the
// foreground, any later one the background; BRIGHT and FLASHING set a bit.
uint8_t meaning(const std::vector<std::string> &words) {
    uint8_t attr = 0x07;
    bool foreground = true;
    for (std::string w : words) {
        for (char &c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        int entry = -1;
        for (int i = 0; i < 12; ++i)
            if (w == od_default_colour_names[i]) entry = i;
        if (entry == 10) attr |= 0x08;
        else if (entry == 11) attr |= 0x80;
        else if (entry >= 0) {
            uint8_t colour = entry == 8 ? 6 : entry == 9 ? 7 : static_cast<uint8_t>(entry);
            if (foreground) attr = static_cast<uint8_t>((attr & 0xF8) | colour);
            else attr = static_cast<uint8_t>((attr & 0x8F) | (colour << 4));
            foreground = false;
        }
    }
    return attr;
}

char text_byte(std::mt19937 &rng) {
    switch (rng() % 8) {
    case 0: return kDelimiter;
    case 1: return kEscape;
    case 2: return ' ';
    default: {
        // Printable bytes only, so that every one takes one cell.
        char c;
        do c = static_cast<char>(0x20 + rng() % 0xE0);
        while (c == kDelimiter || c == kEscape || c == 0x7F);
        return c;
    }
    }
}

class OutputFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        session_test::open_test_session(0, true, false);
        od_control.od_colour_delimiter = kDelimiter;
        od_control.od_colour_char = kEscape;
    }
    void TearDown() override {
        session_state().colour_check_char = 0;
        session_test::close_test_session();
    }
};

}  // namespace

TEST_F(OutputFuzz, ColourDescriptions) {
    for (uint32_t seed = 1; seed <= 4000; ++seed) {
        std::mt19937 rng(seed);
        std::vector<std::string> words;
        for (int n = static_cast<int>(rng() % 7); n > 0; --n) words.push_back(colour_word(rng));
        std::string text = rng() % 2 ? blanks(rng) : "";
        for (const std::string &w : words) text += w + blanks(rng);
        const uint8_t want = meaning(words);

        session_state().colour_check_char = 0;
        EXPECT_EQ(od_colour_config(text.c_str()), want) << "seed " << seed << ": '" << text << "'";
        EXPECT_EQ(colour_end_pos, text.c_str() + text.size()) << "seed " << seed;

        // Behind a delimiter: the same colour, and the end found at the
        // delimiter whatever follows it.
        std::string tail(rng() % 40, '\0');
        for (char &c : tail) c = static_cast<char>(1 + rng() % 255);
        std::string delimited = text + kDelimiter + tail;
        session_state().colour_check_char = kDelimiter;
        EXPECT_EQ(od_colour_config(delimited.c_str()), want) << "seed " << seed;
        EXPECT_EQ(colour_end_pos, delimited.c_str() + text.size()) << "seed " << seed;
        session_state().colour_check_char = 0;

        // Plain noise, never read past its end.
        std::string noise(rng() % 200, '\0');
        for (char &c : noise) c = rng() % 3 ? text_byte(rng) : static_cast<char>(1 + rng() % 255);
        session_state().colour_check_char = rng() % 2 ? kDelimiter : 0;
        od_colour_config(noise.c_str());
        EXPECT_TRUE(colour_end_pos >= noise.c_str() && colour_end_pos <= noise.c_str() + noise.size())
            << "seed " << seed;
        if (colour_end_pos != noise.c_str() + noise.size()) {
            EXPECT_EQ(*colour_end_pos, session_state().colour_check_char) << "seed " << seed;
        }
        session_state().colour_check_char = 0;
        if (HasFailure()) return;
    }
}

TEST_F(OutputFuzz, FormattedTextsOnTheLocalScreen) {
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        std::mt19937 rng(seed);
        std::string text;
        size_t length = rng() % 300;
        while (text.size() < length) {
            if (rng() % 10 == 0) {   // a well-formed sequence now and then
                text += kDelimiter;
                for (int n = static_cast<int>(rng() % 3); n > 0; --n) text += colour_word(rng) + " ";
                if (rng() % 4) text += kDelimiter;
            } else if (rng() % 12 == 0) {
                // Any attribute, but a printable byte: the pairs may shift
                // and the byte then be shown as text.
                text += kEscape;
                text += static_cast<char>(0x20 + rng() % 0xE0);
            } else {
                text += text_byte(rng);
            }
        }

        // What the screen must show: each byte outside a sequence, in the
        // attribute the sequence before it set.
        std::string shown;
        std::vector<uint8_t> attrs;
        uint8_t attr = 0x07;
        for (size_t i = 0; i < text.size();) {
            if (text[i] == kDelimiter) {
                size_t close = text.find(kDelimiter, i + 1);
                std::string description = text.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
                if (i + 1 < text.size()) attr = od_colour_config(description.c_str());
                i = close == std::string::npos ? text.size() : close + 1;
            } else if (text[i] == kEscape) {
                if (i + 1 < text.size()) attr = static_cast<uint8_t>(text[i + 1]);
                i += 2;
            } else {
                shown += text[i];
                attrs.push_back(attr);
                ++i;
            }
        }

        screen_reset();
        od_control.od_cur_attrib = -1;
        od_printf("%s", text.c_str());
        // Nothing that is not the text reaches the screen, however a
        // sequence is garbled; the cell after the text stays blank.
        for (size_t k = 0; k <= shown.size(); ++k) {
            ScreenCell cell = screen_cell(static_cast<int>(k % SCREEN_COLS) + 1, static_cast<int>(k / SCREEN_COLS) + 1);
            uint8_t want_ch = k < shown.size() ? static_cast<uint8_t>(shown[k]) : ' ';
            if (cell.ch != want_ch || (k < shown.size() && cell.attr != attrs[k])) {
                ADD_FAILURE() << "seed " << seed << ", cell " << k << ": '" << cell.ch << "'/" << int(cell.attr)
                              << ", want '" << want_ch << "'/" << (k < shown.size() ? int(attrs[k]) : -1)
                              << "; text " << session_test::shown(text);
                return;
            }
        }
    }
}
