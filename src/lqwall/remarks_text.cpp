// The remarks' text form.
#include "lqwall/remarks_text.h"

#include "lqwall/fields.h"

namespace lqwall {

void parse_remarks_text(std::string_view text, Charset charset, std::vector<RANDATA> &records,
                        std::vector<RemarksProblem> &problems) {
    records.clear();
    problems.clear();
    unsigned long number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline. start then moves one past the end of the text, which
        // ends the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Counted before any line is skipped, so the number in a problem is the line's number in
        // the source.
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // The blank test comes first and so keeps front() off an empty line. Leading blanks are
        // kept, which makes " #1" a remark and not a comment.
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;
        // Stored text ends at its first zero byte, so the rest of such a remark would be lost.
        if (line.find('\0') != std::string_view::npos) {
            problems.push_back({number, "the remark holds a zero byte"});
            continue;
        }
        std::string stored, problem;
        if (!prepare_field(Field::remark, std::string(line), charset, stored, problem)) {
            problems.push_back({number, problem});
            continue;
        }
        RANDATA record = {};
        store_field(record.buffer, stored);
        records.push_back(record);
    }
}

std::string remarks_as_text(const std::vector<RANDATA> &records, size_t &lost) {
    lost = 0;
    std::string out;
    for (const RANDATA &r : records) {
        std::string_view text = field_text(r.buffer);
        bool blank = text.find_first_not_of(" \t") == std::string_view::npos;
        // blank is tested first because front() and back() must not be called on an empty view.
        // Leading blanks alone do not count as lost, since the parser keeps them.
        if (blank || text.front() == '#' || text.back() == ' ' || text.back() == '\t') ++lost;
        out += cp437_utf8(text);
        out += '\n';
    }
    return out;
}

}  // namespace lqwall
