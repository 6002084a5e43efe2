// The helpers every drop-file reader leans on: paths, display names, the
// number conversion, and the DOS line reader and writer. A fault here shows
// up in every format at once, so the tables go for the corners.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "bbsfiles/dropfiles/lines.h"
#include "bbsfiles/paths.h"
#include "dropfile_support.h"

using namespace dropfile_test;

// An empty or null directory gives the bare name with no slash in front, so the file is looked for
// in the current directory. A directory that already ends in a slash gets no second one, which is
// why "/" and "x" make "/x".
TEST(Makepath, JoinsWithOneSlash) {
    struct Case {
        const char *dir;
        const char *name;
        const char *want;
    };
    const Case cases[] = {
        {"", "DOOR.SYS", "DOOR.SYS"},
        {nullptr, "DOOR.SYS", "DOOR.SYS"},
        {"/bbs/node2", "DOOR.SYS", "/bbs/node2/DOOR.SYS"},
        {"/bbs/node2/", "DOOR.SYS", "/bbs/node2/DOOR.SYS"},
        {"./", "EXITINFO.BBS", "./EXITINFO.BBS"},
        {"/", "x", "/x"},
    };
    for (const auto &c : cases) {
        const char *got = makepath(c.dir, c.name);
        ASSERT_NE(got, nullptr) << (c.dir ? c.dir : "(null)");
        EXPECT_STREQ(got, c.want);
    }
}

TEST(Makepath, NullWhenThePathWouldNotFit) {
    // Every directory the opening can hold (119 characters) takes a DOS name.
    std::string dir(119, 'd');
    // 119 for the directory, 1 for the slash and 12 for the name make the 132 checked below.
    const char *fits = makepath(dir.c_str(), "EXITINFO.BBS");
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(std::strlen(fits), 132u);
    std::string longer(121, 'd');      // 134 characters: no room for the terminator
    EXPECT_EQ(makepath(longer.c_str(), "EXITINFO.BBS"), nullptr);
    // With an empty directory no slash is added, so the 134 characters of the name alone meet the
    // same bound. The limit is on the whole result, not on the directory.
    EXPECT_EQ(makepath("", std::string(134, 'n').c_str()), nullptr);
    // A null name is refused, although a null directory is accepted and treated like an empty one.
    EXPECT_EQ(makepath("/bbs", nullptr), nullptr);
}

// The pointer returned by one call goes in as the directory of the next. The join must therefore
// come out right even if its input lies in the very storage it writes the result to.
TEST(Makepath, AcceptsItsOwnPreviousResult) {
    const char *first = makepath("/bbs", "node2");
    ASSERT_NE(first, nullptr);
    const char *second = makepath(first, "DOOR.SYS");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "/bbs/node2/DOOR.SYS");
}

TEST(Toname, DisplayForm) {
    struct Case {
        const char *in;
        const char *want;
    };
    // Only a blank starts a new word, so the B after the apostrophe is lowered. In the last case
    // the byte 0xC4 holds the first place of the word; it is left alone, and the M behind it is
    // lowered like any later letter.
    const Case cases[] = {
        {"JANE DOE\n", "Jane Doe"},
        {"jane doe", "Jane Doe"},
        {"", ""},
        {"\n", ""},
        {"mcDONALD", "Mcdonald"},
        {"o'BRIEN  jr", "O'brien  Jr"},   // every character after a blank
        {" lead", " Lead"},
        {"x\n\n", "X\n"},                 // one line feed only
        {"\xC4MILE", "\xC4mile"},         // bytes beyond ASCII stay as they are
    };
    for (const auto &c : cases) {
        // The conversion works in place, so each literal is first copied into a writable buffer.
        char buf[64];
        copy_field(buf, c.in);
        toname(buf);
        EXPECT_STREQ(buf, c.want) << "input \"" << c.in << "\"";
    }
}

