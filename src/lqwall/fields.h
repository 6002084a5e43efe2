// What the sysop types for an entry's fields, made ready to store: in
// CP437, within the field's width counted as stored, codes included.
#pragma once

#include <string>

#include "lqwall/text.h"

namespace lqwall {

enum class Field : uint8_t { name, location, text, remark };

// The widths as stored, terminator not counted.
size_t field_width(Field field);
const char *field_label(Field field);

// False, with problem, when the typed text cannot be stored in the field.
bool prepare_field(Field field, const std::string &typed, Charset charset, std::string &stored,
                   std::string &problem);

// Copies stored text into a fixed field, zero-filled behind it.
template <size_t N>
void store_field(char (&field)[N], const std::string &stored) {
    size_t n = stored.size() < N - 1 ? stored.size() : N - 1;
    for (size_t i = 0; i < N; ++i) field[i] = i < n ? stored[i] : '\0';
}

}  // namespace lqwall
