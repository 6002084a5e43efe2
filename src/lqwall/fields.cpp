// Fields as the sysop types them, checked against what the door can show.
#include "lqwall/fields.h"

#include "wall/wall.h"

namespace lqwall {

size_t field_width(Field field) {
    switch (field) {
    case Field::name: return sizeof(LQUIPDATA::name) - 1;
    case Field::location: return sizeof(LQUIPDATA::location) - 1;
    case Field::text: return sizeof(LQUIPDATA::buffer) - 1;
    case Field::remark: return sizeof(RANDATA::buffer) - 1;
    }
    return 0;
}

const char *field_label(Field field) {
    switch (field) {
    case Field::name: return "name";
    case Field::location: return "location";
    case Field::text: return "text";
    case Field::remark: return "remark";
    }
    return "field";
}

bool prepare_field(Field field, const std::string &typed, Charset charset, std::string &stored,
                   std::string &problem) {
    const std::string label = field_label(field);
    if (!to_cp437(typed, charset, stored, problem)) {
        problem = "the " + label + " cannot be stored: " + problem;
        return false;
    }
    const size_t width = field_width(field);
    if (stored.size() > width) {
        problem = "the " + label + " is " + std::to_string(stored.size()) + " characters as stored; at most " +
                  std::to_string(width) + " fit";
        return false;
    }
    // The door prints names and locations through its colour output, where
    // a backtick starts a colour description and the rest of the line would
    // vanish. Only a comment's text carries codes.
    if ((field == Field::name || field == Field::location) && stored.find('`') != std::string::npos) {
        problem = "the " + label + " holds a backtick, which the door would take as the start of a colour";
        return false;
    }
    if (field == Field::name && stored.empty()) {
        problem = "a comment is signed with a name: the name is empty";
        return false;
    }
    if ((field == Field::text || field == Field::remark) && stored.empty()) {
        problem = "the " + label + " is empty";
        return false;
    }
    return true;
}

}  // namespace lqwall
