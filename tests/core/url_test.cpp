#include <gtest/gtest.h>

#include "core/url.h"

namespace tavrin {
namespace {

struct UrlCase {
    const char* input;
    const char* href;      // nullptr: does not parse
    const char* redacted;  // scheme "://" host path, what the log shows
};

TEST(ParseUrl, WhatwgTable) {
    const UrlCase cases[] = {
        // Credentials, port, query and fragment are kept by the parser but
        // left out of the logged form.
        {"https://user:pa ss@Example.COM:8443/a/b?q=1#frag", "https://user:pa%20ss@example.com:8443/a/b?q=1#frag",
         "https://example.com/a/b"},
        {"HTTP://Emby.Example.org", "http://emby.example.org/", "http://emby.example.org/"},
        {"  http://host:8096/emby/  \n", "http://host:8096/emby/", "http://host/emby/"},
        {"http://h\tos\nt/", "http://host/", "http://host/"},
        {"http://example.com:80/x", "http://example.com/x", "http://example.com/x"},
        {"https://example.com:0443/", "https://example.com/", "https://example.com/"},
        {"http://example.com:/x", "http://example.com/x", "http://example.com/x"},
        {"http:example.com/x", "http://example.com/x", "http://example.com/x"},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "http://example.com/a/b"},
        {"http://example.com/a/./b/../c/%2e%2E/d", "http://example.com/a/d", "http://example.com/a/d"},
        {"http://example.com/..", "http://example.com/", "http://example.com/"},
        {"http://example.com/sp ace/\"q\"?a b'#f g", "http://example.com/sp%20ace/%22q%22?a%20b%27#f%20g",
         "http://example.com/sp%20ace/%22q%22"},
        {"http://example.com/\xE4\xB8\xAD", "http://example.com/%E4%B8%AD", "http://example.com/%E4%B8%AD"},
        {"http://Ex%41mple.com/", "http://example.com/", "http://example.com/"},
        {"http://a@b@host/", "http://a%40b@host/", "http://host/"},
        // Hosts: IPv4 in every notation, IPv6 compressed, IDN in Punycode.
        {"http://127.1:8096/", "http://127.0.0.1:8096/", "http://127.0.0.1/"},
        {"http://0x7f.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/", "http://127.0.0.1/"},
        {"http://192.168.0.1./", "http://192.168.0.1/", "http://192.168.0.1/"},
        {"http://[0:0:0:0:0:0:0:1]:8096/emby", "http://[::1]:8096/emby", "http://[::1]/emby"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        {"http://[::ffff:192.168.1.1]/", "http://[::ffff:c0a8:101]/", "http://[::ffff:c0a8:101]/"},
        {"http://B\xC3\x9C"
         "cher.example/",
         "http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/"},
        {"https://\xE4\xBE\x8B\xE5\xAD\x90.\xE6\xB5\x8B\xE8\xAF\x95/", "https://xn--fsqu00a.xn--0zwm56d/",
         "https://xn--fsqu00a.xn--0zwm56d/"},
        // Non-special schemes: host case kept, no "/" added, opaque paths.
        {"foo://Bar.Example/x", "foo://Bar.Example/x", "foo://Bar.Example/x"},
        {"foo://host", "foo://host", "foo://host"},
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com", "mailto://Someone@Example.com"},
        {"localhost:8096", "localhost:8096", "localhost://8096"},
        {"file:///C|/Users/x", "file:///C:/Users/x", "file:///C:/Users/x"},
        {"file://localhost/etc/passwd", "file:///etc/passwd", "file:///etc/passwd"},
        {"file:/etc/hosts", "file:///etc/hosts", "file:///etc/hosts"},
        // Not URLs.
        {"", nullptr, nullptr},
        {"not a url", nullptr, nullptr},
        {"/emby/Items", nullptr, nullptr},
        {"example.com/x", nullptr, nullptr},
        {"1http://x/", nullptr, nullptr},
        {"http://", nullptr, nullptr},
        {"http://user@/", nullptr, nullptr},
        {"http://host:65536/", nullptr, nullptr},
        {"http://host:8o96/", nullptr, nullptr},
        {"http://exa mple.com/", nullptr, nullptr},
        {"http://exa%20mple.com/", nullptr, nullptr},
        {"http://ho<st/", nullptr, nullptr},
        {"http://[::1/", nullptr, nullptr},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
        {"http://256.0.0.1/", nullptr, nullptr},
        {"http://1.2.3.4.5/", nullptr, nullptr},
        {"http://0x100000000/", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse_url(c.input);
        if (!c.href) {
            EXPECT_FALSE(url.has_value());
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->scheme + "://" + url->host + url->path, c.redacted);
    }
}

TEST(ParseUrl, ComponentsAreSplitOut) {
    auto url = parse_url("https://me:secret@Media.Example:8920/emby/Items?api_key=abc#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "me");
    EXPECT_EQ(url->password, "secret");
    EXPECT_EQ(url->host, "media.example");
    EXPECT_EQ(url->port, 8920);
    EXPECT_EQ(url->path, "/emby/Items");
    EXPECT_EQ(url->query, "api_key=abc");
    EXPECT_EQ(url->fragment, "top");

    auto bare = parse_url("http://host");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->port.has_value());
    EXPECT_FALSE(bare->query.has_value());
    EXPECT_FALSE(bare->fragment.has_value());
    auto empty_query = parse_url("http://host/?#");
    ASSERT_TRUE(empty_query);
    EXPECT_EQ(empty_query->query, "");
    EXPECT_EQ(empty_query->fragment, "");
}

TEST(ParseUrl, SameOriginComparesSchemeHostAndEffectivePort) {
    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    const Row rows[] = {
        {"http://Host/a", "http://host:80/b?x", true},     {"https://host/", "https://host:443/", true},
        {"http://host:8096/", "http://host:8097/", false}, {"https://host/", "http://host/", false},
        {"http://host/", "http://other/", false},          {"http://127.0.0.1/", "http://127.1/", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        auto a = parse_url(row.a), b = parse_url(row.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(same_origin(*a, *b), row.same);
    }
}

}  // namespace
}  // namespace tavrin