TEST(DropfileNumber, DecimalWithBlanksAndSign) {
    struct Case {
        const char *in;
        long want;
    };
    // Conversion skips leading blanks and tabs, takes one sign directly followed by digits, and
    // stops at the first other character. That is how "1800.00" gives 1800, while "- 5" gives 0.
    // Too many digits clamp instead of wrapping; the negative clamp is the positive one negated,
    // one above the smallest 64-bit long. These two rows need a long of 64 bits.
    const Case cases[] = {
        {"45", 45},
        {"  45\n", 45},
        {"\t7", 7},
        {"-1", -1},
        {"+12", 12},
        {"1800.00", 1800},
        {"2400 BAUD,N,8,1", 2400},
        {"KB", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"12abc34", 12},
        {"99999999999999999999999999", 9223372036854775807L},
        {"-99999999999999999999999999", -9223372036854775807L},
    };
    for (const auto &c : cases) EXPECT_EQ(dropfile_number(c.in), c.want) << c.in;
    EXPECT_EQ(dropfile_number(nullptr), 0);
}

// Narrowing to a field wraps, unlike the clamping of the conversion itself: 70000 - 65536 = 4464,
// 40000 - 65536 = -25536, 257 - 256 = 1, and 4294967297 is 2^32 + 1.
TEST(DropfileNumber, KeptToTheFieldWidth) {
    EXPECT_EQ(dropfile::as_u16(dropfile_number("70000")), 4464);
    EXPECT_EQ(dropfile::as_s16(dropfile_number("40000")), -25536);
    EXPECT_EQ(dropfile::as_u8(dropfile_number("257")), 1);
    EXPECT_EQ(dropfile::as_u32(dropfile_number("4294967297")), 1u);
}

// Runs a LineReader over content given as a string. The reader leaves its findings in the
// fixture's `file`, which is what lets the tests look at kept lines, or hand them to a DosWriter,
// after the reader is gone.
class LineReaderTest : public DropfileTest {
protected:
    char buf_[dropfile::LINE_ROOM];
    // Every line the reader gives for content, read with room.
    std::vector<std::string> lines(const std::string &content, size_t room = dropfile::LINE_ROOM) {
        std::vector<std::string> out;
        read_raw([&](FILE *f) {
            dropfile::LineReader in(f, file);
            // The buffer is exactly as large as the room announced, so a write beyond it would
            // leave the allocation and can be caught by a sanitizer.
            std::vector<char> buf(room);
            while (in.read(buf.data(), room)) out.emplace_back(buf.data());
            return true;
        }, content);
        return out;
    }
};

TEST_F(LineReaderTest, LineEndsReadAsOneLineFeed) {
    struct Case {
        const char *name;
        std::string content;
        std::vector<std::string> want;
    };
    // A CR counts as part of a line end only before an LF or as the last byte of the file;
    // elsewhere it is text. The NUL case passes its length because a plain literal would stop at
    // the NUL, and the Ctrl-Z literal is split because the hex escape would otherwise swallow the
    // "c".
    const Case cases[] = {
        {"crlf", "a\r\nb\r\n", {"a\n", "b\n"}},
        {"lf", "a\nb\n", {"a\n", "b\n"}},
        {"mixed", "a\r\nb\nc\r\n", {"a\n", "b\n", "c\n"}},
        {"no final end", "a\r\nb", {"a\n", "b\n"}},
        {"empty lines", "\r\n\n\r\n", {"\n", "\n", "\n"}},
        {"bare cr stays", "a\rb\r\n", {"a\rb\n"}},
        {"cut between CR and LF", "a\r", {"a\n"}},
        {"ctrl-z ends the file", "a\r\nb\r\n\x1A" "c\r\n", {"a\n", "b\n"}},
        {"nul bytes dropped", std::string("a\0b\r\n", 5), {"ab\n"}},
        {"empty file", "", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(lines(c.content), c.want) << c.name;
}

TEST_F(LineReaderTest, ALongLineIsReadToItsOwnEnd) {
    // Room 5: three characters and the line end; the rest of the line is
    // dropped, and the next line is the file's next line.
    EXPECT_EQ(lines("abcdefghij\r\nnx\r\n", 5), (std::vector<std::string>{"abc\n", "nx\n"}));
    // One character too many: the "d" is dropped and must not turn up as a line of its own.
    EXPECT_EQ(lines("abcd\r\n", 5), (std::vector<std::string>{"abc\n"}));
    // Exactly full: three characters, the line feed and the terminator fill the five bytes, and
    // nothing is lost.
    EXPECT_EQ(lines("abc\r\n", 5), (std::vector<std::string>{"abc\n"}));
    // The default room follows the same sum: 253 characters survive, with two bytes of LINE_ROOM
    // going to the line feed and the terminator. The last line shows that reading goes on at the
    // right place after both cuts.
    auto read = lines(long_line('x', 300) + "\r\n" + long_line('y', 1000) + "\nz");
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0], long_line('x', 253) + "\n");
    EXPECT_EQ(read[1], long_line('y', 253) + "\n");
    EXPECT_EQ(read[2], "z\n");
}

