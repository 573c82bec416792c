// The home page in the real program against the fake media server: the
// hero, the continue rail and the library rows (filled without scrolling),
// the wheel between the three zones, cards that open their pages, the
// calendar timeline and page; screenshots of every zone, dark and light.
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

#include "page_harness.h"

using tavrin::Json;
using tavrin::test::PageHarness;
using tavrin::test::Reply;
using namespace std::chrono_literals;

namespace {

std::string format_time(std::time_t t, const char* format, bool local) {
    std::tm tm{};
    if (local) localtime_r(&t, &tm);
    else gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// Trakt calendar items airing at 21:00 local time, `day` days from today.
Json calendar_item(int day, const std::string& show, int season, int number) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_mday += day;
    tm.tm_hour = 21;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::time_t at = std::mktime(&tm);
    return Json{{"first_aired", format_time(at, "%Y-%m-%dT%H:%M:%S.000Z", false)},
                {"episode",
                 {{"season", season},
                  {"number", number},
                  {"title", "Episode " + std::to_string(number)},
                  {"ids", {{"trakt", 1000 + day * 10 + number}}}}},
                {"show", {{"title", show}, {"ids", {{"trakt", 77}}}}}};
}

// A poster-like picture per item, so screenshots show images rather than
// the engine's broken-image marks.
std::string picture(const std::string& label, int hue) {
    std::string h = std::to_string(hue);
    return "<svg xmlns='http://www.w3.org/2000/svg' width='640' height='360' viewBox='0 0 640 360'>"
           "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>"
           "<stop offset='0' stop-color='hsl(" +
           h + ",45%,42%)'/><stop offset='1' stop-color='hsl(" + h +
           ",35%,12%)'/></linearGradient></defs><rect width='640' height='360' fill='url(#g)'/>"
           "<text x='320' y='200' font-size='64' font-family='sans-serif' fill='#ffffff40' text-anchor='middle'>" +
           label + "</text></svg>";
}

void serve_pictures(tavrin::test::FakeEmby& server) {
    const char* ids[] = {"m1", "m2", "m3", "s1", "e11", "e12", "e13", "e21", "e22", "e23", "lib-movies", "lib-shows"};
    int hue = 10;
    for (const char* id : ids) {
        for (const char* kind : {"/Images/Primary", "/Images/Backdrop/0", "/Images/Thumb"})
            server.on("GET", std::string("/Items/") + id + kind, Reply::text(200, picture(id, hue), "image/svg+xml"));
        hue += 37;
    }
}

class HomeFlows : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() {
        tavrin::test::PageOptions options;
        options.settings = {{"traktEnabled", true}, {"traktAccessToken", "trakt-access"}};
        start_page(options);
    }

    static constexpr const char* kStack = "document.querySelector('.home-stack').style.transform";

    // A wheel notch delivered to the page where the pointer is.
    static void wheel(PageHarness& p, int delta_y, const std::string& css = ".hero-copy") {
        p.run(
            "document.querySelector(arguments[0]).dispatchEvent("
            "new WheelEvent('wheel', {deltaY: arguments[1], bubbles: true}));",
            {css, delta_y});
    }

    static bool zone_is(PageHarness& p, int zone) {
        return p.wait_for(std::string(kStack) + " === 'translateY(" + std::to_string(-100 * zone) + "vh)'", 5s);
    }

    // The zone buttons of the side navigation, by their labels.
    static void open_zone(PageHarness& p, const char* label) {
        ASSERT_TRUE(p.click(std::string(".side-nav [title=\"") + label + "\"]"));
    }

    // The zone's slide over before a screenshot (the hero's dot bar moves
    // with the carousel all the time and is left out).
    static void settle() { EXPECT_TRUE(page().wait_still(".home-stack", false)); }

