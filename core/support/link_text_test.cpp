/*
 * Table tests for LinkStatus::parse and markdownLink. Each case is traced by its input, so a
 * failure names the row.
 */
#include "core/support/link_text.h"

#include <gtest/gtest.h>

namespace vesk::support {
namespace {

TEST(LinkStatusTest, SplitsLinks) {
  struct Case {
    const char* url;
    const char* lead;
    const char* host;
    const char* rest;
  };
  for (const Case& c : {
           Case{"https://user:pw@www.example.com/", "", "example.com", ""},
           Case{"http://example.com/a?b#c", "http://", "example.com", "/a?b#c"},
           Case{"HTTP://Example.com/x", "http://", "Example.com", "/x"},
           Case{"HtTpS://WWW.Example.com", "", "Example.com", ""},
           Case{"mailto:someone@example.com", "", "", "mailto:someone@example.com"},
           Case{"docs/readme.md", "", "", "docs/readme.md"},
           Case{"https://a.com?q=1", "", "a.com", "?q=1"},
           Case{"https://a.com#top", "", "a.com", "#top"},
           Case{"https://a.com\\path", "", "a.com", "\\path"},
           // The user part ends at the last "@", and only then is "www." dropped.
           Case{"https://a@b@www.c.org//", "", "c.org", "//"},
           Case{"https://www.", "", "", ""},
           Case{"https://", "", "", ""},
           Case{"ftp://example.com/", "", "", "ftp://example.com/"},
           // U+00A0 and U+2028 are Unicode white space and trimmed; inner spaces stay.
           Case{"\xC2\xA0\t https://x.com/a b\xE2\x80\xA8\n", "", "x.com", "/a b"},
       }) {
    SCOPED_TRACE(c.url);
    auto status = LinkStatus::parse(c.url);
    // The assertion ends the row before an absent status would be dereferenced.
    ASSERT_TRUE(status);
    EXPECT_EQ(status->lead, c.lead);
    EXPECT_EQ(status->host, c.host);
    EXPECT_EQ(status->rest, c.rest);
  }
}

TEST(LinkStatusTest, BlankTextHasNoStatus) {
  // Empty text, ASCII white space and multibyte white space all trim to nothing, so none of them
  // gives a status.
  for (const char* url : {"", " \n\t", "\xE3\x80\x80", "\xC2\x85"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(LinkStatus::parse(url));
  }
}

TEST(LinkStatusTest, InvalidUtf8IsKept) {
  // The leading invalid byte stops trimming, so no scheme is found at the start and the whole
  // text, trailing byte included, becomes rest.
  auto status = LinkStatus::parse("\xFF https://a.com/\xC3");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->rest, "\xFF https://a.com/\xC3");
}

TEST(MarkdownLinkTest, Forms) {
  struct Case {
    const char* title;
    const char* url;
    const char* expected;
  };
  for (const Case& c : {
           // Title escapes put a backslash before each \, [ and ]. URL parentheses become %28 and
           // %29, except in the blank-title <url> form, which copies the URL unchanged.
           Case{"Example", "https://example.com/", "[Example](https://example.com/)"},
           Case{"  [draft] a\\b \n", "https://x.org/", "[\\[draft\\] a\\\\b](https://x.org/)"},
           Case{"Wiki", "https://en.wikipedia.org/wiki/Foo_(bar)",
                "[Wiki](https://en.wikipedia.org/wiki/Foo_%28bar%29)"},
           Case{" \t\n", "https://a.com/(x)", "<https://a.com/(x)>"},
           Case{"", "", "<>"},
       }) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(markdownLink(c.title, c.url), c.expected);
  }
}

}  // namespace
}  // namespace vesk::support
