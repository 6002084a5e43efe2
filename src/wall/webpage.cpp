// The web page of the wall.
//
// Text is CP437 in the records and UTF-8 on the page. Each run of one
// attribute is a span with its colour classes; the lines sit in one <pre>
// so that the columns line up as they do on a caller's screen. Nothing on
// the page but the stylesheet in its head: the Content-Security-Policy says
// so to the browser as well, in case an escape were ever missed.
#include "wall/webpage.h"

#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "wall/shown.h"
#include "wall/store.h"

namespace {

// The PC's palette, in attribute order.
constexpr const char *palette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

// CP437 text as escaped UTF-8 for an HTML text node or attribute value.
void append_escaped(std::string &out, std::string_view cp437) {
    for (char ch : cp437) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: utf8_append(out, cp437_to_unicode(static_cast<uint8_t>(ch))); break;
        }
    }
}

std::string stylesheet() {
    std::string css =
        "body{margin:1em;background:#000000;color:#aaaaaa}"
        "pre{margin:0;font-family:\"DejaVu Sans Mono\",\"Liberation Mono\",monospace;"
        "font-size:16px;line-height:1.2}";
    char rule[64];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(rule, sizeof rule, ".f%d{color:%s}", i, palette[i]);
        css += rule;
    }
    for (int i = 1; i < 8; ++i) {
        std::snprintf(rule, sizeof rule, ".b%d{background:%s}", i, palette[i]);
        css += rule;
    }
    css += ".blink{animation:blink 1s steps(1) infinite}@keyframes blink{50%{visibility:hidden}}";
    return css;
}

}  // namespace

Viewer wall_public_viewer(std::string_view system_name) { return Viewer{"Guest", "Guest", 0, system_name}; }

std::string webpage_classes(uint8_t attribute) {
    std::string classes = "f" + std::to_string(attribute & 0x0F);
    int background = (attribute >> 4) & 0x07;
    if (background != 0) classes += " b" + std::to_string(background);
    if (attribute & 0x80) classes += " blink";
    return classes;
}

std::string wall_webpage_html(const std::vector<LQUIPDATA> &wall, const Viewer &viewer) {
    std::string title;
    append_escaped(title, "The last few callers to " + std::string(viewer.system_name));
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n<title>" +
        title + "</title>\n<style>" + stylesheet() + "</style>\n</head>\n<body>\n<pre>";
    for (const ShownLine &line : shown_wall(wall, viewer)) {
        for (const ShownRun &run : line) {
            html += "<span class=\"" + webpage_classes(run.attribute) + "\">";
            append_escaped(html, run.text);
            html += "</span>";
        }
        html += "\n";
    }
    html += "</pre>\n</body>\n</html>\n";
    return html;
}

bool wall_webpage_write(const char *path, const std::vector<LQUIPDATA> &wall, const Viewer &viewer,
                     std::string &reason) {
    // A web server reads the page as another user: it keeps the mode of
    // the page it replaces, and a first page gets what fopen() would give.
    StoreResult written = store_replace_file(path, wall_webpage_html(wall, viewer));
    if (!written.ok()) reason = written.reason;
    return written.ok();
}

namespace {

std::string followed_page;
std::string followed_system;
std::string follow_failure;

void update_followed_page(const std::vector<LQUIPDATA> &wall) {
    std::string reason;
    if (!wall_webpage_write(followed_page.c_str(), wall, wall_public_viewer(followed_system), reason))
        follow_failure = reason;
}

}  // namespace

void wall_webpage_follow(const char *page_path, std::string_view system_name) {
    followed_page = page_path != nullptr ? page_path : "";
    followed_system = cp437_from_typed(system_name);
    follow_failure.clear();
    store_set_after_write(followed_page.empty() ? nullptr : update_followed_page);
}

std::string wall_webpage_take_failure() {
    std::string failure;
    failure.swap(follow_failure);
    return failure;
}
