/*
 * Checks how a launch either becomes the primary instance, listening on a Unix socket, or hands
 * its arguments and folder to the one already there. Each fixture test gets a socket path inside
 * its own sandbox, so runs do not meet each other or a real instance. In the handover test a
 * server thread must accept and read while the second claim is under way. The last test needs no
 * socket and checks the text form of a handover by itself.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <cstring>
#include <thread>

#include "support/sandbox.h"
#include "velt/single_instance.h"

using namespace tavrin::velt;

namespace {

struct InstanceFixture : ::testing::Test {
    tavrin::test::Sandbox sandbox;
    std::filesystem::path socket;
    void SetUp() override {
        auto runtime = sandbox.root() / "runtime";
        // The mode is set explicitly afterwards, because the one given at creation depends on the
        // process's umask.
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());
        auto path = instance_socket_path("com.example.test");
        ASSERT_TRUE(path.ok());
        socket = *path;
    }
};

// Waits up to 10 seconds for a connection. A timeout or a poll error gives an empty descriptor, so
// a launch that never connects fails the test instead of hanging it.
UniqueFd wait_for_peer(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return UniqueFd();
    return accept_peer(listener);
}

}  // namespace

TEST_F(InstanceFixture, SocketLivesInThePrivateRuntimeFolder) {
    EXPECT_EQ(socket, sandbox.root() / "runtime" / "com.example.test.sock");
}

TEST_F(InstanceFixture, SecondLaunchHandsOverItsArgumentsAndFolder) {
    UniqueFd listener;
    auto first = claim_instance(socket, {{"tavrin"}, "/"}, listener);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(*first, InstanceRole::Primary);
    ASSERT_TRUE(listener.valid());
    EXPECT_TRUE(::fcntl(listener.get(), F_GETFD) & FD_CLOEXEC);

    // The running instance answers on its own thread, as the shell does.
    std::optional<Handover> received;
    // A failed ASSERT in here leaves only this lambda, not the test. received then stays empty,
    // and the check after the join reports it.
    std::thread server([&] {
        UniqueFd peer = wait_for_peer(listener.get());
        ASSERT_TRUE(peer.valid());
        EXPECT_TRUE(::fcntl(peer.get(), F_GETFD) & FD_CLOEXEC);
        auto handover = receive_handover(peer.get(), std::chrono::seconds(5));
        ASSERT_TRUE(handover.ok()) << handover.error().message();
        received = *handover;
    });
    UniqueFd unused;
    auto second = claim_instance(socket, {{"tavrin", "tavrin://oauth/trakt?code=x", "--flag"}, "/home/u"}, unused);
    // The join comes before any look at received, which the server thread writes without a lock.
    server.join();
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(*second, InstanceRole::Forwarded);
    EXPECT_FALSE(unused.valid());
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->args, (std::vector<std::string>{"tavrin", "tavrin://oauth/trakt?code=x", "--flag"}));
    EXPECT_EQ(received->cwd, "/home/u");
}

TEST_F(InstanceFixture, SocketLeftByACrashedInstanceIsTakenOver) {
    {
        // Bound and closed without unlinking: nobody listens any more.
        UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // Closing a bound socket leaves its file behind. Were the file gone, the claim below would be
    // an ordinary first launch and prove nothing about taking over.
    ASSERT_TRUE(std::filesystem::exists(socket));
    UniqueFd listener;
    auto role = claim_instance(socket, {{"tavrin"}, "/"}, listener);
    ASSERT_TRUE(role.ok()) << role.error().message();
    EXPECT_EQ(*role, InstanceRole::Primary);
}

TEST(Handover, MalformedTextIsRefused) {
    for (const char* text : {"", "[]", "{\"args\":[\"a\"]}", "{\"args\":\"a\",\"cwd\":\"/\"}",
                             "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":null}", "{nope"})
        EXPECT_FALSE(decode_handover(text).has_value()) << text;
    // A space and a three-byte UTF-8 character must survive encoding and decoding unchanged.
    auto round = decode_handover(encode_handover({{"a", "b c", "\xe4\xb8\xad"}, "/x"}));
    ASSERT_TRUE(round.has_value());
    EXPECT_EQ(round->args, (std::vector<std::string>{"a", "b c", "\xe4\xb8\xad"}));
}
