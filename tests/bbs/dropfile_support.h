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

#include "bbs/dropfile_record.h"
#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/dropfiles/fields.h"
#include "bbsfiles/dropfiles/kinds.h"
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

// Whether a file in this form begins with a line ended by LF alone: the
// rewrite then ends every line so; otherwise with CR LF.
inline bool first_line_lf(LineEnds e) { return e == LineEnds::Lf || e == LineEnds::LfTrailingEmpty; }

// A CR LF text with LF alone instead.
inline std::string as_lf(const std::string &crlf) {
    std::string out;
    for (size_t i = 0; i < crlf.size(); ++i)
        if (!(crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n')) out += crlf[i];
    return out;
}

// What a CR LF rewrite becomes for a file of the form e.
inline std::string ends_of(const std::string &crlf, LineEnds e) { return first_line_lf(e) ? as_lf(crlf) : crlf; }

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

using Reader = bool (*)(FILE *, DropFile &);
using Writer = bool (*)(const char *, const DropFile &);

// Runs reader (any callable taking the FILE) over content in a real file.
template <typename F>
bool read_raw(F reader, const std::string &content) {
    TempDir dir;
    dir.write("dropfile", content);
    FILE *f = std::fopen(dir.file("dropfile").c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return false;
    bool ok = reader(f);
    std::fclose(f);
    return ok;
}

// The kind whose reader is reader: the table's own entry.
inline const DropFileKind *kind_reading_with(Reader reader) {
    for (const DropFileKind &k : dropfile_kinds())
        if (k.read == reader) return &k;
    return nullptr;
}

// Runs a reader over content as the opening does: a real file, opened for
// reading, read into the drop file's fields and copied into the session
// record (bbs/dropfile_record.h), closed afterwards.
inline bool read_text(Reader reader, const std::string &content) {
    TempDir dir;
    dir.write("dropfile", content);
    FILE *f = std::fopen(dir.file("dropfile").c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return false;
    const DropFileKind *kind = kind_reading_with(reader);
    EXPECT_NE(kind, nullptr) << "a reader the kinds table does not hold";
    bool ok = kind != nullptr && dropfile_read_record(*kind, f);
    std::fclose(f);
    return ok;
}

// Writes path from the session record as the session end does: the
// record's values copied into the fields read, then the writer.
inline bool write_record(Writer writer, const char *path) {
    DropFile &d = opened_dropfile();
    dropfile_from_record(od_control, d);
    return writer(path, d);
}

// A record or a drop file's fields as a table of texts, named as the
// fields are (the two share their names).
template <typename Record>
std::map<std::string, std::string> snapshot_of(const Record &c) {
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

// The session record as a table of texts. The fields the reader filled
// say the same: the record holds exactly what was read.
inline std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> record = snapshot_of(od_control);
    EXPECT_EQ(snapshot_of(opened_dropfile()), record) << "the record is not what the reader read";
    return record;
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
        opened_dropfile() = DropFile{};
        opening_state().storestr = new char[25][81];
        std::memset(opening_state().storestr, 0, 25 * 81);
    }
    void TearDown() override {
        delete[] opening_state().storestr;
        opening_state().storestr = nullptr;
        od_control = OD_CONTROL{};
        opened_dropfile() = DropFile{};
    }
    // Resets everything a reader fills, for reading another variant.
    void reset() {
        od_control = OD_CONTROL{};
        opened_dropfile() = DropFile{};
        file = DropFile{};
        std::memset(opening_state().storestr, 0, 25 * 81);
    }
    // The fields a test reads into itself, as the sysop's tool does.
    DropFile file;
};

// Writes with writer into a fresh file, from the session record as the
// session end does, and returns what it holds.
inline std::string written_by(Writer writer, bool *ok = nullptr) {
    TempDir dir;
    std::string path = dir.file("out");
    bool result = write_record(writer, path.c_str());
    if (ok) *ok = result;
    return dir.read("out");
}

inline std::string long_line(char c, size_t n) { return std::string(n, c); }

// A consistent text file: every line ends as the first does (CR LF, or LF
// alone), the last one too, and no line end was doubled into a stray CR.
// A bare CR inside a line is the BBS's own content and may be allowed.
inline void expect_dos_text(const std::string &text, const std::string &context,
                            bool allow_bare_cr = false) {
    ASSERT_GE(text.size(), 2u) << context;
    size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos) << context;
    const bool lf = first == 0 || text[first - 1] != '\r';
    EXPECT_EQ(text.back(), '\n') << context;
    if (!lf) {
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << context;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            bool after_cr = i > 0 && text[i - 1] == '\r';
            if (lf && !allow_bare_cr) {
                EXPECT_FALSE(after_cr) << context << ": CR LF at " << i << " in an LF file";
            }
            if (!lf) {
                EXPECT_TRUE(after_cr) << context << ": bare LF at " << i;
            }
        }
        if (text[i] == '\r' && !allow_bare_cr && !lf) {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << context << ": bare CR at " << i;
        }
    }
}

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
