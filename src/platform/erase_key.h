// The one place that says which byte erases: terminals send DEL (127) for
// the Backspace key far more often than BS (8), and the door treats both as
// BS, whether the key comes from the caller's line (the line editor, chat)
// or from the local console.
#pragma once

#include <cstdint>

constexpr uint8_t KEY_ERASE = 8;

// key, with DEL made BS; every other key as it is.
constexpr uint16_t erase_key_normal(uint16_t key) { return key == 0x7F ? KEY_ERASE : key; }
