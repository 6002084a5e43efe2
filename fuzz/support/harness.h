// What the fuzz targets share: a finding that stops the run with its
// reason, a scratch directory of the process's own for the files a reader
// opens, the checks every reader's result must pass whatever it was fed,
// and the session states the readers run in.
//
// A target is one LLVMFuzzerTestOneInput that hands the input to a reader
// the way the door does and then checks what came out. Sanitizer reports are
// findings by themselves; require() adds the faults no sanitizer sees (a
// field left without its terminator, a write-back that no longer reads, a
// record that differs from the bytes on disk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The session record every reader fills and every check looks at.
#include "bbsfiles/dropfiles/fields.h"
#include "session/control.h"
#include "support/pty_session.h"

namespace fuzz {

// Reports a fault libFuzzer keeps a reproducer of: prints why and aborts.
[[noreturn]] void finding(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline void require(bool ok, const char *what) {
    if (!ok) finding("%s", what);
}

// The input as text: up to its first NUL, as a C string would hold it.
std::string c_text(const uint8_t *data, size_t size);
std::string_view bytes(const uint8_t *data, size_t size);
// A fixed function of the input, for choices that must repeat with it (a
// split point, a clock value).
uint32_t input_hash(const uint8_t *data, size_t size);

// A directory of this process's own (under $TMPDIR, else /tmp), made at the
// first call and removed at the end. Keep $TMPDIR short: the drop-file
// directory must fit the session record's 60 bytes.
const TempDir &scratch();
// The names in a directory, "." and ".." left out, sorted.
std::string list_dir(const std::string &dir);

// Whether the input names a directory of the system's own (/dev, /proc,
// /sys) where a setting could point a reader at a file that never ends or
// blocks; such inputs are refused rather than read.
bool names_system_directory(std::string_view input);

// The session record as a freshly started program holds it, with the kept
// drop-file lines allocated the way the opening allocates them.
void fresh_record();
// Every text field of the session record ends inside itself.
void check_record_texts();

// An open local session on the in-memory screen, with supervision kept
// quiet and the door's delimiter and attribute escape, for the readers whose
// result is shown; opened at the first call.
void screen_session();
// The cursor is still on the screen.
void check_screen();

// A text drop file, as the opening reads it: a file opened for reading,
// handed to reader. When the reader takes it, the write-back must succeed
// and, for a kind written back, be a text file whose lines all end as its
// first does and that reads again as the same kind (a 52-line DOOR.SYS as
// 52 lines, not 31).
int text_dropfile(const uint8_t *data, size_t size, bool (*reader)(FILE *, DropFile &));

// LQUIP.CFG holding settings, read as the opening reads it, in a door
// directory of its own, with CUSTOM.TXT holding custom in the drop-file
// directory; hook gets the keywords the reader does not know. Every field a
// setting fills must end inside itself afterwards.
void read_settings(std::string_view settings, std::string_view custom, void (*hook)(char *, char *));

}  // namespace fuzz
