// The wall's web page in a real browser: headless Chromium renders a page
// whose comments carry colour codes and a caller's script. The text must
// show as text, the script must never run, and the colours must be on the
// screen.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "e2e/door_run.h"
#include "lqwall/lqwall_run.h"

using namespace door_e2e;

namespace {

// Runs a command with a time bound; its standard output.
std::string run_shell(const std::string &command, int &status) {
    std::string out;
    // Standard error is thrown away, so only the page or the exit status can tell of trouble. On
    // running out of time, timeout itself exits with 124, which reaches the caller as a non-zero
    // status.
    FILE *p = popen(("timeout 90 " + command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // This is a wait status, not a bare exit code: an exit of 1 reads as 256. Only comparing it
    // with 0 is meaningful as it stands.
    status = pclose(p);
    return out;
}

// The text goes to the shell unquoted, so paths in it must hold no spaces. The profile directory
// has to outlive the run.
std::string chromium(const TempDir &profile, const std::string &what) {
    return "chromium --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars "
           "--user-data-dir=" + profile.path() + " " + what;
}

struct Pixels {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

bool read_png(const std::string &path, Pixels &px) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Set between the two libpng calls: the first fills in the header's own format, and both the
    // size below and the final conversion follow this one. At three bytes a pixel, 900 by 400
    // needs 1,080,000 bytes.
    image.format = PNG_FORMAT_RGB;
    px.width = image.width;
    px.height = image.height;
    px.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 packs the rows without padding, which count_near relies on when it steps
    // by three.
    return png_image_finish_read(&image, nullptr, px.rgb.data(), 0, nullptr) != 0;
}

// Pixels close to a colour: glyphs are smoothed at their edges, but their
// strokes carry the colour itself.
size_t count_near(const Pixels &px, uint32_t colour) {
    const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    size_t n = 0;
    // Each channel may be off by at most 23, so 0xAA0000 takes reds from 147 to 193 but not
    // 0xFF5555.
    for (size_t i = 0; i + 2 < px.rgb.size(); i += 3)
        if (std::abs(px.rgb[i] - r) < 24 && std::abs(px.rgb[i + 1] - g) < 24 && std::abs(px.rgb[i + 2] - b) < 24) ++n;
    return n;
}

TEST(WallPageInABrowser, TextStaysTextTheScriptNeverRunsTheColoursShow) {
    if (system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
    DoorSite site;
    site.config("SystemName Quip Station\n");
    site.wall({
        {"Mallory", "<b>Evil</b>", "<script>document.title='pwned'</script>`4RED RED RED"},
        {"Ann Lee", "Springfield", "`9BLUE BLUE `0GREEN GREEN `$YELLOW YELLOW"},
    });
    const std::string page = site.dir().file("wall.html");
    ASSERT_EQ(lqwall_test::run({"html", site.data_dir(), "-o", page}).code, 0);

    TempDir profile;
    int status = 0;
    // The DOM is dumped after scripts have had their chance to run, so a changed title would show
    // in it.
    const std::string dom = run_shell(chromium(profile, "--dump-dom file://" + page), status);
    ASSERT_EQ(status, 0) << "chromium failed";
    // A cut-off dump would pass the checks for absent text below, so the end of the page must be
    // there first.
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("&lt;script&gt;document.title='pwned'&lt;/script&gt;"), std::string::npos)
        << "the caller's script shows as text";
    EXPECT_NE(dom.find("&lt;b&gt;Evil&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(dom.find("pwned</title>"), std::string::npos) << "the script never ran";
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_NE(dom.find("<title>The last few callers to Quip Station</title>"), std::string::npos);
    for (const char *span : {"<span class=\"f4\">RED RED RED</span>", "<span class=\"f9\">BLUE BLUE </span>",
                             "<span class=\"f10\">GREEN GREEN </span>", "<span class=\"f14\">YELLOW YELLOW</span>",
                             "<span class=\"f11\">Mallory"})
        EXPECT_NE(dom.find(span), std::string::npos) << span;

    const std::string shot = site.dir().file("wall.png");
    // The status is not checked here; a missing or unreadable picture fails at read_png.
    run_shell(chromium(profile, "--window-size=900,400 --screenshot=" + shot + " file://" + page), status);
    Pixels px;
    ASSERT_TRUE(read_png(shot, px)) << "no screenshot";
    ASSERT_GT(px.width, 0u);
    struct Colour {
        const char *what;
        uint32_t rgb;
    } colours[] = {{"red (`4)", 0xAA0000},         {"bright blue (`9)", 0x5555FF},
                   {"bright green (`0)", 0x55FF55}, {"bright yellow (`$, the heading)", 0xFFFF55},
                   {"bright cyan (names)", 0x55FFFF}, {"bright red (the system's name)", 0xFF5555}};
    for (const Colour &c : colours) EXPECT_GT(count_near(px, c.rgb), 20u) << c.what;
    // Bright green, 0x55FF55, is 85 away in each channel and does not count here.
    EXPECT_EQ(count_near(px, 0x00AA00), 0u) << "no plain green anywhere on this page";
}

}  // namespace
