// URLs parsed as a browser parses them, and relative references resolved against a base.

#include <gtest/gtest.h>

#include <string>

#include "engine/storage/UrlParser.h"

using engine::ParsedUrl;
using engine::parseUrl;

TEST(UrlParser, ParsesAsABrowserDoes) {
    const struct {
        const char* input;
        const char* href;  // null: no URL
    } cases[] = {
        {"  HTTP://Example.COM:80/a/./b/../c?q r#f g ", "http://example.com/a/c?q%20r#f%20g"},
        {"http://good.example%2F@127.0.0.1:8000/", "http://good.example%2F@127.0.0.1:8000/"},
        {"http://0x7f.1:8080/x", "http://127.0.0.1:8080/x"},
        {"https://h\\a\\b", "https://h/a/b"},
        {"file:///a/b/..\\..\\etc/passwd", "file:///etc/passwd"},
        {"file:etc/passwd", "file:///etc/passwd"},
        {"fi\tle:///etc/hos\ntname", "file:///etc/hostname"},
        {"file://localhost/x", "file:///x"},
        {"file://LOCALHOST/x/%2e%2E/y", "file:///y"},
        {"file:///a/%2e./b", "file:///b"},
        {"file:///C|/../x", "file:///C:/x"},
        {"file:///tmp/a b/\xC3\xA9", "file:///tmp/a%20b/%C3%A9"},
        {"MyGame://Hello%20World", "mygame://Hello%20World"},
        {"about:blank", "about:blank"},
        {"data:text/html,<b>", "data:text/html,<b>"},
        {"http://", nullptr},
        {"http://a:99999/", nullptr},
        {"http://a b/", nullptr},
        {"pages/a.html", nullptr},  // relative, without a base
    };
    for (const auto& c : cases) {
        ParsedUrl url;
        const bool parsed = parseUrl(c.input, nullptr, &url);
        EXPECT_EQ(parsed, c.href != nullptr) << c.input;
        if (parsed && c.href) {
            EXPECT_EQ(url.href(), c.href) << c.input;
        }
    }
}

TEST(UrlParser, ResolvesReferencesAgainstABase) {
    ParsedUrl base;
    // The base is a directory. ".." segments stop at the root, so four of them from /bundle/pages/
    // give /etc/, and an empty reference gives the base itself.
    ASSERT_TRUE(parseUrl("file:///bundle/pages/", nullptr, &base));
    const struct {
        const char* input;
        const char* href;
    } cases[] = {
        {"", "file:///bundle/pages/"},
        {"a b.html", "file:///bundle/pages/a%20b.html"},
        {"../../../../etc/", "file:///etc/"},
        {"..\\..\\etc\\passwd", "file:///etc/passwd"},
        {"/etc/passwd", "file:///etc/passwd"},
        {"//localhost/etc/passwd", "file:///etc/passwd"},
        {"?x", "file:///bundle/pages/?x"},
        {"http://example.com/", "http://example.com/"},
        {"game:call", "game:call"},
    };
    for (const auto& c : cases) {
        ParsedUrl url;
        ASSERT_TRUE(parseUrl(c.input, &base, &url)) << c.input;
        EXPECT_EQ(url.href(), c.href) << c.input;
    }
    ParsedUrl file;
    ASSERT_TRUE(parseUrl("file:///tmp/a%20b/%C3%A9?q", nullptr, &file));
    // filePath percent-decodes the path and leaves out the query.
    EXPECT_EQ(file.filePath(), "/tmp/a b/\xC3\xA9");
}