    // A picture of the page as it is in the light theme (the class goes on
    // the shell for the picture only).
    static void shoot_light(PageHarness& p, const std::string& name, const std::string& still, bool subtree) {
        p.run("document.querySelector('.app-shell').classList.add('light-mode');");
        EXPECT_TRUE(p.wait_still(still, subtree)) << name;
        p.screenshot(name);
        p.run("document.querySelector('.app-shell').classList.remove('light-mode');");
        EXPECT_TRUE(p.wait_still(still, subtree)) << name;
    }

    // Two wheel notches in one task of the page: the second arrives within
    // the zone cooldown that the first one starts, however busy the machine.
    static void wheel_twice(PageHarness& p, int first, int second) {
        p.run(
            "const el = document.querySelector('.hero-copy');"
            "for (const deltaY of [arguments[0], arguments[1]])"
            "  el.dispatchEvent(new WheelEvent('wheel', {deltaY, bubbles: true}));",
            {first, second});
    }

    // The cooldown of the last zone change (620 ms) over at once: the page's
    // clock is moved on by that much instead of being waited out.
    static void pass_cooldown(PageHarness& p) {
        p.run(
            "if (!window.__clockShift) {"
            "  const now = performance.now.bind(performance);"
            "  window.__clockShift = {ms: 0};"
            "  performance.now = () => now() + window.__clockShift.ms;"
            "}"
            "window.__clockShift.ms += 620;");
    }

    void SetUp() override {
        tavrin::test::PageSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        static int served_for = 0;
        bool fresh_program = served_for != page_starts();
        served_for = page_starts();
        if (fresh_program) serve_pictures(page().emby());
        // The flows follow one another on one page; one that failed may have
        // left it anywhere (a page open over the navigation), so the next
        // starts over from the stored settings.
        if (fresh_program || last_test_failed()) {
            ASSERT_TRUE(page().reload());
        }
    }

    static void set_theme(PageHarness& p, const char* mode) {
        p.invoke("save_settings", Json{{"payload", {{"themeMode", mode}}}});
        ASSERT_TRUE(p.reload());
        ASSERT_TRUE(p.wait_for_selector(".hero-copy"));
    }
};

}  // namespace

TEST_F(HomeFlows, ShowsTheHeroTheContinueRailAndFillsTheRowsWithoutScrolling) {
    PageHarness& p = page();
    ASSERT_TRUE(p.wait_for_selector(".hero-copy .title-text, .hero-copy .title-logo"));
    EXPECT_TRUE(p.wait_for_selector(".continue-rail .continue-card"));
    EXPECT_EQ(p.text(".continue-card .card-text strong"), "Northern Lights");
    // Both library rows fill while the hero stays in view.
    EXPECT_TRUE(
        p.wait_for("(() => { const rows = [...document.querySelectorAll('.zone-three .library-row')];"
                   " return rows.length === 2 && rows.every((row) => row.querySelector('.poster-card')); })()"));
    EXPECT_EQ(p.texts(".zone-three .row-header h2"), (std::vector<std::string>{"电影 >", "剧集 >"}));
    EXPECT_EQ(p.run(std::string("return ") + kStack + ";"), "translateY(0vh)");
    EXPECT_GE(p.count(".hero-dots button"), 1);
}

TEST_F(HomeFlows, TheWheelMovesBetweenTheZones) {
    PageHarness& p = page();
    ASSERT_TRUE(p.wait_for_selector(".hero-copy"));
    ASSERT_TRUE(zone_is(p, 0));
    wheel(p, 60);
    wheel(p, 60);
    EXPECT_TRUE(zone_is(p, 0));
    // The third notch changes the zone; a wheel within the cooldown is
    // dropped.
    wheel_twice(p, 60, 400);
    EXPECT_TRUE(zone_is(p, 1));
    EXPECT_TRUE(p.has_class(".side-nav [title=\"分类\"]", "active"));
    pass_cooldown(p);
    // The calendar timeline and the continue rail keep the wheel.
    wheel(p, 400, ".calendar-timeline-section");
    EXPECT_TRUE(zone_is(p, 1));
    wheel(p, 200);
    EXPECT_TRUE(zone_is(p, 2));
    pass_cooldown(p);
    wheel(p, -200);
    EXPECT_TRUE(zone_is(p, 1));
    pass_cooldown(p);
    wheel(p, -200);
    EXPECT_TRUE(zone_is(p, 0));
    pass_cooldown(p);
    wheel(p, 400, ".continue-rail");
    EXPECT_TRUE(zone_is(p, 0));
}

