// How the main window's pages look, measured in the real program's web view
// from what it paints: server cards that hold their content at every window
// size, hero copy readable over light and dark artwork, the active server
// button's mark, the backdrop behind the fixed chrome, and Latin and Chinese
// texts on one baseline.
#include <atomic>
#include <string>
#include <vector>

#include "page_harness.h"

using tavrin::Json;
using tavrin::test::FakeEmby;
using tavrin::test::PageHarness;
using tavrin::test::RecordedRequest;
using tavrin::test::Reply;
using namespace std::chrono_literals;

namespace {

// The artwork every title answers with: a pale sky or a near-black night.
// Answered uncached, so a reload shows the one in force.
std::atomic<bool> g_light_artwork{true};

std::string artwork(bool light) {
    const char* top = light ? "#f7fbff" : "#060608";
    const char* bottom = light ? "#d6e9ff" : "#000000";
    return std::string(
               "<svg xmlns='http://www.w3.org/2000/svg' width='1600' height='900'>"
               "<defs><linearGradient id='g' x1='0' y1='0' x2='0' y2='1'><stop offset='0' stop-color='") +
           top + "'/><stop offset='1' stop-color='" + bottom +
           "'/></linearGradient></defs><rect width='1600' height='900' fill='url(#g)'/></svg>";
}

void serve_artwork(FakeEmby& server) {
    using namespace tavrin::test::emby_items;
    server.add_items({
        movie("m4", "流浪地球", 2019,
              {{"ParentId", "lib-movies"},
               {"Genres", Json::array({"科幻", "冒险", "灾难"})},
               {"Overview", "太阳即将毁灭，人类开启流浪地球计划。"}}),
        // Half watched, so the continue rail mixes a Chinese title with the
        // Latin one of the demo series.
        movie("m5", "让子弹飞", 2010,
              {{"ParentId", "lib-movies"},
               {"UserData",
                {{"PlaybackPositionTicks", 18000000000LL},
                 {"PlayedPercentage", 25.0},
                 {"Played", false},
                 {"IsFavorite", false},
                 {"LastPlayedDate", "2024-02-02T20:00:00.0000000Z"}}}}),
    });
    // A library as large as a real one, so its pages scroll.
    std::vector<std::string> ids = {"m1", "m2", "m3", "m4", "m5", "s1", "e12"};
    for (int n = 10; n < 40; ++n) {
        ids.push_back("m" + std::to_string(n));
        server.add_item(movie(ids.back(), (n % 2 ? "影片 " : "Film ") + std::to_string(n), 1990 + n,
                              {{"ParentId", "lib-movies"}, {"DateCreated", "2020-01-01T00:00:00.0000000Z"}}));
    }
    auto answer = [](const RecordedRequest&) {
        Reply reply = Reply::text(200, artwork(g_light_artwork), "image/svg+xml");
        reply.headers.push_back({"Cache-Control", "no-store"});
        return reply;
    };
    for (const std::string& id : ids)
        for (const char* kind : {"/Images/Primary", "/Images/Backdrop/0", "/Images/Thumb"})
            server.on("GET", std::string("/Items/") + id + kind, answer);
}

// In-page helpers for the measuring scripts: the screenshot as pixels, a
// CSS colour as the sRGB it renders, relative luminance and contrast.
const char* kPixels = R"(
const lin = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const luminance = ([r, g, b]) => 0.2126 * lin(r / 255) + 0.7152 * lin(g / 255) + 0.0722 * lin(b / 255);
const contrast = (a, b) => { const x = luminance(a), y = luminance(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
const swatch = document.createElement('canvas').getContext('2d', {willReadFrequently: true});
const rendered = (css) => { swatch.clearRect(0, 0, 1, 1); swatch.fillStyle = css; swatch.fillRect(0, 0, 1, 1);
  const d = swatch.getImageData(0, 0, 1, 1).data; return [d[0], d[1], d[2], d[3] / 255]; };
const over = ([r, g, b, a], under) => [r * a + under[0] * (1 - a), g * a + under[1] * (1 - a), b * a + under[2] * (1 - a)];
const picture = async (png) => {
  const img = new Image(); img.src = 'data:image/png;base64,' + png; await img.decode();
  const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
  const g = c.getContext('2d'); g.drawImage(img, 0, 0);
  const data = g.getImageData(0, 0, img.width, img.height).data, k = img.width / innerWidth;
  return { k, at: (x, y) => { const i = (Math.floor(y * k) * img.width + Math.floor(x * k)) * 4; return [data[i], data[i + 1], data[i + 2]]; },
           rows: (fn, rect) => { for (let y = Math.ceil(rect.top * k); y < Math.floor(rect.bottom * k); y += 1)
             for (let x = Math.ceil(rect.left * k); x < Math.floor(rect.right * k); x += 1) {
               const i = (y * img.width + x) * 4; fn([data[i], data[i + 1], data[i + 2]], x / k, y / k); } } };
};
)";

class LookFlows : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() {
        tavrin::test::PageOptions options;
        options.second_server = true;
        options.prepare_emby = serve_artwork;
        start_page(options);
    }

    // The stored profile with the names and figures of a real library, in
    // the given theme, at the given window size.
    static void open_home(const std::string& theme, int width = 1440, int height = 920) {
        PageHarness& p = page();
        Json doc = p.initial_settings();
        doc["themeMode"] = theme;
        doc["servers"][0]["name"] = "家庭影院";
        doc["servers"][0]["stats"] = {
            {"online", true}, {"libraries", 2}, {"movieCount", 43}, {"seriesCount", 6}, {"episodeCount", 1260}};
        p.write_settings(doc);
        resize(width, height);
        ASSERT_TRUE(p.reload());
        ASSERT_TRUE(p.wait_for_selector(".zone-hero .hero-copy .title-text"));
    }

    static void resize(int width, int height) {
        PageHarness& p = page();
        p.driver().post("/window/rect", Json{{"width", width}, {"height", height}});
        ASSERT_TRUE(
            p.wait_for("innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height)))
            << "window is " << p.run("return [innerWidth, innerHeight];");
    }

    static void open_detail_of_hero() {
        PageHarness& p = page();
        ASSERT_TRUE(p.click(".zone-hero .hero-actions .pill-button"));
        ASSERT_TRUE(p.wait_for_selector(".detail-page .detail-copy .title-text"));
        ASSERT_TRUE(
            p.wait_for("(() => { const i = document.querySelector('.detail-hero .zone-backdrop');"
                       " return i && i.complete && i.naturalWidth > 0; })()"));
        ASSERT_TRUE(p.settle_animations());
    }

    // A picture of the page as its DOM stands now.
    static std::string current_picture() {
        std::string png = page().current_picture();
        EXPECT_FALSE(png.empty()) << "no picture caught up with the page";
        return png;
    }

    // Worst contrast of each text of the copy over what is painted behind
    // it: the texts' boxes and colours are read, the texts made transparent,
    // the page captured, and each text colour laid over every pixel of its
    // box. On the home hero a capture that a turn of the carousel overtook
    // (another backdrop element, or its fade still running) is taken again.
    static Json copy_contrast(const std::string& copy, const std::string& backdrop) {
        PageHarness& p = page();
        // The carousel turns every 3.6 s, which a busy machine's capture
        // can outlast: from the dot's click until the picture is read the
        // page's clock stands still, so the hero it shows stays.
        const bool carousel = copy.find("zone-hero") != std::string::npos;
        auto release_clock = [&] {
            p.run("if (window.__lookClock) { performance.now = window.__lookClock; delete window.__lookClock; }");
        };
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (carousel) {
                release_clock();
                p.run(
                    "const real = performance.now.bind(performance); const at = real();"
                    "window.__lookClock = real; performance.now = () => at;"
                    "const d = [...document.querySelectorAll('.hero-dots button')];"
                    "const i = d.findIndex((b) => b.classList.contains('active')); d[(i + 1) % d.length].click();");
            }
            EXPECT_TRUE(
                p.wait_for("(() => { const i = document.querySelector('" + backdrop +
                           "'); return i && i.complete && i.naturalWidth > 0 && i.getAnimations().length === 0; })()"));
            p.run(R"(
const [copy, backdrop] = arguments;
const texts = [];
for (const el of document.querySelectorAll(copy + ' *')) {
  for (const node of el.childNodes) {
    if (node.nodeType !== 3 || !node.textContent.trim()) continue;
    const range = document.createRange(); range.selectNodeContents(node);
    texts.push({text: node.textContent.trim(), cls: String(el.className), color: getComputedStyle(el).color,
                rects: [...range.getClientRects()].map((r) => ({top: r.top, bottom: r.bottom, left: r.left, right: r.right}))});
  }
}
const img = document.querySelector(backdrop);
img.dataset.measured = 'yes';
const hide = document.createElement('style');
hide.id = 'look-hide';
hide.textContent = copy + ' *{color:transparent!important;-webkit-text-fill-color:transparent!important;text-shadow:none!important}';
document.head.appendChild(hide);
window.__look = texts;
)",
                  {copy, backdrop});
            std::string png = current_picture();
            Json result = p.run_async(std::string(kPixels) + R"(
const [png, backdrop] = arguments;
document.getElementById('look-hide').remove();
const img = document.querySelector(backdrop);
if (!img || img.dataset.measured !== 'yes' || img.getAnimations().length) return null;
const shot = await picture(png);
return window.__look.map(({text, cls, color, rects}) => {
  const fill = rendered(color);
  let worst = Infinity, where = null;
  for (const rect of rects) shot.rows((px, x, y) => {
    const ratio = contrast(over(fill, px), px);
    if (ratio < worst) { worst = ratio; where = [Math.round(x), Math.round(y), px]; }
  }, rect);
  return {text, cls, worst: Math.round(worst * 100) / 100, where};
});
)",
                                      {png, backdrop});
            if (carousel) release_clock();
            if (!result.is_null()) return result;
        }
        ADD_FAILURE() << "no capture of " << copy << " outlasted the carousel";
        return Json::array();
    }

