// What the drop-file tests share: a clean session record with kept-line
// buffers, fixtures split into lines and rebuilt with other line ends, and a
// snapshot of the session record as name -> text, so that every test can
// state its expectations as a table of fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "session/control.h"
#include "support/pty_session.h"

namespace dropfile_test {

inline std::string fixture_path(const std::string &name) {
    return std::string(LQUIP_FIXTURES) + "/dropfiles/" + name;
}

inline std::string fixture(const std::string &name) {
    std::string text = read_file(fixture_path(name));
    EXPECT_FALSE(text.empty()) << "missing fixture " << name;
    return text;
}

// The lines of a CR LF text, without their line ends.
inline std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

inline std::string join_crlf(const std::vector<std::string> &lines) {
    std::string out;
    for (const auto &l : lines) out += l + "\r\n";
    return out;
}

// The same lines as BBS software on Linux writes them.
enum class LineEnds { CrLf, Lf, Mixed, CrLfTrailingEmpty, LfTrailingEmpty, NoFinalEnd };

inline const char *line_ends_name(LineEnds e) {
    switch (e) {
    case LineEnds::CrLf: return "CrLf";
    case LineEnds::Lf: return "Lf";
    case LineEnds::Mixed: return "Mixed";
    case LineEnds::CrLfTrailingEmpty: return "CrLfTrailingEmpty";
    case LineEnds::LfTrailingEmpty: return "LfTrailingEmpty";
    case LineEnds::NoFinalEnd: return "NoFinalEnd";
    }
    return "?";
}

inline const std::vector<LineEnds> &all_line_ends() {
    static const std::vector<LineEnds> all = {LineEnds::CrLf, LineEnds::Lf, LineEnds::Mixed,
                                              LineEnds::CrLfTrailingEmpty,
                                              LineEnds::LfTrailingEmpty, LineEnds::NoFinalEnd};
    return all;
}

inline std::string join(const std::vector<std::string> &lines, LineEnds e) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        bool last = i + 1 == lines.size();
        out += lines[i];
        switch (e) {
        case LineEnds::CrLf:
        case LineEnds::CrLfTrailingEmpty: out += "\r\n"; break;
        case LineEnds::Lf:
        case LineEnds::LfTrailingEmpty: out += "\n"; break;
        case LineEnds::Mixed: out += (i % 3 == 1) ? "\n" : "\r\n"; break;
        case LineEnds::NoFinalEnd:
            if (!last) out += "\r\n";
            break;
        }
    }
    if (e == LineEnds::CrLfTrailingEmpty) out += "\r\n";
    if (e == LineEnds::LfTrailingEmpty) out += "\n";
    return out;
}

// Runs a reader over content as the opening does: a real file, opened for
// reading, closed afterwards.
template <typename Reader>
bool read_text(Reader reader, const std::string &content) {
    TempDir dir;
    dir.write("dropfile", content);
    FILE *f = std::fopen(dir.file("dropfile").c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return false;
    bool ok = reader(f);
    std::fclose(f);
    return ok;
}

// The session record as a table of texts, named as the fields are.
inline std::map<std::string, std::string> snapshot() {
    const OD_CONTROL &c = od_control;
    std::map<std::string, std::string> s;
    auto text = [&](const char *name, const char *field, size_t size) {
        // A field without a terminator inside it would be an overrun.
        EXPECT_NE(std::memchr(field, '\0', size), nullptr) << name << " is not terminated";
        s[name] = std::string(field, strnlen(field, size));
    };
#define TEXT(f) text(#f, c.f, sizeof c.f)
#define NUM(f) s[#f] = std::to_string(static_cast<long long>(c.f))
    TEXT(system_name); TEXT(sysop_name); TEXT(user_name); TEXT(user_handle);
    TEXT(user_location); TEXT(user_callsign); TEXT(user_lastdate); TEXT(user_password);
    TEXT(user_logintime); TEXT(user_homephone); TEXT(user_dataphone); TEXT(user_subdate);
    TEXT(user_birthday); TEXT(event_starttime); TEXT(user_lasttime); TEXT(user_comment);
    NUM(od_node); NUM(od_info_type); NUM(baud); NUM(port); NUM(user_security);
    NUM(user_timelimit); NUM(user_time_used); NUM(user_ansi); NUM(user_avatar);
    NUM(user_rip); NUM(user_attribute); NUM(user_attrib2); NUM(user_screen_length);
    NUM(user_screenwidth); NUM(user_wantchat); NUM(sysop_next); NUM(user_num);
    NUM(user_uploads); NUM(user_downloads); NUM(user_error_free); NUM(user_msg_area);
    NUM(user_file_area); NUM(user_todayk); NUM(user_upk); NUM(user_downk);
    NUM(user_numcalls); NUM(user_messages); NUM(od_extended_info); NUM(od_ra_info);
#undef TEXT
#undef NUM
    s["user_sex"] = c.user_sex ? std::string(1, c.user_sex) : std::string("(none)");
    return s;
}

struct FieldCase {
    const char *field;
    std::string want;
};

inline void expect_fields(const std::vector<FieldCase> &table, const std::string &context) {
    auto s = snapshot();
    for (const auto &f : table) {
        ASSERT_TRUE(s.count(f.field)) << "no field " << f.field;
        EXPECT_EQ(s[f.field], f.want) << f.field << " (" << context << ")";
    }
}

// Every test starts from the record as the program starts it, with the kept
// lines allocated the way the opening allocates them.
class DropfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        od_control = OD_CONTROL{};
        opening_state().storestr = new char[25][81];
        std::memset(opening_state().storestr, 0, 25 * 81);
    }
    void TearDown() override {
        delete[] opening_state().storestr;
        opening_state().storestr = nullptr;
        od_control = OD_CONTROL{};
    }
    // Resets everything a reader fills, for reading another variant.
    void reset() {
        od_control = OD_CONTROL{};
        std::memset(opening_state().storestr, 0, 25 * 81);
    }
};

