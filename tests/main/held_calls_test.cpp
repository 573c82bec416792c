// Page calls that wait a long time for their answer, in the real program.
// WebKit hands each of the page's messages over in a script context that it
// drops after a short idle spell; an answer made long after must neither
// crash the program nor go astray.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include "page_harness.h"

using tavrin::Json;
using tavrin::test::PageHarness;
using tavrin::test::RecordedRequest;
using namespace std::chrono_literals;

namespace {

// The program's HTTP limits times this: the 30 s stall rule must not end
// a reply held for 150 s.
constexpr double kTimeScale = 10;

// Holds replies until their time has come, or until the suite ends, and
// counts them.
class Holds {
public:
    using Clock = std::chrono::steady_clock;
    ~Holds() { release_all(); }
    void release_all() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    void hold(std::chrono::seconds length) {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_changed.wait_for(lock, length, [&] { return m_released; });
        ++m_answered;
        m_last_answer = Clock::now();
    }
    // Held replies that came and that went, and when the last went.
    std::tuple<size_t, size_t, Clock::time_point> counts() {
        std::lock_guard lock(m_mutex);
        return {m_arrived, m_answered, m_last_answer};
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    size_t m_arrived = 0, m_answered = 0;
    Clock::time_point m_last_answer;
};

// The page's own start-up calls over a server that holds every reply: at
// the program's own limits (the server answers after the 30 s stall rule
// has given up), and with the limits scaled so the replies come after 35,
// 60 and 150 s. The program must live through it and answer every call.
std::shared_ptr<Holds> g_start_holds;

// The first `held` replies (pictures aside) wait lengths[i % size] seconds;
// later ones, which a command sends after its first was answered, go at
// once, so the test lasts about as long as its longest hold.
void hold_replies(tavrin::test::FakeEmby& server, std::vector<int> lengths, size_t held) {
    g_start_holds = std::make_shared<Holds>();
    auto count = std::make_shared<std::atomic<size_t>>(0);
    server.before_every_reply([holds = g_start_holds, count, lengths, held](const RecordedRequest& r) {
        // Pictures come straight to the web view, not through the page's
        // calls; they are answered at once so they take no server thread.
        if (r.path.find("/Images/") != std::string::npos) return;
        size_t n = count->fetch_add(1);
        if (n < held) holds->hold(std::chrono::seconds(lengths[n % lengths.size()]));
    });
}

// Waits until the server has let every held reply go, and a while longer
// (an answer WebKit's idle spell leaves behind does its harm then), checking
// all along that the program is alive: through WebDriver, not the page's
// calls, which would keep WebKit from going idle.
void live_through_held_replies(PageHarness& p, std::chrono::seconds limit) {
    constexpr auto kAfterwards = 25s;
    auto deadline = Holds::Clock::now() + limit;
    for (;;) {
        auto [arrived, answered, last] = g_start_holds->counts();
        Json alive = p.run("return 1;");
        ASSERT_EQ(alive, Json(1)) << "the program stopped answering with " << answered << " of " << arrived
                                  << " held replies gone: " << alive.dump();
        if (arrived > 0 && answered == arrived && Holds::Clock::now() - last >= kAfterwards) return;
        ASSERT_LT(Holds::Clock::now(), deadline) << answered << " of " << arrived << " held replies gone";
        std::this_thread::sleep_for(250ms);  // the pace of the liveness check
    }
}

// A suite whose program starts over a server that holds its replies.
class HeldAtStart : public tavrin::test::PageSuite {
protected:
    static void start(double time_scale, std::vector<int> lengths, size_t held) {
        tavrin::test::PageOptions options;
        options.time_scale = time_scale;
        options.prepare_emby = [=](tavrin::test::FakeEmby& server) { hold_replies(server, lengths, held); };
        start_page(options);
    }
    static void TearDownTestSuite() {
        if (g_start_holds) g_start_holds->release_all();
        PageSuite::TearDownTestSuite();
    }
    static void lives_and_still_answers(std::chrono::seconds limit) {
        PageHarness& p = page();
        live_through_held_replies(p, limit);
        Json after = p.invoke("get_settings");
        EXPECT_TRUE(after.contains("v")) << after.dump();
    }
};

class SlowServerAtStart : public HeldAtStart {
protected:
    static void SetUpTestSuite() { start(1, {35}, 1000); }
};

TEST_F(SlowServerAtStart, TheProgramLivesAndStillAnswers) { lives_and_still_answers(240s); }

class HeldRepliesAtStart : public HeldAtStart {
protected:
    static void SetUpTestSuite() { start(kTimeScale, {35, 60, 150}, 6); }
};

TEST_F(HeldRepliesAtStart, TheProgramLivesAndStillAnswers) { lives_and_still_answers(400s); }

// The server answers the home page's first views request and nothing else:
// every other request, pictures too, is held until the suite ends (the
// steps the home page starts beside the views stall as well, whichever
// arrives first). The program's limits are scaled down so its 30 s stall
// rule gives up in kStallScale * 30 s.
constexpr double kStallScale = 0.2;
const auto kStallLimit = std::chrono::milliseconds(static_cast<int>(30000 * kStallScale));

class StalledAfterViewsAtStart : public HeldAtStart {
protected:
    static void SetUpTestSuite() {
        g_start_holds = std::make_shared<Holds>();
        tavrin::test::PageOptions options;
        options.time_scale = kStallScale;
        options.prepare_emby = [](tavrin::test::FakeEmby& server) {
            auto views_answered = std::make_shared<std::atomic<bool>>(false);
            server.before_every_reply([holds = g_start_holds, views_answered](const RecordedRequest& r) {
                if (r.path == "/Users/user-1/Views" && !views_answered->exchange(true)) return;
                holds->hold(std::chrono::seconds(600));
            });
        };
        start_page(options);
    }
};

// The page leaves its loading mark for the failure panel, which names the
// stall and offers another try, once the stall rule has given up on the
// server (its views came at once): well before twice that limit even on a
// loaded machine.
TEST_F(StalledAfterViewsAtStart, TheHomePageLeavesItsLoadingStateWithAMessage) {
    PageHarness& p = page();
    ASSERT_TRUE(p.eventually([&] { return !p.emby().requests_to("/Users/user-1/Views").empty(); }, 20s));
    auto views_at = tavrin::test::Clock::now();
    bool failed = p.wait_for("!document.querySelector('.loading-home') && document.querySelector('.home-failure')",
                             std::chrono::duration_cast<std::chrono::milliseconds>(kStallLimit * 2));
    std::printf("[stall] the home page showed its failure %.1f s after the views came (stall rule: %.0f s)\n",
                std::chrono::duration<double>(tavrin::test::Clock::now() - views_at).count(),
                std::chrono::duration<double>(kStallLimit).count());
    p.screen_capture("home-stalled-after-views");
    ASSERT_TRUE(failed) << "the home page shows: "
                        << p.run("return document.querySelector('.workspace')?.innerText").dump();
    EXPECT_EQ(p.text(".home-failure h1"), "读取 Emby 失败");
    EXPECT_EQ(p.text(".home-failure p").rfind("Emby server stopped answering: ", 0), 0u) << p.text(".home-failure p");
    EXPECT_TRUE(p.exists(".home-failure .pill-button"));
    // The window is alive: its page answers and its web process never ended.
    EXPECT_EQ(p.run("return 1;"), Json(1));
    for (const auto& line : p.log_lines())
        EXPECT_EQ(line.find("web page of window main crashed"), std::string::npos) << line;
}

}  // namespace