    // The baseline of the first line of each match: the top of a zero-size
    // inline box put in front of its text.
    static Json baselines(const std::string& css) {
        return page().run(R"(
return [...document.querySelectorAll(arguments[0])].map((e) => {
  const m = document.createElement('span');
  m.style.cssText = 'display:inline-block;width:0;height:0;vertical-align:baseline';
  e.insertBefore(m, e.firstChild);
  const y = m.getBoundingClientRect().top;
  m.remove();
  return {text: e.textContent.trim(), y};
});)",
                          {css});
    }
};

}  // namespace

// The server cards at their narrowest: at every window width from the
// smallest the window allows to a wide screen, nothing inside a card leaves
// it and neither the server's name nor the line label is cut.
TEST_F(LookFlows, ServerCardsHoldTheirContentAtEveryWindowSize) {
    PageHarness& p = page();
    open_home("dark", 1100, 720);
    ASSERT_TRUE(p.click(".server-switch"));
    ASSERT_TRUE(p.wait_for_selector(".servers-page .server-card"));
    ASSERT_TRUE(p.settle_animations());
    std::vector<std::pair<int, int>> sizes = {{1100, 720}, {1440, 920}, {1920, 1080}};
    for (int width = 1100; width <= 1920; width += 12) sizes.push_back({width, 800});
    for (auto [width, height] : sizes) {
        resize(width, height);
        Json faults = p.run(R"(
const faults = [];
for (const card of document.querySelectorAll('.server-card')) {
  const box = card.getBoundingClientRect();
  for (const e of card.querySelectorAll('*')) {
    const r = e.getBoundingClientRect();
    if (!r.width) continue;
    if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5)
      faults.push(e.tagName + ' "' + e.textContent + '" leaves its card by ' + Math.round(Math.max(r.right - box.right, box.left - r.left, r.bottom - box.bottom)) + ' px');
  }
  for (const e of card.querySelectorAll('.server-card-head strong, .active-line-label'))
    if (e.scrollWidth > e.clientWidth) faults.push('"' + e.textContent + '" is cut to ' + e.clientWidth + ' of ' + e.scrollWidth + ' px');
}
return faults;)");
        EXPECT_EQ(faults, Json::array()) << "at " << width << "x" << height;
    }
    EXPECT_EQ(p.text(".server-card.active .server-card-head strong"), "家庭影院");
}