TEST_F(HomeFlows, CardsOpenTheirPages) {
    PageHarness& p = page();
    ASSERT_TRUE(p.wait_for_selector(".hero-copy"));
    open_zone(p, "媒体库");
    ASSERT_TRUE(zone_is(p, 2));
    ASSERT_TRUE(p.wait_for_selector(".zone-three .poster-card"));
    ASSERT_TRUE(p.click_resting(".zone-three .poster-card"));
    EXPECT_TRUE(p.wait_for_selector(".detail-page"));
    EXPECT_TRUE(p.eventually([&] { return !p.emby().requests_to("/Users/user-1/Items/m1").empty(); }));

    // A category opens its library listing.
    open_zone(p, "分类");
    ASSERT_TRUE(p.wait_for_selector(".category-rail .category-item"));
    ASSERT_TRUE(p.click_resting(".category-rail .category-item"));
    EXPECT_TRUE(p.wait_for_selector(".browse-page"));

    // A continue card's text opens its series.
    open_zone(p, "轮播");
    ASSERT_TRUE(p.wait_for_selector(".continue-card .card-text"));
    ASSERT_TRUE(p.click_resting(".continue-card .card-text"));
    EXPECT_TRUE(p.wait_for_selector(".detail-page"));
    EXPECT_TRUE(p.eventually([&] { return !p.emby().requests_to("/Users/user-1/Items/s1").empty(); }));
    open_zone(p, "轮播");
    EXPECT_TRUE(p.wait_for_selector(".hero-copy"));
}

TEST_F(HomeFlows, TheCalendarTimelineOpensTheCalendarPage) {
    PageHarness& p = page();
    std::string start = format_time(std::time(nullptr) - 604800, "%Y-%m-%d", true);
    Json items = Json::array();
    for (int day = -2; day <= 6; ++day)
        items.push_back(calendar_item(day, day == 1 ? "Northern Lights" : "Slow Tide", 1, 2 + day));
    items.push_back(calendar_item(1, "Northern Lights", 1, 9));
    p.trakt().on("GET", "/calendars/my/shows/" + start + "/45", Reply::json(items));
    ASSERT_TRUE(p.reload());
    ASSERT_TRUE(p.wait_for_selector(".hero-copy"));
    open_zone(p, "分类");
    ASSERT_TRUE(zone_is(p, 1));
    ASSERT_TRUE(p.wait_for_selector(".calendar-timeline-rail .calendar-episode-card"));
    EXPECT_EQ(p.count(".calendar-timeline-rail .calendar-day-column"), 5);
    EXPECT_TRUE(p.exists(".calendar-day-column.current"));
    EXPECT_TRUE(p.exists(".calendar-episode-card.is-bundle"));
    settle();
    p.screenshot("home-zone1-calendar-dark");
    shoot_light(p, "home-zone1-calendar-light", ".home-stack", false);

    ASSERT_TRUE(p.click(".calendar-title-button"));
    ASSERT_TRUE(p.wait_for_selector(".calendar-detail-page .calendar-detail-day.active"));
    EXPECT_EQ(p.count(".month-calendar-card"), 3);
    EXPECT_GE(p.count(".month-day.has-update"), 1);
    EXPECT_TRUE(p.wait_still(".calendar-detail-page"));
    p.screenshot("home-calendar-page-dark");
    shoot_light(p, "home-calendar-page-light", ".calendar-detail-page", true);
    // The page covers the chrome: what lies under the side navigation and
    // the search field is the calendar page, so no press reaches them.
    Json covered = p.run(R"(
const page = document.querySelector('.calendar-detail-page');
return [...document.querySelectorAll('.side-nav .nav-button, .search-field, .settings-button')].map((e) => {
  const r = e.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return page.contains(hit) ? 'page' : `${e.getAttribute('class')} under ${hit && hit.getAttribute('class')}`;
});)");
    ASSERT_TRUE(covered.is_array() && !covered.empty()) << covered.dump();
    for (const auto& entry : covered) EXPECT_EQ(entry, "page");
    // Escape closes it; the title opens it again.
    ASSERT_TRUE(p.press("Escape"));
    EXPECT_TRUE(p.wait_gone(".calendar-detail-page"));
    EXPECT_TRUE(zone_is(p, 1));
    ASSERT_TRUE(p.click(".calendar-title-button"));
    ASSERT_TRUE(p.wait_for_selector(".calendar-detail-page .calendar-detail-day.active"));
    wheel(p, 400, ".calendar-detail-timeline");
    EXPECT_TRUE(zone_is(p, 1));
    // The page slides in (18 px, more than half the button): a click aimed
    // while it moves lands beside the button once the page has come to rest.
    EXPECT_TRUE(p.wait_still(".calendar-detail-page"));
    ASSERT_TRUE(p.click(".calendar-detail-topbar .small-round"));
    EXPECT_TRUE(p.wait_gone(".calendar-detail-page"));
}