// Writes with writer into a fresh file and returns what it holds.
template <typename Writer>
std::string written_by(Writer writer, bool *ok = nullptr) {
    TempDir dir;
    std::string path = dir.file("out");
    bool result = writer(path.c_str());
    if (ok) *ok = result;
    return dir.read("out");
}

inline std::string long_line(char c, size_t n) { return std::string(n, c); }

// A consistent DOS text file: every line ends in CR LF, the last one too,
// and no line end was doubled into a stray CR.
// A bare CR inside a line is the BBS's own content and may be allowed.
inline void expect_dos_text(const std::string &text, const std::string &context,
                            bool allow_bare_cr = false) {
    ASSERT_GE(text.size(), 2u) << context;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << context;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << context << ": bare LF at " << i;
        }
        if (text[i] == '\r' && !allow_bare_cr) {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << context << ": bare CR at " << i;
        }
    }
}

using Reader = bool (*)(FILE *);
using Writer = bool (*)(const char *);

// One kind of drop file under test: its fixture as lines, read and written
// back through the kind's own reader and writer (none for a kind the door
// only reads).
class DropfileKindTest : public DropfileTest {
protected:
    DropfileKindTest(const char *fixture_name, Reader reader, Writer writer = nullptr)
        : original(fixture(fixture_name)), lines(split_lines(original)), reader_(reader),
          writer_(writer) {}

    std::string original;
    std::vector<std::string> lines;

    bool read(const std::vector<std::string> &l) { return read_text(reader_, join_crlf(l)); }
    bool read_all(const std::string &text) { return read_text(reader_, text); }
    std::string write(bool *ok = nullptr) { return written_by(writer_, ok); }
    std::vector<std::string> written() {
        bool ok = false;
        std::string text = write(&ok);
        EXPECT_TRUE(ok);
        return split_lines(text);
    }

    // The fixture, count lines, reads as fields in every line-end form.
    void expect_fields_in_every_line_end_form(size_t count, const std::vector<FieldCase> &fields) {
        ASSERT_EQ(lines.size(), count);
        for (LineEnds e : all_line_ends()) {
            reset();
            ASSERT_TRUE(read_all(join(lines, e))) << line_ends_name(e);
            expect_fields(fields, line_ends_name(e));
        }
    }

    // Every first part of from short of its whole is refused.
    void expect_refused_when_cut(const std::vector<std::string> &from, size_t least = 0,
                                 const std::string &context = "lines") {
        for (size_t kept = least; kept < from.size(); ++kept) {
            reset();
            std::vector<std::string> cut(from.begin(), from.begin() + static_cast<long>(kept));
            EXPECT_FALSE(read(cut)) << kept << " " << context;
        }
    }

    // One line of the fixture changed: the fields it gives and, for a kind
    // written back, the line as the rewrite holds it.
    struct EdgeLine {
        const char *name;
        int line;
        std::string text;
        std::vector<FieldCase> want;
        std::string written = "";   // "" when written back as read
    };
    void expect_edge_lines(const std::vector<EdgeLine> &cases) {
        for (const auto &c : cases) {
            reset();
            auto l = lines;
            l[c.line - 1] = c.text;
            ASSERT_TRUE(read(l)) << c.name;
            expect_fields(c.want, c.name);
            if (writer_ == nullptr) continue;
            auto out = written();
            ASSERT_EQ(out.size(), lines.size()) << c.name;
            EXPECT_EQ(out[c.line - 1], c.written.empty() ? c.text : c.written) << c.name;
        }
    }

    // What is read from overlong lines goes back as a sound DOS file that
    // reads again; pieces of a long line go back one after the other.
    // Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void expect_sound_rewrite(std::string *text) {
        bool ok = false;
        *text = write(&ok);
        ASSERT_TRUE(ok);
        expect_dos_text(*text, "overlong");
        reset();
        EXPECT_TRUE(read_all(*text));
    }

private:
    Reader reader_;
    Writer writer_;
};

}  // namespace dropfile_test