TEST_F(LineReaderTest, EmptyLinesAreLines) {
    // A line is missing only when the file ends before it; the end of the
    // last line is no extra empty line.
    struct Case {
        const char *name;
        std::string content;
        std::vector<std::string> want;
    };
    // NUL bytes are dropped before lines are counted, so padding after the last line end makes no
    // further line. Its length is given explicitly so that the two NULs are really in the content.
    const Case cases[] = {
        {"nothing left", "a\r\n", {"a\n"}},
        {"one empty line", "a\r\n\r\n", {"a\n", "\n"}},
        {"several empty lines", "a\r\n\r\n\n\r\n", {"a\n", "\n", "\n", "\n"}},
        {"an empty line, then text", "a\r\n\r\nb\r\n", {"a\n", "\n", "b\n"}},
        {"a last line without its end", "a\r\nb", {"a\n", "b\n"}},
        {"blanks are text", "a\r\n  \r\n", {"a\n", "  \n"}},
        {"NUL bytes after the end", std::string("a\r\n\0\0", 5), {"a\n"}},
    };
    for (const auto &c : cases) EXPECT_EQ(lines(c.content), c.want) << c.name;
}

TEST_F(LineReaderTest, KeptLinesAreHeldWholeAndMirroredInTheRecord) {
    std::string content = "one\r\n" + long_line('k', 100) + "\r\ntwo\n";
    read_raw([&](FILE *f) {
        dropfile::LineReader in(f, file);
        EXPECT_TRUE(in.keep());
        EXPECT_EQ(in.last_kept(), "one");
        EXPECT_TRUE(in.keep());
        EXPECT_EQ(in.last_kept(), long_line('k', 100));
        EXPECT_TRUE(in.keep());
        EXPECT_FALSE(in.keep());    // end of file
        // Counted from 1: three lines were there, so the fourth is the one found missing.
        EXPECT_EQ(file.missing_line, 4);
        return true;
    }, content);
    ASSERT_EQ(file.kept.size(), 3u);
    EXPECT_EQ(file.kept[1], long_line('k', 100));
    // Read into the record, the record's slots hold each kept line's first
    // 78 characters and its end (CHAIN.TXT keeps lines 5 and 7).
    std::vector<std::string> chain = split_lines(fixture("CHAIN.TXT"));
    chain[4] = long_line('k', 100);
    chain[6] = "two";
    ASSERT_TRUE(read_text(read_chain, join_crlf(chain)));
    EXPECT_EQ(std::string(opening_state().storestr[0]), long_line('k', 78) + "\n");
    EXPECT_STREQ(opening_state().storestr[1], "two\n");
    // The slot above lost 22 of the 100 characters. The whole line survives only in the opened
    // drop file's own list, so a write-back that must not shorten it has to draw on that list.
    EXPECT_EQ(opened_dropfile().kept[0], long_line('k', 100));
}

TEST_F(LineReaderTest, KeptLinesGoBackWhole) {
    // The lengths sit on both sides of the 78 characters a record slot holds, and beyond
    // LINE_ROOM. An empty line and a CR inside a line must come back unchanged too.
    const std::vector<std::string> kept = {long_line('a', 78), long_line('b', 79), long_line('c', 300),
                                           "", "bare\rcr", long_line('d', 5000)};
    read_raw([&](FILE *f) {
        dropfile::LineReader in(f, file);
        for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(in.keep()) << i;
        return true;
    }, join_crlf(kept));
    dropfile::DosWriter out(file);
    // Each call writes the next kept line in the order of reading, so the calls here must match
    // the keep() calls one for one.
    for (size_t i = 0; i < kept.size(); ++i) out.kept();
    EXPECT_EQ(out.text(), join_crlf(kept));
}

