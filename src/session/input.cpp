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
#include "session/input.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/line.h"
#include "session/control.h"
#include "session/hooks.h"
#include "session/kernel.h"
#include "session/output.h"

uint8_t *input_buffer;
uint8_t *input_remote;
uint16_t b_head;
uint16_t b_tail;
uint16_t _in_buf_size;

static constexpr uint16_t DEFAULT_QUEUE_ENTRIES = 256;

static const char backstr[] = "\b \b";

static void ensure_open() { session_open(); }

bool input_queue_alloc(uint16_t entries) {
    if (entries == 0) entries = DEFAULT_QUEUE_ENTRIES;
    input_queue_free();
    auto *keys = static_cast<uint8_t *>(std::calloc(entries, 1));
    auto *sources = static_cast<uint8_t *>(std::calloc(entries, 1));
    if (keys == nullptr || sources == nullptr) {
        std::free(keys);
        std::free(sources);
        return false;
    }
    input_buffer = keys;
    input_remote = sources;
    _in_buf_size = entries;
    b_head = b_tail = 0;
    return true;
}

void input_queue_free() {
    std::free(input_buffer);
    std::free(input_remote);
    input_buffer = nullptr;
    input_remote = nullptr;
    _in_buf_size = 0;
    b_head = b_tail = 0;
}

static uint16_t next_index(uint16_t index) {
    ++index;
    return index >= _in_buf_size ? 0 : index;
}

bool input_queue_empty() {
    return input_buffer == nullptr || b_head == b_tail;
}

void add_to_buffer(uint8_t key, uint8_t source) {
    if (input_buffer == nullptr) return;
    const uint16_t after = next_index(b_head);
    if (after == b_tail) return;  // full: the key is dropped
    input_buffer[b_head] = key;
    input_remote[b_head] = source;
    b_head = after;
}

uint16_t get_char() {
    if (input_queue_empty()) return 0;
    const uint8_t key = input_buffer[b_tail];
    od_control.od_last_input = input_remote[b_tail];
    b_tail = next_index(b_tail);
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

// A null or empty set could never match: waiting for it would only hang the
// caller until inactivity threw them out, so it answers 0 at once.
char od_get_answer(const char *set) {
    ensure_open();
    if (set == nullptr || set[0] == '\0') return 0;
    for (;;) {
        const int key = std::tolower(od_get_key(1) & 0xFF);
        for (const char *p = set; *p != '\0'; ++p) {
            if (std::tolower(static_cast<unsigned char>(*p)) == key) return *p;
        }
    }
}

void od_input_str(char *text, int16_t max_len, uint8_t min_char, uint8_t max_char) {
    ensure_open();
    if (text == nullptr) return;
    const int limit = max_len < 0 ? 0 : max_len;
    int count = 0;
    for (;;) {
        const uint8_t key = static_cast<uint8_t>(od_get_key(1));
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
        if (key >= min_char && key <= max_char && count < limit) {
            const char echo[2] = {static_cast<char>(key), '\0'};
            od_disp_str(echo);
            text[count++] = static_cast<char>(key);
        }
    }
}

void od_clear_keybuffer() {
    ensure_open();
    b_head = b_tail = 0;
    if (od_control.baud != 0) line_purge_input();
    od_kernel();
}
