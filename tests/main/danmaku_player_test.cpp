// Danmaku over a playing title in the real program: real mpv plays a clip
// that ffmpeg made, streamed by the fake media server; the player window
// loads the comment document from the fake danmaku host through
// fetch_danmaku and shows the comments over the video. A comment written as
// markup shows as its characters.
#include <thread>

#include "page_harness.h"

using tavrin::Json;
using tavrin::test::PageHarness;
using tavrin::test::Reply;
using namespace std::chrono_literals;

namespace {

// A comment document in the common XML form: one scroll comment every
// 0.4 s, a top and a bottom one now and then, and a comment in markup.
std::string comment_document() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><i>";
    for (int i = 0; i < 70; ++i) {
        double time = 0.3 + i * 0.4;
        int mode = i % 9 == 4 ? 5 : i % 9 == 8 ? 4 : 1;
        xml += "<d p=\"" + std::to_string(time) + "," + std::to_string(mode) + ",25,16777215\">弹幕 " +
               std::to_string(i) + " 前方高能</d>";
    }
    // The comment in markup comes back every 4 s: the engine skips what is
    // already late when playback or the document's load runs behind (as on
    // a busy machine), and the test must still meet one.
    for (int second = 1; second <= 25; second += 4)
        xml += "<d p=\"" + std::to_string(second) + ".0,1,25,65280\">&lt;img src=x onerror=alert(1)&gt;</d>";
    xml += "</i>";
    return xml;
}

class DanmakuPlayer : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() { start_page(); }
};

}  // namespace

TEST_F(DanmakuPlayer, CommentsShowOverAPlayingTitle) {
    PageHarness& p = page();
    ASSERT_TRUE(p.add_playable_movie("dm-movie", "弹幕电影", 2024, 30));
    p.danmaku().on("GET", "/comments.xml", Reply::text(200, comment_document(), "text/xml; charset=utf-8"));

    Json detail = p.invoke("get_emby_detail", {{"payload", {{"id", "dm-movie"}}}});
    ASSERT_EQ(detail["v"].value("ok", false), true) << detail.dump();
    Json media = detail["v"]["data"]["media"];
    Json player_settings = {{"skipMarkers", Json::object()}, {"showResourceTags", true},
                            {"danmakuEnabled", true},        {"danmakuApiUrl", p.danmaku().url() + "/comments.xml"},
                            {"danmakuFontSize", 30},         {"danmakuArea", 0.75}};
    std::string main_handle = p.current_handle();
    Json opened = p.open_player(media, player_settings);
    ASSERT_EQ(opened["v"].value("ok", false), true) << opened.dump();
    std::string player = p.wait_for_window({main_handle});
    ASSERT_FALSE(player.empty());
    ASSERT_TRUE(p.switch_to(player));
    // The markup comment runs early and its element goes back to the pool
    // once it has crossed; on a loaded machine a later look can miss it, so
    // a watcher notes it from the start.
    ASSERT_EQ(p.run("window.sawMarkupComment = false;"
                    "new MutationObserver(() => { if ([...document.querySelectorAll('.danmaku-item')].some("
                    "e => e.textContent === '<img src=x onerror=alert(1)>')) window.sawMarkupComment = true; })"
                    ".observe(document.documentElement, {subtree: true, childList: true, characterData: true});"
                    "return true;"),
              Json(true));
    ASSERT_TRUE(p.wait_for_video());

    // The document was asked for with the title's values appended.
    ASSERT_TRUE(p.eventually([&] { return !p.danmaku().requests_to("/comments.xml").empty(); }));
    auto request = p.danmaku().requests_to("/comments.xml").front();
    EXPECT_EQ(request.param("id"), "dm-movie");
    EXPECT_EQ(request.param("title"), "弹幕电影");
    EXPECT_EQ(request.param("mediaType"), "movie");

    // Comments run over the video, sized and lane-placed by the options.
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.danmaku-layer .danmaku-scroll').length >= 3", 20s));
    EXPECT_EQ(p.run("return document.querySelector('.danmaku-layer').style.height;"), "75%");
    EXPECT_EQ(p.run("return document.querySelector('.danmaku-layer .danmaku-scroll').style.fontSize;"), "30px");
    EXPECT_TRUE(p.wait_for("window.sawMarkupComment === true", 20s));
    EXPECT_EQ(p.run("return document.querySelectorAll('.danmaku-layer img').length;"), 0);
    // Comments well into their run for the picture: one has crossed a
    // third of the layer.
    EXPECT_TRUE(
        p.wait_for("[...document.querySelectorAll('.danmaku-layer .danmaku-scroll')].some((e) =>"
                   " e.getBoundingClientRect().right < innerWidth * 2 / 3)",
                   20s));
    EXPECT_FALSE(p.screen_capture("player-danmaku").empty());

    // The panel counts what was loaded.
    ASSERT_TRUE(p.run("document.querySelector('.player-shell').dispatchEvent(new MouseEvent('mousemove', "
                      "{bubbles: true})); return true;") == Json(true));
    ASSERT_TRUE(p.click(".player-right-pill button[title='弹幕设置']"));
    EXPECT_TRUE(p.wait_for_text(".danmaku-panel-count", "弹幕 77"));
    // The panel's entry over for the picture (the comments' runs end later
    // and are no entry, so the panel's own animations are awaited).
    EXPECT_TRUE(p.wait_still(".danmaku-popover"));
    EXPECT_FALSE(p.screen_capture("player-danmaku-panel").empty());
}