// Title, year, tags and overview of the home hero and of the detail hero
// keep 4.5 : 1 over a pale and over a near-black artwork, in both themes.
TEST_F(LookFlows, HeroCopyIsReadableOverLightAndDarkArtwork) {
    PageHarness& p = page();
    for (const std::string theme : {"dark", "light"}) {
        for (bool light_art : {true, false}) {
            g_light_artwork = light_art;
            open_home(theme);
            std::string where = theme + " theme over " + (light_art ? "light" : "dark") + " artwork";
            for (const auto& [copy, backdrop] : std::vector<std::pair<std::string, std::string>>{
                     {".zone-hero .hero-copy", ".zone-hero .zone-backdrop"},
                     {".detail-hero .hero-copy", ".detail-hero .zone-backdrop"}}) {
                if (copy.find("detail") != std::string::npos) open_detail_of_hero();
                Json texts = copy_contrast(copy, backdrop);
                EXPECT_GE(texts.size(), 4u) << where << ": " << texts;
                for (const Json& t : texts)
                    EXPECT_GE(t["worst"].get<double>(), 4.5) << copy << " in the " << where << ": " << t;
            }
            p.screenshot("look-hero-detail-" + theme + (light_art ? "-light-art" : "-dark-art"));
        }
    }
    g_light_artwork = true;
}

