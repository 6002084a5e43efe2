// The table of drop-file kinds, walked the way the opening and the session
// end walk it: for every kind, its fixture (tests/fixtures/opening/<name>)
// is found by the search under its name in either case, named by an
// info_path that points at it, read by the kind's reader into an info type
// that leads back to the same kind, and written back by its writer, or left
// alone when it has none. A new kind gets its fixture there and is covered.
#include <gtest/gtest.h>

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bbs/dropfile_record.h"
#include "bbsfiles/dropfiles/kinds.h"
#include "bbs/opening.h"
#include "bbs/opening_state.h"
#include "platform/fields.h"
#include "session/control.h"
#include "support/pty_session.h"

namespace {

std::string fixture(const char *name) { return read_file(std::string(LQUIP_FIXTURES) + "/opening/" + name); }

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class DropFileKinds : public ::testing::Test {
protected:
    void SetUp() override {
        reset_opening_state();
        opening_state().storestr = static_cast<char (*)[81]>(std::calloc(25, 81));
    }
    void TearDown() override {
        std::free(opening_state().storestr);
        opening_state().storestr = nullptr;
        reset_opening_state();
    }

    // Reads path with the kind's reader into a fresh session record, as
    // the opening does.
    bool read_with(const DropFileKind &kind, const std::string &path) {
        od_control = OD_CONTROL{};
        FILE *f = std::fopen(path.c_str(), "r");
        if (f == nullptr) return false;
        bool ok = dropfile_read_record(kind, f);
        std::fclose(f);
        return ok;
    }

    // Reads path with the kind's reader alone, into plain fields.
    bool read_plain(const DropFileKind &kind, const std::string &path, DropFile &into) {
        FILE *f = std::fopen(path.c_str(), "r");
        if (f == nullptr) return false;
        bool ok = kind.read(f, into);
        std::fclose(f);
        return ok;
    }

    EnvVar ra{"RA", nullptr}, quick{"QUICK", nullptr}, pcb{"PCB", nullptr}, bbs{"BBS", nullptr};
};

TEST_F(DropFileKinds, EachIsFoundReadAndKnownAgainByItsInfoType) {
    for (const DropFileKind &kind : dropfile_kinds()) {
        const std::string content = fixture(kind.file_name);
        ASSERT_FALSE(content.empty()) << "no fixture for " << kind.file_name;
        for (const std::string &name : {std::string(kind.file_name), lower(kind.file_name)}) {
            SCOPED_TRACE(name);
            TempDir node;
            node.write(name, content);
            od_control = OD_CONTROL{};
            copy_field(od_control.info_path, node.path().c_str());
            od_control.od_node = 7;

            DropFileSearch search;
            dropfile_search_list(od_control.od_node, search);
            char found_path[120], found_dir[120];
            DropFileSeen seen;
            uint8_t at = search_for_infofile(od_control.info_path, search.names, search.count, found_path,
                                             sizeof found_path, found_dir, sizeof found_dir, seen);
            ASSERT_LT(at, search.count);
            EXPECT_EQ(search.kinds[at], &kind);
            EXPECT_EQ(std::string(found_path), node.file(name));
            EXPECT_EQ(dropfile_kind_named_by(node.file(name).c_str()), &kind);

            DropFile plain;
            ASSERT_TRUE(read_plain(kind, found_path, plain));
            EXPECT_NE(plain.user_name[0], '\0');
            ASSERT_TRUE(read_with(kind, found_path));
            EXPECT_STREQ(od_control.user_name, plain.user_name);
            EXPECT_EQ(od_control.od_info_type, plain.od_info_type);
            bool listed = false;
            for (InfoType t : kind.info_types) listed = listed || t == od_control.od_info_type;
            EXPECT_TRUE(listed) << "info type " << int(od_control.od_info_type);
            EXPECT_EQ(dropfile_kind_of_info_type(od_control.od_info_type), &kind);
        }
    }
}

// The write-back goes through the kind the info type names: a kind with a
// writer gives back a file its own reader takes again, the same caller in
// it; a kind without one writes nothing.
TEST_F(DropFileKinds, WriteBackIsTheKindsOwnWriterOrNothing) {
    for (const DropFileKind &kind : dropfile_kinds()) {
        SCOPED_TRACE(kind.file_name);
        TempDir dir;
        dir.write(kind.file_name, fixture(kind.file_name));
        ASSERT_TRUE(read_with(kind, dir.file(kind.file_name)));
        const std::string name = od_control.user_name;
        const uint8_t type = od_control.od_info_type;

        const std::string back = dir.file("BACK");
        EXPECT_TRUE(write_dropfile_back(back.c_str()));
        if (kind.write == nullptr) {
            EXPECT_FALSE(dir.exists("BACK"));
            continue;
        }
        ASSERT_TRUE(dir.exists("BACK"));
        ASSERT_TRUE(read_with(kind, back));
        EXPECT_EQ(std::string(od_control.user_name), name);
        EXPECT_EQ(od_control.od_info_type, type);
    }
}

// A file the opening read goes back untouched when the rewrite would give
// the BBS the very bytes it was read as: nothing is written to its path,
// which is not even looked at again (a file the BBS put there meanwhile
// stays). The same rewrite to another path, or one with a value the session
// changed, is written.
TEST_F(DropFileKinds, TheFileReadGoesBackUntouchedWhenNothingChanged) {
    for (const DropFileKind &kind : dropfile_kinds()) {
        if (kind.write == nullptr) continue;
        SCOPED_TRACE(kind.file_name);
        TempDir dir;
        dir.write(kind.file_name, fixture(kind.file_name));
        auto open_node = [&] {
            od_control = OD_CONTROL{};
            copy_field(od_control.info_path, dir.path().c_str());
            od_control.od_node = 7;
            return dropsearch_read() == DropSearchResult::read;
        };
        // The door's own form of the fixture: what a first session leaves.
        ASSERT_TRUE(open_node());
        ASSERT_EQ(std::string(opening_state().ipath), dir.file(kind.file_name));
        ASSERT_TRUE(write_dropfile_back(opening_state().ipath));
        const std::string own_form = dir.read(kind.file_name);

        ASSERT_TRUE(open_node());
        dir.write(kind.file_name, "the BBS's own newer file\r\n");
        EXPECT_TRUE(write_dropfile_back(opening_state().ipath));
        EXPECT_EQ(dir.read(kind.file_name), "the BBS's own newer file\r\n") << "written, or read again";
        EXPECT_TRUE(dropfile_last_save().ok);

        EXPECT_TRUE(write_dropfile_back(dir.file("ELSEWHERE").c_str()));
        EXPECT_EQ(dir.read("ELSEWHERE"), own_form);

        const int16_t left = static_cast<int16_t>(od_control.user_timelimit - 7);
        od_control.user_timelimit = left;
        EXPECT_TRUE(write_dropfile_back(opening_state().ipath));
        EXPECT_NE(dir.read(kind.file_name), own_form);
        ASSERT_TRUE(open_node()) << dir.read(kind.file_name);
        EXPECT_EQ(od_control.user_timelimit, left);
    }
}

// EXITINFO.BBS, the custom drop file and a local session belong to no kind
// of the table: the text file is not written back for them.
TEST_F(DropFileKinds, OtherInfoTypesWriteNothingBack) {
    for (InfoType type : {INFO_EXITINFO_BASE, INFO_EXITINFO_EXTENDED, INFO_EXITINFO_644, INFO_EXITINFO_RA2,
                          INFO_CUSTOM, INFO_LOCAL}) {
        SCOPED_TRACE(int(type));
        EXPECT_EQ(dropfile_kind_of_info_type(type), nullptr);
        TempDir dir;
        od_control.od_info_type = type;
        EXPECT_TRUE(write_dropfile_back(dir.file("BACK").c_str()));
        EXPECT_FALSE(dir.exists("BACK"));
    }
}

}  // namespace
