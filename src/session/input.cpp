// The input queue and the keyboard operations that read it.
//
// The caller's line and the sysop's keyboard feed one ring, in the order the
// supervision pass finds their keys; each entry remembers its source so the
// door can tell who pressed it. The ring is a fixed pair of arrays obtained
// when the session opens: no allocation while keys flow, and a full ring
// drops the newest key rather than growing (a caller holding a key down must
// not exhaust memory).
//
// Every wait runs the supervision pass and then yields in poll, so a door
// waiting for a key costs no processor time and still notices carrier loss,
// the time limit and the sysop's keys.
//
// Beside its source each entry keeps two marks: whether it arrived together
// with the byte before it, and whether it is the scan-code half of a local
// key without a character. The door's own prompts use them to take such a
// key whole (an arrow never types its scan code as a letter) and to let a
// one-key answer keep the Enter that a line-mode client sends with it.
#include "session/input.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/erase_key.h"
#include "platform/line.h"
#include "platform/wait.h"
#include "session/callerfilter.h"
#include "session/control.h"
#include "session/hooks.h"
#include "session/kernel.h"
#include "session/output.h"


static constexpr uint16_t DEFAULT_QUEUE_ENTRIES = 256;

static const char backstr[] = "\b \b";

static void ensure_open() { session_open(); }

bool input_queue_alloc(uint16_t entries) {
    if (entries == 0) entries = DEFAULT_QUEUE_ENTRIES;
    input_queue_free();
    auto *keys = static_cast<uint8_t *>(std::calloc(entries, 1));
    auto *sources = static_cast<uint8_t *>(std::calloc(entries, 1));
    auto *marks = static_cast<uint8_t *>(std::calloc(entries, 1));
    if (keys == nullptr || sources == nullptr || marks == nullptr) {
        std::free(keys);
        std::free(sources);
        std::free(marks);
        return false;
    }
    input_state().input_buffer = keys;
    input_state().input_remote = sources;
    input_state().input_marks = marks;
    input_state()._in_buf_size = entries;
    input_state().b_head = input_state().b_tail = 0;
    return true;
}

void input_queue_free() {
    std::free(input_state().input_buffer);
    std::free(input_state().input_remote);
    std::free(input_state().input_marks);
    input_state().input_buffer = nullptr;
    input_state().input_remote = nullptr;
    input_state().input_marks = nullptr;
    input_state()._in_buf_size = 0;
    input_state().b_head = input_state().b_tail = 0;
}

static uint16_t next_index(uint16_t index) {
    ++index;
    return index >= input_state()._in_buf_size ? 0 : index;
}

bool input_queue_empty() {
    return input_state().input_buffer == nullptr || input_state().b_head == input_state().b_tail;
}

void add_to_buffer(uint8_t key, uint8_t source) { add_to_buffer_marked(key, source, 0); }

void add_to_buffer_marked(uint8_t key, uint8_t source, uint8_t marks) {
    if (input_state().input_buffer == nullptr) return;
    const uint16_t after = next_index(input_state().b_head);
    if (after == input_state().b_tail) return;  // full: the key is dropped
    input_state().input_buffer[input_state().b_head] = key;
    input_state().input_remote[input_state().b_head] = source;
    input_state().input_marks[input_state().b_head] = marks;
    input_state().b_head = after;
}

bool input_take_back(uint8_t key, uint8_t source) {
    if (input_queue_empty()) return false;
    const uint16_t newest = input_state().b_head == 0 ? static_cast<uint16_t>(input_state()._in_buf_size - 1) : static_cast<uint16_t>(input_state().b_head - 1);
    if (input_state().input_buffer[newest] != key || input_state().input_remote[newest] != source) return false;
    input_state().b_head = newest;
    return true;
}

uint16_t get_char() {
    if (input_queue_empty()) return 0;
    const uint8_t key = input_state().input_buffer[input_state().b_tail];
    od_control.od_last_input = input_state().input_remote[input_state().b_tail];
    input_state().b_tail = next_index(input_state().b_tail);
    return key;
}

