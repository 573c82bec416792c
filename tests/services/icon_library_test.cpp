/*
 * Checks how an icon library document is fetched and reduced to a uniform list of id, name and
 * address. The first test feeds documents straight to the normaliser; the fixture serves
 * documents, broken JSON and redirects from a local host and sends requests through the
 * application's dispatch. Failures must come back as an answer with ok set to false and a message
 * naming the stage that failed.
 */
#include <gtest/gtest.h>

#include "services/icon_library.h"
#include "services_fixture.h"
#include "support/invoke.h"

namespace tavrin::test {
namespace {

TEST(IconEntries, NormaliseEachElementWithAnAddress) {
    // The address is taken from url, src or href, and a blank url gives way to src. Elements
    // without an address, or that are not objects, are dropped.
    Json document = {{"icons", Json::array({
                                   {{"id", " emby "}, {"name", "Emby"}, {"url", " https://i/emby.png "}},
                                   {{"name", "no address"}},
                                   {{"src", "  https://i/s.png  "}, {"name", ""}},
                                   {{"id", 7}, {"href", "https://i/h.png"}},
                                   {{"name", " Only name "}, {"url", " "}, {"src", "https://i/n.png"}},
                                   "not an object",
                               })}};
    // Fallback ids and names use the position in the source list, so dropped elements still count:
    // the third element becomes id "2" and "Icon 3". The numeric id 7 is not accepted and becomes
    // "3". A missing id takes the trimmed name when there is one.
    Json expected = Json::array({
        {{"id", "emby"}, {"name", "Emby"}, {"url", "https://i/emby.png"}},
        {{"id", "2"}, {"name", "Icon 3"}, {"url", "https://i/s.png"}},
        {{"id", "3"}, {"name", "Icon 4"}, {"url", "https://i/h.png"}},
        {{"id", "Only name"}, {"name", "Only name"}, {"url", "https://i/n.png"}},
    });
    EXPECT_EQ(icon_entries(document), expected);
    EXPECT_EQ(icon_entries(Json{{"icons", "x"}}), Json::array());
    EXPECT_EQ(icon_entries(Json::array()), Json::array());
}

class IconLibraryTest : public ServicesTest {
protected:
    IconLibraryTest() {
        auto& s = host;
        s.get("/lib.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"icons":[{"id":"a","url":"https://i/a.png"}]})", "application/json");
        });
        s.get("/broken.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"icons\":", "application/json");
        });
        s.get("/to-file",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
        s.get("/to-lib", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/lib.json"); });
        host.start();
    }

    // Takes Json rather than a string so that a null address can be sent as well.
    Json fetch(const Json& url) {
        return invoke("fetch_icon_library", dump_json(Json{{"payload", {{"url", url}}}})).answer;
    }

    RecordingServer host;
};

TEST_F(IconLibraryTest, FetchesThroughTheDispatch) {
    EXPECT_EQ(fetch(host.url() + "/lib.json"),
              Json({{"ok", true},
                    {"message", "Icon library loaded."},
                    {"data", Json::array({{{"id", "a"}, {"name", "a"}, {"url", "https://i/a.png"}}})}}));
    // Icon hosts get the client's own defaults, not the product's agent.
    EXPECT_NE(host.requests().at(0).header("User-Agent"), "Tavrin/0.1.3 (Windows)");
    // A relative redirect to another http address is followed, unlike the redirect to a local file
    // below.
    EXPECT_EQ(fetch(host.url() + "/to-lib")["ok"], true);

    struct Row {
        Json url;
        std::string message_start;
    } rows[] = {
        {" " + host.url() + "/lib.json", "Invalid icon library URL."},
        {"HTTP://127.0.0.1/lib.json", "Invalid icon library URL."},
        {nullptr, "Invalid icon library URL."},
        {host.url() + "/missing", "Icon library HTTP 404"},
        {host.url() + "/broken.json", "Icon library parse failed: "},
        {"http://127.0.0.1:9/lib.json", "Icon library failed: "},
        // A redirect may not hand a local file to the page.
        {host.url() + "/to-file", "Icon library failed: "},
    };
    for (const auto& row : rows) {
        Json answer = fetch(row.url);
        EXPECT_EQ(answer["ok"], false) << row.url;
        // Compares only the beginning, since parse and connection failures append details of their
        // own.
        EXPECT_EQ(answer["message"].get<std::string>().rfind(row.message_start, 0), 0u) << answer;
    }
}

}  // namespace
}  // namespace tavrin::test
