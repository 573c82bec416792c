// What mpv writes back on its IPC socket, through every exchange of the
// IPC client: a single command, a property batch, the track-list read and
// a file hand-over. A fake mpv in this process serves each connection: it
// sends the input bytes, closes its sending side and drains the requests.

#include <sys/socket.h>

#include <mutex>
#include <thread>

#include "fuzz_support.h"
#include "platform/local_socket.h"
#include "player/mpv_ipc.h"

using namespace tavrin;
using platform::LocalListener;
using platform::LocalStream;

namespace {

std::mutex g_mutex;
std::string g_reply;

std::string start_fake_mpv() {
    std::string dir = fuzz::temporary_dir();
    FUZZ_CHECK(!dir.empty(), "a private folder for the socket");
    std::string path = dir + "/mpv.sock";
    auto listened = LocalListener::listen(path);
    FUZZ_CHECK(listened.ok(), "the fake mpv listens");
    auto* listener = new LocalListener(std::move(listened).value());
    std::thread([listener] {
        for (;;) {
            LocalStream peer = listener->accept();
            if (!peer.valid()) continue;
            std::string reply;
            {
                std::lock_guard lock(g_mutex);
                reply = g_reply;
            }
            (void)peer.write_all(reply);  // the client may stop reading early
            ::shutdown(peer.fd(), SHUT_WR);
            for (;;) {
                auto read = peer.read_line(std::chrono::milliseconds(5000));
                if (!read || !read->is_line()) break;
            }
        }
    }).detach();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string pipe = start_fake_mpv();
    {
        std::lock_guard lock(g_mutex);
        g_reply.assign(reinterpret_cast<const char*>(data), size);
    }

    auto command = mpv_command_on_pipe(pipe, Json::array({"get_property", "pause"}));
    if (command) (void)dump_json(*command);

    const std::vector<std::string> names = {"pause", "time-pos", "duration", "track-list"};
    auto batch = mpv_property_batch_on_pipe(pipe, names);
    if (batch) {
        FUZZ_CHECK(batch->size() <= names.size(), "no more properties than asked for");
        for (const auto& [name, value] : *batch) {
            FUZZ_CHECK(std::find(names.begin(), names.end(), name) != names.end(), "only asked-for properties");
            (void)dump_json(value);
        }
    }

    for (const Json& track : mpv_track_list_from_pipe(pipe)) (void)dump_json(track);

    (void)mpv_load_file_on_pipe(pipe, {}, Json::array({"loadfile", "http://x/y.mkv", "replace"}), kCommandRetry,
                                std::chrono::milliseconds(2000));
    return 0;
}