// On the servers page the server button is active: its white mark must
// stand out from the white fill in the dark theme (and from the grey one
// in the light theme) by at least the 3 : 1 of a graphic.
TEST_F(LookFlows, ActiveServerButtonShowsItsMark) {
    PageHarness& p = page();
    for (const std::string theme : {"dark", "light"}) {
        open_home(theme);
        ASSERT_TRUE(p.click(".server-switch"));
        ASSERT_TRUE(p.wait_for_selector(".server-switch.active .tavmark-mark"));
        ASSERT_TRUE(p.wait_for("document.querySelector('.server-switch .tavmark-mark').complete"));
        ASSERT_TRUE(p.settle_animations());
        std::string png = current_picture();
        Json best = p.run_async(std::string(kPixels) + R"(
const shot = await picture(arguments[0]);
const button = document.querySelector('.server-switch').getBoundingClientRect();
const mark = document.querySelector('.server-switch .tavmark-mark').getBoundingClientRect();
const fill = shot.at(button.left + 7, button.top + button.height / 2);
let best = 1;
shot.rows((px) => { best = Math.max(best, contrast(px, fill)); }, mark);
return {best: Math.round(best * 100) / 100, fill};)",
                                {png});
        EXPECT_GE(best["best"].get<double>(), 3.0) << theme << ": " << best;
    }
}

