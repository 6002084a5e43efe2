// What the static door is made of: its size on the disk and loaded, and
// what each archive (and each object file of its own) brings into the
// loaded image, from the link map the door's link writes beside it
// (lquip.map). Re-run it after any change of the link: the map is written
// anew at every link of the door. Prints its figures; asserts nothing.
//
//     build/bench_size [door [map]]
//
// Sizes are the input sections placed in the image's allocated output
// sections (code and constants, data and zero-filled data); debug
// information and what the link discarded do not count.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Share {
    unsigned long long code = 0;  // .text and read-only data
    unsigned long long data = 0;  // writable data and .bss
};

// "/usr/lib/x86_64-linux-gnu/libcrypto.a(sha256.o)" -> "libcrypto.a";
// a plain object file by its own name.
std::string origin(const std::string &file) {
    std::string f = file;
    size_t paren = f.find('(');
    if (paren != std::string::npos) f = f.substr(0, paren);
    size_t slash = f.rfind('/');
    return slash == std::string::npos ? f : f.substr(slash + 1);
}

bool writable(const std::string &output_section) {
    for (const char *w : {".data", ".bss", ".tdata", ".tbss", ".init_array", ".fini_array", ".got", ".data.rel.ro"})
        if (output_section.rfind(w, 0) == 0) return true;
    return false;
}

bool loaded(const std::string &output_section) {
    if (output_section.empty() || output_section[0] != '.') return false;
    for (const char *n : {".debug", ".comment", ".note.GNU-stack", ".gnu.warning", ".gnu_debuglink", ".stab", ".symtab",
                          ".strtab", ".shstrtab"})
        if (output_section.rfind(n, 0) == 0) return false;
    return true;
}

std::string human(unsigned long long bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8.1f KB", bytes / 1024.0);
    return buf;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string door = argc > 1 ? argv[1] : LQUIP_BINARY;
    const std::string map_path = argc > 2 ? argv[2] : door + ".map";
    struct stat st;
    if (stat(door.c_str(), &st) != 0) {
        std::fprintf(stderr, "bench_size: no door at %s\n", door.c_str());
        return 1;
    }
    std::ifstream in(map_path);
    if (!in) {
        std::printf("door %s: %lld bytes on the disk; no link map at %s (a dynamic or sanitized build writes none)\n",
                    door.c_str(), static_cast<long long>(st.st_size), map_path.c_str());
        return 0;
    }
    std::map<std::string, Share> shares;
    std::string output_section, pending_input;
    bool in_memory_map = false;
    bool lld_map = false;  // LLVM's linker: "VMA LMA Size Align Out In Symbol" columns
    for (std::string line; std::getline(in, line);) {
        if (!in_memory_map && !lld_map && line.find("VMA") != std::string::npos &&
            line.find("Symbol") != std::string::npos) {
            lld_map = true;
            continue;
        }
        if (lld_map) {
            // An output section names itself in the fifth column; an input
            // section is "file:(section)" there; a symbol is neither.
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string w; fields >> w;) f.push_back(w);
            if (f.size() < 5) continue;
            size_t colon = f[4].find(":(");
            if (colon == std::string::npos) {
                if (f[4][0] == '.') output_section = f[4];
                continue;
            }
            if (!loaded(output_section)) continue;
            unsigned long long bytes = std::strtoull(f[2].c_str(), nullptr, 16);
            Share &s = shares[origin(f[4].substr(0, colon))];
            (writable(output_section) ? s.data : s.code) += bytes;
            continue;
        }
        if (!in_memory_map) {
            in_memory_map = line.rfind("Linker script and memory map", 0) == 0;
            continue;
        }
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.empty()) continue;
        if (line[0] == '.') {  // an output section: ".text  0x...  0x..." or its name alone
            output_section = f[0];
            pending_input.clear();
            continue;
        }
        if (line[0] != ' ') continue;
        // An input section: " .name 0xaddr 0xsize file", or " .name" with
        // "0xaddr 0xsize file" on the next line.
        std::string addr, size, file;
        if (f[0][0] == '.' && f.size() == 1) {
            pending_input = f[0];
            continue;
        }
        if (f[0][0] == '.' && f.size() >= 4 && f[1].rfind("0x", 0) == 0 && f[2].rfind("0x", 0) == 0) {
            size = f[2];
            file = f[3];
        } else if (!pending_input.empty() && f.size() >= 3 && f[0].rfind("0x", 0) == 0 && f[1].rfind("0x", 0) == 0) {
            size = f[1];
            file = f[2];
        } else {
            pending_input.clear();
            continue;
        }
        pending_input.clear();
        if (!loaded(output_section)) continue;
        unsigned long long bytes = std::strtoull(size.c_str(), nullptr, 16);
        Share &s = shares[origin(file)];
        (writable(output_section) ? s.data : s.code) += bytes;
    }
    std::vector<std::pair<std::string, Share>> sorted(shares.begin(), shares.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a.second.code + a.second.data > b.second.code + b.second.data;
    });
    unsigned long long code = 0, data = 0;
    for (const auto &[name, s] : sorted) code += s.code, data += s.data;
    std::printf("door %s: %.1f KB on the disk (debug information included), %.1f KB loaded "
                "(%.1f KB code and constants, %.1f KB data)\n",
                door.c_str(), st.st_size / 1024.0, (code + data) / 1024.0, code / 1024.0, data / 1024.0);
    std::printf("what each archive or object gives, largest first (code and constants + data = all, share):\n");
    for (const auto &[name, s] : sorted) {
        if (s.code + s.data == 0) continue;
        std::printf("  %-24s %s + %s = %s  %5.1f%%\n", name.c_str(), human(s.code).c_str(), human(s.data).c_str(),
                    human(s.code + s.data).c_str(), 100.0 * (s.code + s.data) / static_cast<double>(code + data));
    }
    return 0;
}
