// Key decoding: what terminals send for each key, and the PC key code the
// sysop's bindings compare with.
#include "platform/console_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the decode table: the bytes of a whole input and the complete list of keys it must
// give, in order.
struct KeyCase {
    const char *name;
    std::string bytes;
    std::vector<uint16_t> keys;
    // Last and defaulted, so that only the rows with the meta bit and no UTF-8 have to spell it
    // out.
    bool utf8 = true;
};

// A key with a character has it in the low byte; the others have the scan code in the high byte
// and 0 below, so Alt+H is 0x2300. Literals such as "\x1b" "d" are split because a hex escape
// takes every hex digit that follows: "\x1bd" would be one escape, while "\x1bh" needs no split.
// The NUL row builds its string by length, since a plain literal would end at the NUL and be
// empty. For the meta rows, clear bit 7: 0xE8 becomes 'h' and gives Alt+H, but 0x9B becomes 0x1B,
// no letter, and stays as it is.
const std::vector<KeyCase> key_cases = {
    {"ordinary characters with scan code 0", "aZ9 ~", {'a', 'Z', '9', ' ', '~'}},
    {"control characters as themselves", "\x01\x03\x09", {0x01, 0x03, 0x09}},
    {"Enter", "\r", {13}},
    {"backspace as BS", "\x08", {8}},
    {"backspace as DEL is BS", "\x7f", {8}},
    {"NUL", std::string(1, '\0'), {0}},
    {"Esc alone", "\x1b", {0x001B}},
    {"Esc Esc", "\x1b\x1b", {0x001B, 0x001B}},
    {"Esc then a blank", "\x1b ", {0x001B, ' '}},
    {"Alt+H as Esc h", "\x1bh", {0x2300}},
    {"Alt+H as Esc H", "\x1bH", {0x2300}},
    {"Alt+D", "\x1b" "d", {0x2000}},
    {"Alt+J", "\x1bj", {0x2400}},
    {"Alt+C", "\x1b" "c", {0x2E00}},
    {"Alt+N", "\x1bn", {0x3100}},
    {"Alt+L", "\x1bl", {0x2600}},
    {"Alt+K", "\x1bk", {0x2500}},
    {"Alt+Q W E R T Y", "\x1bq\x1bw\x1b" "e\x1br\x1bt\x1by", {0x1000, 0x1100, 0x1200, 0x1300, 0x1400, 0x1500}},
    {"Alt+U I O P", "\x1bu\x1bi\x1bo\x1bp", {0x1600, 0x1700, 0x1800, 0x1900}},
    {"Alt+A S F G", "\x1b" "a\x1bs\x1b" "f\x1bg", {0x1E00, 0x1F00, 0x2100, 0x2200}},
    {"Alt+Z X V B M", "\x1bz\x1bx\x1bv\x1b" "b\x1bm", {0x2C00, 0x2D00, 0x2F00, 0x3000, 0x3200}},
    {"Alt+1 9 0", "\x1b" "1\x1b" "9\x1b" "0", {0x7800, 0x8000, 0x8100}},
    {"Alt+O when nothing follows", "\x1bO", {0x1800}},
    {"Alt+H with the meta bit", "\xe8", {0x2300}, false},
    {"Alt+C with the meta bit", "\xe3", {0x2E00}, false},
    {"meta bit on a byte that is no UTF-8", "\x9b", {0x9B}},
    {"meta bit on a byte that begins no complete UTF-8", "\xe8", {0x2300}},
    {"meta bit before a byte that is no continuation", "\xe8x", {0x2300, 'x'}},
    {"UTF-8 character in code page 437", "\xc3\xa9", {0x82}},            // é
    {"UTF-8 box drawing in code page 437", "\xe2\x94\x80", {0xC4}},       // ─
    {"UTF-8 character the PC lacks is dropped", "\xe2\x82\xac" "a", {'a'}},  // €
    {"invalid UTF-8 continuation is meta", "\xc3(", {0x2E00, '('}},
    {"Up (CSI)", "\x1b[A", {0x4800}},
    {"Down (CSI)", "\x1b[B", {0x5000}},
    {"Right (CSI)", "\x1b[C", {0x4D00}},
    {"Left (CSI)", "\x1b[D", {0x4B00}},
    {"Up (SS3, application mode)", "\x1bOA", {0x4800}},
    {"Down Left Right (SS3)", "\x1bOB\x1bOD\x1bOC", {0x5000, 0x4B00, 0x4D00}},
    {"Up with Ctrl", "\x1b[1;5A", {0x4800}},
    {"F1..F4 xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"F1..F4 CSI", "\x1b[P\x1b[Q\x1b[R\x1b[S", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"F1..F5 VT220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
    {"F6..F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
    {"F11 F12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}},
    {"F1..F5 Linux console", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
    {"Shift+F1", "\x1b[1;2P", {0x3B00}},
    {"Ctrl+F10", "\x1b[21;5~", {0x4400}},
    {"Home End", "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~", {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"Insert Delete PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
    {"Shift+Tab", "\x1b[Z", {0x0F00}},
    {"keypad in application mode", "\x1bOp\x1bOy\x1bOM", {'0', '9', 13}},
    {"unknown sequence is swallowed", "a\x1b[99~b", {'a', 'b'}},
    {"mouse report is swallowed", "\x1b[<0;10;5Mq", {'q'}},
    {"keys run together", "x\x1b[A\x1bhy", {'x', 0x4800, 0x2300, 'y'}},
    {"a broken sequence gives its bytes back", "\x1b[1\x01", {0x001B, '[', '1', 0x01}},
    {"Esc [ cut off at the end", "\x1b[", {0x001B, '['}},
};

// Here the input is all there is, so a sequence cut off at its end must come out as keys.
// CutOffSequencesWaitForTheRest expects the same bytes to be held back.
TEST(ConsoleKeys, DecodeTable) {
    for (const auto &tc : key_cases) {
        // The loop goes on after a mismatch, so the row's name is what tells the failures apart.
        EXPECT_EQ(console_decode(tc.bytes, tc.utf8), tc.keys) << tc.name;
    }
}

// Works out each Alt code from the letter's place in its row, as a check on the codes written by
// hand in the table.
TEST(ConsoleKeys, AltLettersCoverTheAlphabet) {
    // The PC keyboard's rows: each letter's scan code in order.
    const std::string rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    // The scan code of the first letter of each row; the rest count up from it without a gap.
    const int firsts[] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; ++r)
        for (size_t i = 0; i < rows[r].size(); ++i) {
            char c = rows[r][i];
            // For 'h', at index 5 of the second row: 0x1E + 5 = 0x23, shifted to 0x2300.
            uint16_t want = static_cast<uint16_t>((firsts[r] + static_cast<int>(i)) << 8);
            EXPECT_EQ(pckey_alt(c), want) << c;
            // Shift makes no difference to an Alt key: the upper case letter must give the same
            // code.
            EXPECT_EQ(pckey_alt(static_cast<char>(c - 'a' + 'A')), want) << c;
            // Appending the letter at run time avoids the hex escape trouble of the literals
            // above.
            EXPECT_EQ(console_decode(std::string("\x1b") + c), std::vector<uint16_t>{want}) << c;
        }
    // A character outside the alphabet has no Alt code here, and 0 says so.
    EXPECT_EQ(pckey_alt('-'), 0);
}

// Input can be cut anywhere, so the decoder must report how much it used and leave an unfinished
// tail to be offered again.
TEST(ConsoleKeys, CutOffSequencesWaitForTheRest) {
    struct Case {
        std::string bytes;
        size_t used;                 // bytes decoded now
        std::vector<uint16_t> keys;  // keys decoded now
    };
    // In the row with two sequences, x takes 1 byte, Up 3 and y 1, so 5 are used and the three
    // bytes of the unfinished sequence stay.
    const std::vector<Case> cases = {
        {"\x1b", 0, {}},
        {"a\x1b", 1, {'a'}},
        {"\x1b[", 0, {}},
        {"\x1b[1", 0, {}},
        {"\x1b[1;", 0, {}},
        {"\x1b[[", 0, {}},
        {"\x1bO", 0, {}},
        {"\xc3", 0, {}},
        {"\xe2\x94", 0, {}},
        {"x\x1b[Ay\x1b[2", 5, {'x', 0x4800, 'y'}},
        {"\x1b[A", 3, {0x4800}},
        {"\x1bh", 2, {0x2300}},
    };
    for (const auto &c : cases) {
        uint16_t keys[16];
        // A value no row expects, so a decoder that leaves count unset when it finds no key is
        // noticed.
        size_t count = 99;
        // Sixteen slots are more than any row needs, so only an unfinished sequence can stop the
        // decoding early.
        size_t used = console_decode_keys(c.bytes, true, true, keys, 16, &count);
        EXPECT_EQ(used, c.used) << testing::PrintToString(c.bytes);
        EXPECT_EQ(std::vector<uint16_t>(keys, keys + count), c.keys) << testing::PrintToString(c.bytes);
    }
}

// A full buffer must stop decoding between keys, never inside one, or the next call would start in
// the middle of a sequence.
TEST(ConsoleKeys, StopsWhenTheKeyBufferIsFull) {
    uint16_t keys[2];
    size_t count = 0;
    size_t used = console_decode_keys("ab\x1b[Acd", true, false, keys, 2, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(used, 2u);
    // The caller offers what was left over: Up takes 3 bytes and c takes 1, which fills both slots
    // at 4 used and leaves d.
    used = console_decode_keys("\x1b[Acd", true, false, keys, 2, &count);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(keys[0], 0x4800);
    EXPECT_EQ(keys[1], 'c');
}

}  // namespace