TEST_F(LineReaderTest, NumbersGoBackAsWrittenWhenNoFormatCanGiveThem) {
    struct Case {
        const char *line;
        long value;
        const char *written;
    };
    // Lines with a negative value or without digits go back character for character, blanks
    // included. Those with a positive number are written as plain decimal, so "+7" and "007" both
    // become "7" and the text after 42 is lost.
    const Case cases[] = {
        {"-1", -1, "-1"},           {"  -5", -5, "  -5"},   {"", 0, ""},
        {"N/A", 0, "N/A"},          {"-", 0, "-"},          {"12", 12, "12"},
        {"+7", 7, "7"},             {"007", 7, "7"},        {"70000", 70000, "70000"},
        {" 42 calls", 42, "42"},
    };
    for (const auto &c : cases) {
        long got = 0;
        read_raw([&](FILE *f) {
            dropfile::LineReader in(f, file);
            char buf[dropfile::LINE_ROOM];
            EXPECT_TRUE(in.read(buf));
            // Converts the line just read and files it under key 7. The writer must ask with the
            // same key to get the original text back.
            got = in.number(7);
            return true;
        }, std::string(c.line) + "\r\n");
        EXPECT_EQ(got, c.value) << c.line;
        dropfile::DosWriter out(file);
        out.number(7, got);
        // Nothing is remembered under key 8, so the value is simply printed.
        out.number(8, 99);   // a key the reader never used
        EXPECT_EQ(out.text(), std::string(c.written) + "\r\n99\r\n") << c.line;
    }
}

TEST_F(LineReaderTest, KeepWithoutCommaSkipsWholeLines) {
    // The comma of the second line stands after 120 characters, beyond what a record slot holds.
    // The search must cover that far, or the line would be taken for one without a comma.
    std::string content = "1,2,3,4\r\n" + long_line('x', 120) + ",9\r\n5\r\nafter\r\n";
    read_raw([&](FILE *f) {
        dropfile::LineReader in(f, file);
        EXPECT_TRUE(in.keep_without_comma());
        char buf[dropfile::LINE_ROOM];
        EXPECT_TRUE(in.read(buf));
        EXPECT_STREQ(buf, "after\n");
        return true;
    }, content);
    ASSERT_EQ(file.kept.size(), 1u);
    // The skipped lines leave no entry, so a writer going through the kept lines meets "5" first.
    EXPECT_EQ(file.kept[0], "5");
    // Only comma lines to the end: the line is missing.
    reset();
    read_raw([&](FILE *f) {
        dropfile::LineReader in(f, file);
        EXPECT_FALSE(in.keep_without_comma());
        return true;
    }, "1,2\r\n3,4\r\n");
}

TEST_F(LineReaderTest, ANewFileForgetsTheLinesKeptFromTheLastOne) {
    read_raw([&](FILE *f) {
        dropfile::LineReader in(f, file);
        EXPECT_TRUE(in.keep());
        EXPECT_TRUE(in.read(buf_));
        in.number(3);
        return true;
    }, "a\r\n-1\r\n");
    // Makes sure there is something to forget; without an entry here the emptiness checked at the
    // end would prove nothing.
    ASSERT_EQ(file.as_written.count(3), 1u);
    read_raw([&](FILE *f) {
        dropfile::LineReader in(f, file);
        EXPECT_FALSE(in.keep());
        EXPECT_EQ(in.last_kept(), "");
        return true;
    }, "");
    EXPECT_TRUE(file.kept.empty());
    EXPECT_TRUE(file.as_written.empty());
    // The count starts afresh as well: in an empty file the missing line is the first.
    EXPECT_EQ(file.missing_line, 1);
}

TEST_F(LineReaderTest, StopsReadingAtTheSizeBound) {
    // A path that names something endless must not be read forever.
    FILE *zero = std::fopen("/dev/zero", "rb");
    ASSERT_NE(zero, nullptr);
    dropfile::LineReader in(zero, file);
    char buf[dropfile::LINE_ROOM];
    // NUL bytes are dropped and no line end ever comes, so only the bound on the size can end this
    // call.
    EXPECT_FALSE(in.read(buf));   // only NUL bytes: nothing to read
    std::fclose(zero);
}