// A page with the floating back button, opened from the home page by a
// click on `opener`: at every animation frame from the one where the
// button first shows until the page's entry has ended (and at least
// 700 ms), the element at the button's centre is the button, so a click on
// it goes back rather than dragging the window.
TEST_F(HomeFlows, TheBackButtonIsAboveTheDragStripFromItsFirstFrame) {
    PageHarness& p = page();
    const std::pair<const char*, const char*> pages[] = {
        {".category-rail .category-item", ".browse-page"},
        {".settings-button:not(.refresh-button)", ".settings-page"},
        {".playlist-nav", ".playlists-page"},
    };
    for (const auto& [opener, shown] : pages) {
        SCOPED_TRACE(shown);
        open_zone(p, "分类");
        ASSERT_TRUE(zone_is(p, 1));
        ASSERT_TRUE(p.wait_for_selector(".category-rail .category-item"));
        // The zone's slide has ended (the hero's bars turn on).
        ASSERT_TRUE(p.wait_for("document.querySelector('.home-stack').getAnimations().length === 0"));
        Json seen = p.run_async(R"(
const opener = document.querySelector(arguments[0]);
const frames = { shown: 0, misses: [] };
let first = 0;
const started = performance.now();
const entering = () => document.getAnimations().some((a) => a.playState === 'running' &&
    a.effect && a.effect.getComputedTiming().endTime !== Infinity);
return await new Promise((done) => {
  const sample = (now) => {
    const back = document.querySelector('.floating-back');
    if (back) {
      first = first || now;
      frames.shown += 1;
      const r = back.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!back.contains(hit)) frames.misses.push(`${Math.round(now - first)} ms: ${hit ? hit.getAttribute('class') : 'nothing'}`);
    }
    if (first && now - first >= 700 && !entering()) return done(frames);
    if (now - started > 8000) return done({ ...frames, timedOut: true, entering: entering() });
    requestAnimationFrame(sample);
  };
  opener.click();
  requestAnimationFrame(sample);
});)",
                                {opener});
        ASSERT_TRUE(seen.is_object()) << seen.dump();
        EXPECT_FALSE(seen.contains("timedOut")) << seen.dump();
        EXPECT_GT(seen.value("shown", 0), 0) << seen.dump();
        EXPECT_EQ(seen["misses"], Json::array()) << seen.dump();
        EXPECT_TRUE(p.exists(shown));
        ASSERT_TRUE(p.click(".floating-back"));
        EXPECT_TRUE(p.wait_gone(shown));
    }
    open_zone(p, "轮播");
    EXPECT_TRUE(zone_is(p, 0));
}

