#include <gtest/gtest.h>

#include <atomic>

#include "core/dispatch.h"
#include "core/settings_store.h"
#include "main/command_table.h"
#include "main/headless_app.h"
#include "platform/read_file.h"
#include "player/player_state.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"

namespace tavrin::test {
namespace {

using namespace emby_items;

// Every command reads the settings file once, whatever it does with them:
// a command that read it twice could act on two different documents when
// another process saves between the reads. The one that stores what it
// learnt from the server after a network wait reads the file again under
// the write lock, so as not to write over what was saved meanwhile. The
// program's whole command table, against one signed-in fake server.
TEST(SettingsReads, EveryCommandReadsTheSettingsFileOnce) {
    Sandbox sandbox;
    FakeEmby emby;
    emby.add_items({movie("m1", "First", 2021), series("s1", "Show"), season("se1", "s1", 1),
                    episode("e1", "s1", "se1", 1, 1), playlist("p1", "Weekend")});
    emby.add_child("p1", "m1");
    emby.set_views({view("v1", "Movies")});
    ASSERT_TRUE(write_config(emby.logged_in_settings()));
    Dispatcher dispatcher(build_command_registry(make_player_state()), std::make_shared<HeadlessApp>(nullptr));

    const Json login = {{"serverUrl", emby.url()}, {"username", "alice"}, {"password", "secret"}};
    const Json media = movie("m1", "First", 2021);
    struct Call {
        const char* command;
        std::optional<Json> payload;
        int reads = 1;
    } calls[] = {
        {"get_settings", std::nullopt},
        {"save_settings", Json{{"themeMode", "light"}}},
        {"test_emby_login", login, 0},
        {"get_emby_home", std::nullopt},
        {"get_emby_categories", std::nullopt},
        {"get_emby_library_items", Json{{"limit", 24}}},
        {"get_emby_detail", Json{{"id", "s1"}}},
        {"get_emby_detail", Json{{"id", "m1"}, {"sourceServerId", "server-a"}}},
        {"search_emby", Json{{"query", "fir"}}},
        {"search_emby_aggregated", Json{{"query", "fir"}}},
        {"get_default_playlists", std::nullopt},
        {"get_aggregated_continue_watching", std::nullopt},
        {"get_aggregated_favorites", std::nullopt},
        {"get_aggregated_resource_candidates", Json{{"media", media}}},
        {"set_favorite", Json{{"itemId", "m1"}, {"favorite", true}}},
        {"set_played_state", Json{{"itemId", "e1"}, {"played", true}}},
        {"add_to_watchlist", Json{{"itemId", "s1"}}},
        {"create_playlist", Json{{"name", "Later"}}},
        {"add_to_playlist", Json{{"playlistId", "p1"}, {"itemIds", {"m1"}}}},
        {"clear_resume", Json{{"itemId", "m1"}}},
        {"probe_server_stats", Json{{"serverId", "server-a"}}, 2},
        {"report_playback", Json{{"kind", "start"}, {"itemId", "e1"}, {"positionTicks", 0}}},
        {"enrich_tmdb_images", Json{{"items", Json::array()}}},
        // No mpv runs: the switch fails once the payload is built.
        {"player_switch_media", Json{{"media", media}}},
        {"player_get_payload", std::nullopt, 0},
        {"get_trakt_calendar", std::nullopt},
        // Last: it signs in again, which the calls above do not expect.
        {"login_emby", login},
    };
    for (const auto& [command, payload, expected] : calls) {
        std::atomic<int> reads{0};
        set_settings_file_reader_for_testing([&](const std::filesystem::path& path) {
            ++reads;
            return platform::read_file(path);
        });
        std::optional<Json> args;
        if (payload) args = Json{{"payload", *payload}};
        CallOutcome outcome = dispatcher.call(command, std::move(args));
        set_settings_file_reader_for_testing(nullptr);
        EXPECT_EQ(reads.load(), expected) << command << " answered " << outcome.value.dump() << outcome.rejection;
    }
}

}  // namespace
}  // namespace tavrin::test