// The writer ends every line as the file's first line ended: CR LF, or LF
// alone for a BBS that writes them so.
TEST_F(DropfileTest, WriterEndsLinesAsTheFileDid) {
    struct Case {
        const char *name;
        std::string content, want;
    } cases[] = {
        {"CR LF", "kept\r\nno end", "42\r\nkept\r\ntwo\r\nlines\r\nno end\r\nno end either"},
        {"LF", "kept\nno end", "42\nkept\ntwo\nlines\nno end\nno end either"},
        {"LF first, then CR LF", "kept\nno end\r\n", "42\nkept\ntwo\nlines\nno end\nno end either"},
        {"CR LF first, then LF", "kept\r\nno end\n", "42\r\nkept\r\ntwo\r\nlines\r\nno end\r\nno end either"},
        {"one line without an end", "kept", "42\r\nkept\r\ntwo\r\nlines\r\nno end either"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the line-end form and the kept lines of the previous case.
        file = DropFile{};
        read_raw([&](FILE *f) {
            dropfile::LineReader in(f, file);
            EXPECT_TRUE(in.keep());
            // Not checked, because the last case has only one line. The second kept() below then
            // adds nothing, not even an empty line.
            in.keep();
            return true;
        }, c.content);
        dropfile::DosWriter out(file);
        out.line("%d\n", 42);
        out.kept();
        // A line feed inside an argument is turned into the file's line end just like one in the
        // format.
        out.line("%s\n", "two\nlines");
        out.kept();
        // Without a line feed in the format the text stays open at its end; save() supplies the
        // missing line end, as the comparison below shows.
        out.line("no end either");
        EXPECT_EQ(out.text(), c.want);
        TempDir dir;
        EXPECT_TRUE(out.save(dir.file("out").c_str()));
        // The last line gets its line end.
        EXPECT_EQ(dir.read("out"), out.text() + (file.lf_ends ? "\n" : "\r\n"));
        EXPECT_FALSE(out.save("/nonexistent-dir/out"));
        EXPECT_FALSE(out.save(nullptr));
    }
}

TEST_F(DropfileTest, WriterReplacesWhatTheFileHeld) {
    TempDir dir;
    dir.write("f", std::string(500, 'z'));
    dropfile::DosWriter out(file);
    out.line("x\n");
    ASSERT_TRUE(out.save(dir.file("f").c_str()));
    // Three bytes remain of 500, so saving must truncate the old file. No file was read here, and
    // the line end is then CR LF.
    EXPECT_EQ(dir.read("f"), "x\r\n");
}

// The writer puts its plain formats (%s, %d, %u, %ld, %lu) together
// itself: each line must read as vsnprintf into the writer's 512 bytes
// would make it, every '\n' then a line end, for every corner of each.
TEST_F(DropfileTest, WriterFormatsAsPrintfWould) {
    // Expects CR LF throughout, as `file` has not been filled from any LF file in this test.
    auto with_line_ends = [](const char *text) {
        std::string out;
        for (const char *p = text; *p; ++p) out += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
        return out;
    };
// The arguments are evaluated twice, once for snprintf and once for the writer, so they must have
// no side effects. A fresh writer each time keeps its text to this one line, and the stringised
// arguments name the failing case.
#define SAME_AS_PRINTF(...)                                                           \
    do {                                                                              \
        char printed[512];                                                            \
        std::snprintf(printed, sizeof printed, __VA_ARGS__);                          \
        dropfile::DosWriter out(file);                                                \
        out.line(__VA_ARGS__);                                                        \
        EXPECT_EQ(out.text(), with_line_ends(printed)) << #__VA_ARGS__;               \
    } while (0)
    SAME_AS_PRINTF("N\n");
    SAME_AS_PRINTF("%d\n", 0);
    SAME_AS_PRINTF("%d\n", -1);
    // The smallest values cannot be negated within their own type, so a conversion that flips the
    // sign first would overflow here and at LONG_MIN.
    SAME_AS_PRINTF("%d\n", INT_MIN);
    SAME_AS_PRINTF("%d\n", INT_MAX);
    SAME_AS_PRINTF("%u\n", 0u);
    SAME_AS_PRINTF("%u\n", UINT_MAX);
    SAME_AS_PRINTF("%ld\n", LONG_MIN);
    SAME_AS_PRINTF("%ld\n", LONG_MAX);
    SAME_AS_PRINTF("%ld\n", -86400L);
    SAME_AS_PRINTF("%lu\n", ULONG_MAX);
    SAME_AS_PRINTF("%lu\n", 38400UL);
    SAME_AS_PRINTF("COM%d%s\n", 3, ":");
    SAME_AS_PRINTF("%s\n", "");
    SAME_AS_PRINTF("%s\n", "two\nlines");
    SAME_AS_PRINTF("%s,%s\n", "a", "b");
    SAME_AS_PRINTF("%s", "no line end");
    SAME_AS_PRINTF("%11.2f\n", 2700.0);   // not a plain format: vsnprintf's own
    SAME_AS_PRINTF("100%%\n");
    // A piece longer than the writer's room is cut where vsnprintf cuts it.
    const std::string wide(600, 'w');
    // 511 characters fit beside the terminator, so the line feed at the end is cut off too and no
    // line end is written.
    SAME_AS_PRINTF("%s\n", wide.c_str());
    // Cut inside the number: 505 + 6 = 511, which leaves "-12345".
    SAME_AS_PRINTF("%s%d\n", std::string(505, 'x').c_str(), -1234567);
    // 509 letters, the line feed and the "a" of "after" make 511. The line feed becomes CR LF only
    // after the cut, so the text ends up 512 characters long.
    SAME_AS_PRINTF("%s\n%s\n", std::string(509, 'y').c_str(), "after");
#undef SAME_AS_PRINTF
}

// Both takers copy at most n characters and stop at a line feed; take_name also puts the result
// into display form. Stopping matters for short values: "3/4/94" is 6 characters, so a plain copy
// of 8 would carry the line end into the field.
TEST(FieldTakers, CutStripAndCapitalise) {
    struct Case {
        const char *line;
        size_t n;
        const char *text;   // take_text
        const char *name;   // take_name
    };
    const Case cases[] = {
        {"03/14/94\n", 8, "03/14/94", "03/14/94"},
        {"3/4/94\n", 8, "3/4/94", "3/4/94"},           // no line end carried in
        {"20:30\n", 5, "20:30", "20:30"},
        {"8:30\n", 5, "8:30", "8:30"},
        {"\n", 5, "", ""},
        {"JANE DOE AND MORE\n", 8, "JANE DOE", "Jane Doe"},
        {"springfield\n", 25, "springfield", "Springfield"},
        {"", 8, "", ""},
    };
    for (const auto &c : cases) {
        char text[32];
        char name[32];
        dropfile::take_text(text, c.line, c.n);
        dropfile::take_name(name, c.line, c.n);
        EXPECT_STREQ(text, c.text) << c.line;
        EXPECT_STREQ(name, c.name) << c.line;
    }
    // The field's own width wins over N.
    char small[4];
    // The width comes from the array itself: 4 bytes hold 3 characters and the terminator,
    // although 8 were asked for.
    dropfile::take_text(small, "abcdefgh\n", 8);
    EXPECT_STREQ(small, "abc");
    dropfile::take_name(small, "abcdefgh\n", 8);
    EXPECT_STREQ(small, "Abc");
}

TEST(FieldTakers, CharactersAndTests) {
    EXPECT_EQ(dropfile::char_at("COM2", 3), '2');
    // Index 3 lies beyond the terminator at index 2, so the length has to be respected before the
    // character is fetched.
    EXPECT_EQ(dropfile::char_at("CO", 3), 0);      // never past the terminator
    EXPECT_EQ(dropfile::char_at(nullptr, 0), 0);
    struct Case {
        const char *line;
        uint8_t want;
    };
    // Only the first character counts, in either case. A leading blank is not skipped, so " TRUE"
    // is 0, and "yes" is no substitute for a T.
    const Case cases[] = {{"TRUE\n", 1}, {"true", 1}, {"T", 1}, {"FALSE\n", 0},
                          {" TRUE", 0}, {"", 0}, {"\n", 0}, {"yes", 0}};
    for (const auto &c : cases) EXPECT_EQ(dropfile::t_test(c.line), c.want) << c.line;
}
