// The URI parser: a table of URLs and their parts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/network/Uri.h"

using engine::network::Uri;

namespace {

// An invalid URL's case gives only its text and false; its parts are not compared.
struct Case {
    // The URL as given, also the trace label when a case fails.
    std::string text;
    bool valid;
    std::string scheme{};
    bool secure = false;
    // host keeps the brackets of an IPv6 literal and bareHost drops them: "[::1]" and "::1".
    std::string user{}, password{}, host{}, bareHost{};
    int port = 0;
    std::string authority{}, path{}, query{}, fragment{}, fullPath{};
    bool hasAuthority = false;
};

TEST(UriTest, PartsOfUrls) {
    // Some rows pin down choices: leading zeros in a port still give 80; a password keeps every
    // colon after the first ("u:p:q" gives "p:q"); the query ends at the first '#' and the
    // fragment keeps later ones; "x:/y" has no "//", so x is read as the host and /y as the path;
    // a port above 65535 is invalid.
    const std::vector<Case> cases = {
        {"ws://h:8080/chat?x=1#top", true, "ws", false, "", "", "h", "h", 8080, "h:8080", "/chat", "x=1", "top",
         "/chat?x=1#top", true},
        {"WSS://h/", true, "wss", true, "", "", "h", "h", 0, "h", "/", "", "", "/", true},
        {"https://h", true, "https", true, "", "", "h", "h", 0, "h", "", "", "", "", true},
        {"h:3000/sock", true, "", false, "", "", "h", "h", 3000, "h:3000", "/sock", "", "", "/sock", true},
        {"wss://[::1]:443/", true, "wss", true, "", "", "[::1]", "::1", 443, "[::1]:443", "/", "", "", "/", true},
        {"ws://[fe80::1%25eth0]/a", true, "ws", false, "", "", "[fe80::1%25eth0]", "fe80::1%25eth0", 0,
         "[fe80::1%25eth0]", "/a", "", "", "/a", true},
        {"ws://u:p@h:0/", true, "ws", false, "u", "p", "h", "h", 0, "u:p@h", "/", "", "", "/", true},
        {"ws://u@h:81/", true, "ws", false, "u", "", "h", "h", 81, "u@h:81", "/", "", "", "/", true},
        {"ws://u:p:q@h/", true, "ws", false, "u", "p:q", "h", "h", 0, "u:p:q@h", "/", "", "", "/", true},
        {"ws://h:65535/", true, "ws", false, "", "", "h", "h", 65535, "h:65535", "/", "", "", "/", true},
        {"ws://h:0000000000000000000000080/", true, "ws", false, "", "", "h", "h", 80, "h:80", "/", "", "", "/", true},
        {"ws://h:/", true, "ws", false, "", "", "h", "h", 0, "h", "/", "", "", "/", true},
        {"x://y?c?d#e#f", true, "x", false, "", "", "y", "y", 0, "y", "", "c?d", "e#f", "?c?d#e#f", true},
        {"x:/y", true, "", false, "", "", "x", "x", 0, "x", "/y", "", "", "/y", true},
        // A path with a line break: no authority form.
        {"ws://h/a\nb", true, "ws", false, "", "", "", "", 0, "", "//h/a\nb", "", "", "//h/a\nb", false},
        {"ws://h:65536/", false},
        {"ws://h:99999/", false},
        {"ws://h:99999999999999999999999999/", false},
        {"", false},
        {"1ws://h/", false},
        {"ws://h:12a/", false},
        {"mailto:x", false},
        {"ws://[::1/", false},
        {"ws://h/#a\nb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Uri uri = Uri::parse(c.text);
        // ASSERT stops the loop at the first validity mismatch, so later fields are never compared
        // against the wrong kind of result.
        ASSERT_EQ(uri.isValid(), c.valid);
        // An invalid URI must still answer with an empty host and authority and port 0.
        if (!c.valid) {
            EXPECT_EQ(uri.getHost(), "");
            EXPECT_EQ(uri.getAuthority(), "");
            EXPECT_EQ(uri.getPort(), 0);
            continue;
        }
        EXPECT_EQ(uri.getScheme(), c.scheme);
        EXPECT_EQ(uri.isSecure(), c.secure);
        EXPECT_EQ(uri.getUsername(), c.user);
        EXPECT_EQ(uri.getPassword(), c.password);
        EXPECT_EQ(uri.getHost(), c.host);
        EXPECT_EQ(uri.getBareHost(), c.bareHost);
        EXPECT_EQ(uri.getPort(), c.port);
        EXPECT_EQ(uri.getAuthority(), c.authority);
        EXPECT_EQ(uri.getPath(), c.path);
        EXPECT_EQ(uri.getQuery(), c.query);
        EXPECT_EQ(uri.getFragment(), c.fragment);
        EXPECT_EQ(uri.getFullPath(), c.fullPath);
        EXPECT_EQ(uri.hasAuthority(), c.hasAuthority);
    }
}

TEST(UriTest, AMegabyteUrlParsesInOnePass) {
    const std::string path(1 << 20, 'p');
    const Uri uri = Uri::parse("ws://h:1/" + path + "?" + path + "#" + path);
    ASSERT_TRUE(uri.isValid());
    // The path keeps its leading '/', one byte more than the filler.
    EXPECT_EQ(uri.getPath().size(), path.size() + 1);
    EXPECT_EQ(uri.getQuery(), path);
    EXPECT_EQ(uri.getFragment(), path);
    const Uri host = Uri::parse("ws://" + path + ":2/");
    EXPECT_EQ(host.getHost(), path);
    EXPECT_EQ(host.getPort(), 2);
    // A megabyte of nines is rejected as a port rather than wrapped into range.
    EXPECT_FALSE(Uri::parse("ws://h:" + std::string(1 << 20, '9') + "/").isValid());
}

TEST(UriTest, ClearAndCopy) {
    Uri uri = Uri::parse("wss://u:p@h:5/x?q#f");
    // The copy must keep its parts after the original is cleared.
    const Uri copy = uri;
    uri.clear();
    EXPECT_FALSE(uri.isValid());
    EXPECT_EQ(uri.getAuthority(), "");
    EXPECT_EQ(copy.getAuthority(), "u:p@h:5");
    EXPECT_EQ(copy.getFullPath(), "/x?q#f");
}

}  // namespace