TEST_F(HomeFlows, ScreenshotsOfTheThreeZonesDarkAndLight) {
    PageHarness& p = page();
    for (const char* mode : {"dark", "light"}) {
        set_theme(p, mode);
        EXPECT_EQ(p.has_class(".app-shell", "light-mode"), std::string(mode) == "light");
        ASSERT_TRUE(p.wait_for_selector(".continue-card"));
        settle();
        EXPECT_FALSE(p.screenshot(std::string("home-zone0-") + mode).empty());
        open_zone(p, "分类");
        ASSERT_TRUE(zone_is(p, 1));
        settle();
        EXPECT_FALSE(p.screenshot(std::string("home-zone1-") + mode).empty());
        open_zone(p, "媒体库");
        ASSERT_TRUE(zone_is(p, 2));
        ASSERT_TRUE(p.wait_for_selector(".zone-three .poster-card"));
        settle();
        EXPECT_FALSE(p.screenshot(std::string("home-zone2-") + mode).empty());
        open_zone(p, "轮播");
        ASSERT_TRUE(zone_is(p, 0));
    }
    set_theme(p, "dark");
}

// A connected server that cannot be reached is no missing server: the home
// page shows the failure with the reason and another try, not the hint to
// connect one, after the toast has gone too; dark and light.
TEST_F(HomeFlows, AServerThatCannotBeReachedShowsTheFailureAndAnotherTry) {
    PageHarness& p = page();
    Json unreachable = p.initial_settings();
    unreachable["servers"][0]["lines"][0]["url"] = tavrin::test::dead_url();
    for (const char* mode : {"dark", "light"}) {
        SCOPED_TRACE(mode);
        unreachable["themeMode"] = mode;
        p.write_settings(unreachable);
        ASSERT_TRUE(p.reload());
        ASSERT_TRUE(p.wait_for_selector(".home-failure"));
        EXPECT_EQ(p.text(".home-failure h1"), "读取 Emby 失败");
        EXPECT_FALSE(p.text(".home-failure p").empty());
        ASSERT_TRUE(p.wait_gone(".global-toast"));
        EXPECT_TRUE(p.exists(".home-failure"));
        EXPECT_FALSE(p.exists(".empty-panel:not(.home-failure)"));
        EXPECT_FALSE(p.screenshot(std::string("home-failure-") + mode).empty());
    }
    // The server answers again: the same page, one click.
    p.write_settings(p.initial_settings());
    ASSERT_TRUE(p.click(".home-failure .pill-button"));
    EXPECT_TRUE(p.wait_for_selector(".hero-copy"));
    ASSERT_TRUE(p.reload());
}

// A settings file the program cannot use: the user is told once where it
// went, as the program reads it, and not again on the next start of the
// page. Last in the suite: the program tells this once in its lifetime.
TEST_F(HomeFlows, ZzAnUnusableSettingsFileIsNamedOnce) {
    PageHarness& p = page();
    // The page of the last reload has read its settings: its read must not
    // be the one that meets the broken file.
    ASSERT_TRUE(p.wait_for_selector(".hero-copy"));
    const auto file = p.sandbox().data_dir() / "tavrin-config.json";
    auto kept = file;
    kept += ".invalid";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "{\"servers\": [ broken";
    }
    ASSERT_TRUE(p.reload());
    EXPECT_TRUE(p.wait_for_text(".global-toast.error", "设置文件无法读取，原文件已保留为 " + kept.string()))
        << p.text(".global-toast");
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_FALSE(p.screenshot("settings-kept-copy-toast").empty());
    ASSERT_TRUE(p.reload());
    ASSERT_TRUE(p.wait_for_selector(".empty-home .empty-panel"));
    EXPECT_FALSE(p.exists(".global-toast"));
    p.write_settings(p.initial_settings());
    ASSERT_TRUE(p.reload());
}