// Content scrolled under the back button, the search field and the window
// buttons meets a backdrop: in the strip between them the painted colour
// stays near the canvas although bright (or, in the light theme, dark)
// artwork lies beneath, on the detail page and on a browse page.
TEST_F(LookFlows, FixedChromeHasABackdropOverScrolledContent) {
    PageHarness& p = page();
    for (const std::string theme : {"dark", "light"}) {
        g_light_artwork = theme == "dark";
        open_home(theme);
        struct Case {
            std::string name, scroller;
        };
        for (const Case& c : std::vector<Case>{{"detail", ".detail-page"}, {"browse", ".browse-page"}}) {
            if (c.name == "detail") {
                open_detail_of_hero();
            } else {
                ASSERT_TRUE(p.click(".side-nav [title='分类']"));
                ASSERT_TRUE(p.click_resting(".category-rail .category-item", "电影"));
                ASSERT_TRUE(p.wait_for_selector(".standard-page .poster-card img"));
                ASSERT_TRUE(p.wait_for("document.querySelector('.browse-page .poster-shell img').complete"));
            }
            ASSERT_TRUE(p.settle_animations());
            // Artwork (the hero's, or the first posters') under the strip.
            p.run(
                "const s = document.querySelector(arguments[0]);"
                "const t = s.querySelector('.detail-hero, .poster-shell');"
                "s.scrollTop += t.getBoundingClientRect().top + (arguments[1] === 'detail' ? 200 : 40);",
                {c.scroller, c.name});
            ASSERT_TRUE(p.wait_for("(() => { const r = document.querySelector('" + c.scroller +
                                   "').querySelector('.detail-hero, .poster-shell').getBoundingClientRect();"
                                   " return r.top < 0 && r.bottom > 40; })()"))
                << "nothing lies under the chrome on the " << c.name << " page";
            std::string png = current_picture();
            Json strip = p.run_async(std::string(kPixels) + R"(
const shot = await picture(arguments[0]);
const canvas = rendered(getComputedStyle(document.querySelector('.app-shell')).getPropertyValue('--bg-canvas'));
const back = document.querySelector('.floating-back').getBoundingClientRect();
const search = document.querySelector('.search-control').getBoundingClientRect();
let worst = 1, at = null;
shot.rows((px, x, y) => { const r = contrast(px, canvas); if (r > worst) { worst = r; at = [Math.round(x), Math.round(y), px]; } },
          {top: 0, bottom: 40, left: back.right + 12, right: search.left - 12});
return {worst: Math.round(worst * 100) / 100, at, canvas};)",
                                     {png});
            EXPECT_LE(strip["worst"].get<double>(), 2.0) << c.name << " in the " << theme << " theme: " << strip;
            p.screenshot("look-chrome-" + c.name + "-" + theme);
            ASSERT_TRUE(p.click(".floating-back"));
            ASSERT_TRUE(p.wait_for_selector(".zone-hero .hero-copy"));
        }
    }
    g_light_artwork = true;
}

// Labels and values of the resource detail grid, and the Latin and Chinese
// titles of the continue rail, sit on one baseline.
TEST_F(LookFlows, LatinAndChineseTextsShareTheirBaseline) {
    PageHarness& p = page();
    open_home("dark");
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.continue-card .card-text strong').length >= 2"));
    Json titles = baselines(".continue-card .card-text strong");
    for (const Json& t : titles) EXPECT_NEAR(t["y"].get<double>(), titles[0]["y"].get<double>(), 0.5) << titles;

    ASSERT_TRUE(p.click_resting(".continue-card .card-text", "让子弹飞"));
    ASSERT_TRUE(p.wait_for_selector(".detail-page .resource-detail-toggle"));
    // The page slides in as it enters: the toggle is clicked where it stops.
    ASSERT_TRUE(p.click_resting(".resource-detail-toggle"));
    ASSERT_TRUE(p.wait_for_selector(".resource-detail-grid .resource-detail-item"));
    Json rows = p.run(R"(
return [...document.querySelectorAll('.resource-detail-item:not(.wide)')].map((item) => {
  const y = (e) => { const m = document.createElement('span');
    m.style.cssText = 'display:inline-block;width:0;height:0;vertical-align:baseline';
    e.insertBefore(m, e.firstChild); const v = m.getBoundingClientRect().top; m.remove(); return v; };
  const [label, value] = item.children;
  return {label: label.textContent, value: value.textContent, gap: y(value) - y(label)};
});)");
    ASSERT_GE(rows.size(), 4u);
    for (const Json& row : rows) EXPECT_NEAR(row["gap"].get<double>(), 0, 0.5) << row;
}
