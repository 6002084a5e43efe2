// The input queue shared by the caller's line and the local keyboard, and
// the four keyboard operations that read it.
#pragma once
#include <cstdint>

uint16_t od_get_key(uint16_t wait);
char od_get_answer(const char *set);
void od_input_str(char *text, int16_t max_len, uint8_t min_char, uint8_t max_char);
void od_clear_keybuffer();

bool input_queue_alloc(uint16_t entries);  // the opening's step; false when out of memory
void input_queue_free();
void add_to_buffer(uint8_t key, uint8_t source);  // source 1: local keyboard
uint16_t get_char();                               // 0 when empty
bool input_queue_empty();
// Takes back the newest entry when it is key from source and still unread:
// the Esc that turned out to begin a terminal's report. True when it did.
bool input_take_back(uint8_t key, uint8_t source);

// Marks kept with each entry besides its source.
constexpr uint8_t INPUT_TOGETHER = 1;  // arrived together with the byte before it
constexpr uint8_t INPUT_SCAN = 2;      // the scan code after the 0 of a local key without a character
void add_to_buffer_marked(uint8_t key, uint8_t source, uint8_t marks);

// The next key as the door's own prompts take it: a local key without a
// character comes back whole, its scan code in the high byte (Left is
// 0x4B00), so that it can be ignored instead of typing its scan code as a
// letter. 0 when wait is 0 and nothing waits.
uint16_t input_get_whole_key(uint16_t wait);

// The ring itself, shared with the supervision pass: _in_buf_size entries,
// empty when b_head equals b_tail, full one entry before that (255 keys of
// the usual 256). input_remote holds each key's source, input_marks its
// marks.
struct InputState {
    uint8_t *input_buffer;
    uint8_t *input_remote;
    uint8_t *input_marks;
    uint16_t b_head;
    uint16_t b_tail;
    uint16_t _in_buf_size;
};
inline InputState &input_state() {
    static InputState state{};
    return state;
}
