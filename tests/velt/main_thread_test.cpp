// The main-thread dispatcher without a display: GLib's default context
// iterated by the test's own thread, which plays the GTK thread.

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "velt/main_thread.h"

namespace tavrin::velt {
namespace {

// Runs the default main context on the calling thread until done answers true, or gives up with
// false after 10 seconds. The iteration does not block (FALSE), so an empty queue cannot hold the
// thread past the deadline.
bool iterate_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class MainThread : public ::testing::Test {
protected:
    void SetUp() override { mark_main_thread(); }
};

TEST_F(MainThread, ATaskThatThrowsIsLoggedAndTheLoopGoesOn) {
    std::atomic<bool> after{false};
    ASSERT_TRUE(post_to_main([] { throw std::runtime_error("boom"); }));
    // Queued behind the throwing task, so its running shows that the exception did not stop the
    // dispatch.
    ASSERT_TRUE(post_to_main([&] { after = true; }));
    EXPECT_TRUE(iterate_until([&] { return after.load(); }));

    // A query whose body throws answers an error instead of waiting for ever.
    auto answer = std::async(std::launch::async, [] {
        return call_on_main<int>([]() -> Result<int> { throw std::runtime_error("boom"); });
    });
    // The zero wait only looks at the future. Calling get() first would block the one thread that
    // can run the query.
    EXPECT_TRUE(iterate_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto result = answer.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "the shell's task failed");
}

TEST_F(MainThread, AnObjectOwnedByTheMainThreadDiesThereWhoeverDropsItLast) {
    struct Probe {
        std::atomic<bool>* destroyed;
        std::thread::id* where;
        // Writes where before the atomic flag, so a reader that has seen destroyed as true can
        // read the plain thread id.
        ~Probe() {
            *where = std::this_thread::get_id();
            destroyed->store(true);
        }
    };
    std::atomic<bool> destroyed{false};
    std::thread::id where;
    auto shared = main_thread_owned(new Probe{&destroyed, &where});
    std::promise<void> dropped_here;
    // The worker holds its copy until the promise is set, which happens after the test has dropped
    // its own. That makes the worker's reset the last one.
    std::thread worker([copy = shared, dropped = dropped_here.get_future()]() mutable {
        dropped.wait();
        copy.reset();  // the last reference, on a worker
    });
    shared.reset();
    dropped_here.set_value();
    worker.join();
    EXPECT_TRUE(iterate_until([&] { return destroyed.load(); }));
    EXPECT_EQ(where, std::this_thread::get_id());
}

}  // namespace
}  // namespace tavrin::velt