uint16_t od_get_key(uint16_t wait) {
    ensure_open();
    for (;;) {
        od_kernel();
        if (!input_queue_empty()) return get_char();
        if (!wait) return 0;
        giveup_slice();
    }
}

uint16_t input_get_whole_key(uint16_t wait) {
    const uint16_t key = od_get_key(wait);
    if (key != 0 || od_control.od_last_input != 1 || input_queue_empty()) return key;
    if (!(input_state().input_marks[input_state().b_tail] & INPUT_SCAN)) return key;
    return static_cast<uint16_t>(get_char() << 8);
}

// An Enter that arrives together with a one-key answer belongs to that
// answer: a client in line mode sends the key and Enter at once, and left
// queued the Enter would be an empty line at the editor that comes next,
// or reach the BBS once the door has ended. What has not arrived yet may
// still be on its way, so the line gets until it has been quiet for the
// together bound, or until the Enter is complete: a CR LF or CR NUL is
// taken whole by the caller filter.
static void take_enter_of_answer() {
    if (od_control.od_last_input != 0) return;
    bool enter_taken = false;
    for (;;) {
        if (!input_queue_empty()) {
            const bool enter = input_state().input_buffer[input_state().b_tail] == '\r' && input_state().input_remote[input_state().b_tail] == 0 &&
                               (input_state().input_marks[input_state().b_tail] & INPUT_TOGETHER);
            if (!enter || enter_taken) return;
            get_char();
            enter_taken = true;
            continue;
        }
        if (enter_taken && !caller_filter_in_enter(callerfilter_state().caller_line_filter)) return;
        const uint64_t quiet = caller_filter_quiet_ms(callerfilter_state().caller_line_filter, clock_monotonic_ms());
        if (od_control.baud == 0 || quiet > CALLER_TOGETHER_MS) return;
        wait_for_input(static_cast<int>(CALLER_TOGETHER_MS - quiet) + 1);
        od_kernel();
    }
}

// A null or empty set could never match: waiting for it would only hang the
// caller until inactivity threw them out, so it answers 0 at once.
// An extended key (an arrow, a function key) answers nothing: its scan code
// is no letter.
char od_get_answer(const char *set) {
    ensure_open();
    if (set == nullptr || set[0] == '\0') return 0;
    for (;;) {
        const uint16_t whole = input_get_whole_key(1);
        if (whole > 0xFF) continue;
        const int key = std::tolower(whole);
        for (const char *p = set; *p != '\0'; ++p) {
            if (std::tolower(static_cast<unsigned char>(*p)) == key) {
                take_enter_of_answer();
                return *p;
            }
        }
    }
}

// The attribute escape is never typed into a text: printed back, it would
// turn the letter after it into a colour.
static bool is_colour_escape(uint8_t key) {
    return od_control.od_colour_char != 0 && key == static_cast<uint8_t>(od_control.od_colour_char);
}

// DEL erases like BS: most terminals send it for the Backspace key, and a
// comment must never store it. Extended keys type nothing.
void od_input_str(char *text, int16_t max_len, uint8_t min_char, uint8_t max_char) {
    ensure_open();
    if (text == nullptr) return;
    const int limit = max_len < 0 ? 0 : max_len;
    int count = 0;
    for (;;) {
        const uint16_t whole = input_get_whole_key(1);
        if (whole > 0xFF) continue;
        const uint8_t key = static_cast<uint8_t>(erase_key_normal(whole));
        if (key == '\r') {
            text[count] = '\0';
            od_disp_str("\n\r");
            return;
        }
        if (key == '\b' && count > 0) {
            od_disp_str(backstr);
            --count;
            continue;
        }
        if (key >= min_char && key <= max_char && !is_colour_escape(key) && count < limit) {
            const char echo[2] = {static_cast<char>(key), '\0'};
            od_disp_str(echo);
            text[count++] = static_cast<char>(key);
        }
    }
}

void od_clear_keybuffer() {
    ensure_open();
    input_state().b_head = input_state().b_tail = 0;
    if (od_control.baud != 0) line_purge_input();
    od_kernel();
}
