// Round trips through the readers and writers of the files the BBS reads
// back: the file as a BBS writes it, read, written back after a session
// that changed nothing, and compared line for line with what the BBS must
// get back; the caller read compared with the same file's plain reading.
// The cases are the ones that moved lines or changed them before: empty
// last lines, long kept lines (Linux paths), "COM1" without its colon and
// counters the BBS wrote as negative.
#include <gtest/gtest.h>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "dropfile_support.h"

using namespace dropfile_test;

namespace {

struct Format {
    const char *fixture;
    Reader reader;
    Writer writer;
};

const Format kDoorsys{"DOOR.SYS", read_doorsys, write_doorsys};
const Format kChain{"CHAIN.TXT", read_chain, write_chain};
const Format kSfdoors{"SFDOORS.DAT", read_sfdoors, write_sfdoors};

struct Trip {
    std::string name;
    const Format *format;
    std::vector<std::pair<int, std::string>> edits;      // line number, text; 0 appends a line
    std::vector<std::pair<int, std::string>> written;    // lines that differ from the plain rewrite
    std::vector<FieldCase> read;                         // fields that differ from the plain reading
    size_t lines_back = 0;                               // 0: as many as the plain rewrite
};

class RoundTrip : public DropfileTest {
protected:
    std::map<std::string, std::string> read_fields(const Format &f, const std::vector<std::string> &lines) {
        reset();
        EXPECT_TRUE(read_text(f.reader, join_crlf(lines)));
        return snapshot();
    }
    std::vector<std::string> write_back(const Format &f) {
        bool ok = false;
        std::string text = written_by(f.writer, &ok);
        EXPECT_TRUE(ok);
        expect_dos_text(text, "rewrite");
        return split_lines(text);
    }

    void run(const std::vector<Trip> &trips) {
        for (const Trip &t : trips) {
            SCOPED_TRACE(t.name);
            const std::vector<std::string> source = split_lines(fixture(t.format->fixture));
            auto plain_fields = read_fields(*t.format, source);
            std::vector<std::string> plain_written = write_back(*t.format);

            std::vector<std::string> lines = source;
            for (const auto &[n, text] : t.edits) {
                if (n == 0)
                    lines.push_back(text);
                else
                    lines[static_cast<size_t>(n) - 1] = text;
            }
            auto fields = read_fields(*t.format, lines);
            for (const FieldCase &f : t.read) plain_fields[f.field] = f.want;
            for (const auto &[name, value] : plain_fields) EXPECT_EQ(fields[name], value) << name;

            std::vector<std::string> want = plain_written;
            if (t.lines_back != 0) want.resize(t.lines_back);
            for (const auto &[n, text] : t.written) want[static_cast<size_t>(n) - 1] = text;
            std::vector<std::string> got = write_back(*t.format);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
        }
    }
};

// A Linux path of n characters, as BBSes write for their directories.
std::string path_of(size_t n) {
    std::string p = "/home/bbs/nodes/";
    while (p.size() < n) p += "deeper/";
    return p.substr(0, n);
}

}  // namespace

TEST_F(RoundTrip, EmptyLastLinesAreLines) {
    run({
        // Line 52 (messages left) empty: still the 52-line form, written
        // back with 52 lines and line 52 as empty as it came.
        {"DOOR.SYS with an empty line 52", &kDoorsys, {{52, ""}}, {{52, ""}}, {{"user_messages", "0"}}},
        {"DOOR.SYS with an empty line 50", &kDoorsys, {{50, ""}}, {{50, ""}}, {{"user_comment", ""}}},
        {"SFDOORS.DAT with an empty line 33", &kSfdoors, {{0, ""}}, {}, {}, 33},
        {"SFDOORS.DAT with an empty line 32", &kSfdoors, {{32, ""}}, {{32, ""}}, {{"user_location", ""}}},
    });
}

TEST_F(RoundTrip, LongKeptLinesGoBackWholeAndShiftNothing) {
    const int doorsys_kept[] = {2, 3, 6, 7, 8, 9, 22, 23, 24, 27, 31, 33, 34, 39, 40, 41, 42, 43, 46, 47, 51};
    const int chain_kept[] = {5, 7, 17, 18, 19, 22, 24, 25, 26, 27, 28, 29, 30};
    std::vector<Trip> trips;
    for (size_t length : {80u, 200u, 300u}) {
        for (int n : doorsys_kept)
            trips.push_back({"DOOR.SYS line " + std::to_string(n) + " of " + std::to_string(length), &kDoorsys,
                             {{n, path_of(length)}}, {{n, path_of(length)}}, {}});
        for (int n : chain_kept)
            trips.push_back({"CHAIN.TXT line " + std::to_string(n) + " of " + std::to_string(length), &kChain,
                             {{n, path_of(length)}}, {{n, path_of(length)}}, {}});
    }
    // Lines 33 and 34 of DOOR.SYS and 17 and 18 of CHAIN.TXT together, as a
    // Linux BBS writes its message and file directories.
    trips.push_back({"DOOR.SYS lines 33 and 34", &kDoorsys, {{33, path_of(90)}, {34, path_of(120)}},
                     {{33, path_of(90)}, {34, path_of(120)}}, {}});
    trips.push_back({"CHAIN.TXT lines 17 and 18", &kChain, {{17, path_of(90)}, {18, path_of(120)}},
                     {{17, path_of(90)}, {18, path_of(120)}}, {}});
    run(trips);
}

TEST_F(RoundTrip, LongFieldLinesTakeTheirWidthAndShiftNothing) {
    run({
        {"CHAIN.TXT handle of 300", &kChain, {{2, std::string(300, 'h')}}, {{2, "H" + std::string(32, 'h')}},
         {{"user_handle", "H" + std::string(32, 'h')}}},
        {"CHAIN.TXT name of 300", &kChain, {{3, std::string(300, 'n')}}, {{3, "N" + std::string(32, 'n')}},
         {{"user_name", "N" + std::string(32, 'n')}}},
        {"CHAIN.TXT call sign of 80", &kChain, {{4, std::string(80, 'c')}}, {{4, "C" + std::string(9, 'c')}},
         {{"user_callsign", "C" + std::string(9, 'c')}}},
        {"CHAIN.TXT password of 200", &kChain, {{23, std::string(200, 'p')}}, {{23, "P" + std::string(12, 'p')}},
         {{"user_password", "P" + std::string(12, 'p')}}},
        {"DOOR.SYS comment of 300", &kDoorsys, {{50, std::string(300, 'm')}}, {{50, std::string(79, 'm')}},
         {{"user_comment", std::string(79, 'm')}}},
        {"DOOR.SYS handle of 200", &kDoorsys, {{36, std::string(200, 'd')}}, {{36, std::string(35, 'D')}},
         {{"user_handle", "D" + std::string(34, 'd')}}},
    });
}

TEST_F(RoundTrip, TheFirstLineOfDoorsysWithOrWithoutItsColon) {
    run({
        {"COM1:", &kDoorsys, {{1, "COM1:"}}, {{1, "COM1:"}}, {{"port", "0"}}},
        {"COM1", &kDoorsys, {{1, "COM1"}}, {{1, "COM1"}}, {{"port", "0"}}},
        {"COM2", &kDoorsys, {{1, "COM2"}}, {{1, "COM2"}}, {}},
        {"COM12", &kDoorsys, {{1, "COM12"}}, {{1, "COM12"}}, {{"port", "11"}}},
        {"COM2 and more after it", &kDoorsys, {{1, "COM2 (38400)"}}, {{1, "COM2"}}, {}},
        {"com1 in lower case", &kDoorsys, {{1, "com1"}}, {{1, "COM1"}}, {{"port", "0"}}},
        {"COM0 without its colon is local", &kDoorsys, {{1, "COM0"}}, {{1, "COM0"}},
         {{"port", "-1"}, {"baud", "0"}}},
    });
}

TEST_F(RoundTrip, NegativeCountersGoBackAsWritten) {
    run({
        {"DOOR.SYS counters of -1", &kDoorsys,
         {{16, "-1"}, {26, "-1"}, {28, "-1"}, {29, "-1"}, {30, "-1"}, {48, "-1"}, {49, "-1"}, {52, "-1"}},
         {{16, "-1"}, {26, "-1"}, {28, "-1"}, {29, "-1"}, {30, "-1"}, {48, "-1"}, {49, "-1"}, {52, "-1"}},
         {{"user_numcalls", "4294967295"}, {"user_num", "65535"}, {"user_uploads", "4294967295"},
          {"user_downloads", "4294967295"}, {"user_todayk", "4294967295"}, {"user_upk", "4294967295"},
          {"user_downk", "4294967295"}, {"user_messages", "65535"}}},
        {"DOOR.SYS an unknown count left empty", &kDoorsys, {{16, ""}}, {{16, ""}}, {{"user_numcalls", "0"}}},
        {"DOOR.SYS screen length -1", &kDoorsys, {{21, "-1"}}, {{21, "-1"}}, {{"user_screen_length", "65535"}}},
        {"CHAIN.TXT user number -1", &kChain, {{1, "-1"}}, {{1, "-1"}}, {{"user_num", "65535"}}},
        {"CHAIN.TXT user number 40000", &kChain, {{1, "40000"}}, {{1, "40000"}}, {{"user_num", "40000"}}},
        {"CHAIN.TXT sysop flags -1", &kChain, {{12, "-1"}, {13, "-2"}}, {{12, "-1"}, {13, "-2"}}, {}},
        {"SFDOORS.DAT counters of -1", &kSfdoors, {{1, "-1"}, {12, "-1"}, {13, "-5"}, {28, "-1"}, {29, "-1"}, {30, "-1"}},
         {{1, "-1"}, {12, "-1"}, {13, "-5"}, {28, "-1"}, {29, "-1"}, {30, "-1"}},
         {{"user_num", "65535"}, {"user_uploads", "4294967295"}, {"user_downloads", "4294967291"},
          {"user_todayk", "4294967295"}, {"user_upk", "4294967295"}, {"user_downk", "4294967295"}}},
    });
}
