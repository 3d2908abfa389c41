/*
 * Table-driven tests for the one-time code functions. They cover extraction and its distance
 * limit, choosing between messages, site names and sender matching, HTML to text, the
 * length-prefixed body reader, and first use of the compiled patterns from several threads at
 * once. The helpers below build repeated filler, messages dated relative to one shared instant,
 * and archived bodies of a fixed shape.
 */
#include "core/agent/one_time_code.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::agent {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// Returns piece repeated times times, and an empty string when times is zero or less.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kEmoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units

// The cases show the keyword and candidate rules at work. Lower-case letters never form a code,
// and a code needs at least one digit. Currency, '#', '/', decimals, percentages and dash runs
// rule a number out. "nearer wins" puts the first candidate over 50 units from the keyword, while
// the second is 1 unit away.
TEST(OneTimeCodeExtract, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"six digits", "Your verification code is 482913.", "482913"},
      {"space-joined groups", "Your code: 123 456", "123456"},
      {"hyphen-joined groups", "Sign-in code 123-456 expires soon", "123456"},
      {"letters and digits keep the hyphen", "Your login code is AB12-CD34", "AB12-CD34"},
      {"six mixed upper-case", "Confirm with K7Q2ZX now", "K7Q2ZX"},
      {"no keyword", "Call 555123 or visit room 4412", std::nullopt},
      {"keyword case-insensitive", "PASSCODE 90210", "90210"},
      {"authenticat prefix", "Authenticator token 774411", "774411"},
      {"all lower-case letters are no code", "code abcdef12", std::nullopt},
      {"letters only are no code", "code ABCDEFG", std::nullopt},
      {"year 1999 skipped", "Your code from 1999", std::nullopt},
      {"year 2099 skipped", "code 2099", std::nullopt},
      {"1899 is a code", "code 1899", "1899"},
      {"2100 is a code", "code 2100", "2100"},
      {"year skipped, later code kept", "In 2024 your code became 5521", "5521"},
      {"dollar amount", "Security deposit $4500 received", std::nullopt},
      {"hash number", "Order #123456 confirmation", std::nullopt},
      {"euro amount",
       "Confirm payment of \xE2\x82\xAC"
       "4500",
       std::nullopt},
      {"pound amount",
       "Confirm payment of \xC2\xA3"
       "4500",
       std::nullopt},
      {"decimal number", "Security fee 1234.56 confirmed", std::nullopt},
      {"decimal comma", "Security fee 1234,56 confirmed", std::nullopt},
      {"percentage", "Security rating 4500% confirmed", std::nullopt},
      {"number before slash", "Code 1234/5678", std::nullopt},
      {"phone-like dash run", "Call 555-1234-5678 about your code", std::nullopt},
      {"nearer wins", "Ref 111111" + repeat(" ", 50) + "code 222222", "222222"},
      {"tie goes to the earlier", "111111 code 222222", "111111"},
      {"seven-digit phone after digit-hyphen", "code 1-8005551", std::nullopt},
      {"too short", "code 123", std::nullopt},
      {"too long", "code 123456789", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OneTimeCode::extract(c.text), c.code);
  }
}

// The limit is inclusive. 59 emoji count as 118 units, plus 2 spaces makes 120, so a code is
// found. 60 emoji count as 120 units, plus 1 space makes 121, so none is found. Emoji before the
// keyword shift both ranges by the same amount and leave the gap unchanged.
TEST(OneTimeCodeExtract, DistanceIsCountedInUtf16Units) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
  };
  // "code" then filler then the candidate: the distance is the filler's UTF-16 length.
  const Case cases[] = {
      {"120 spaces after", "code" + repeat(" ", 120) + "482913", true},
      {"121 spaces after", "code" + repeat(" ", 121) + "482913", false},
      {"120 units of emoji after", "code" + repeat(kEmoji, 59) + "  482913", true},
      {"121 units of emoji after", "code" + repeat(kEmoji, 60) + " 482913", false},
      {"120 before", "482913" + repeat(" ", 120) + "code", true},
      {"121 before", "482913" + repeat(" ", 121) + "code", false},
      {"emoji before the keyword does not shift the distance",
       kEmoji + kEmoji + "code" + repeat(" ", 120) + "482913", true},
      {"emoji before the keyword, 121 away", kEmoji + "code" + repeat(" ", 121) + "482913", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OneTimeCode::extract(c.text).has_value(), c.found);
  }
}

// The inputs are empty text, invalid bytes, an embedded NUL kept by the explicit length of 11, and
// a 30,000-byte text with 5,000 keywords. Only the absence of a crash is checked there.
TEST(OneTimeCodeExtract, NeverCrashesOnOddText) {
  for (std::string text : {std::string(), std::string("\xFF\xFE code 123456"),
                           std::string("code\0"
                                       "123456",
                                       11),
                           repeat("code 1", 5000)}) {
    (void)OneTimeCode::extract(text);
  }
  // The bad leading byte does not hide the code behind it.
  EXPECT_EQ(OneTimeCode::extract(std::string("\xFF code 123456")), "123456");
}

// now is captured once, so messages built by separate calls differ by exactly their secondsAgo.
// source defaults to "Messages".
CodeMessage message(std::string sender, std::string subject, std::string text, int secondsAgo,
                    std::string source = "Messages") {
  static const Clock::time_point now = Clock::now();
  return CodeMessage{std::move(source), std::move(sender), std::move(subject), std::move(text),
                     now - seconds(secondsAgo)};
}

// site is 60 s old, other 10 s, stale 400 s and noCode 1 s. since is 180 s back, so only stale
// falls outside. For "example.com" the site sender's labels include "example", so site wins over
// the newer other. For "other.org" no sender matches, so the newest code, from other, is returned.
TEST(OneTimeCodePick, Cases) {
  const auto site = message("no-reply@accounts.example.com", "", "Your code is 111111", 60);
  const auto other = message("+15550100", "", "Your code is 222222", 10);
  const auto stale = message("no-reply@example.com", "", "Your code is 333333", 400);
  const auto noCode = message("news@example.com", "Weekly news", "Nothing here", 1);
  const Clock::time_point since = site.date - seconds(120);

  struct Case {
    const char* name;
    std::vector<CodeMessage> messages;
    std::optional<std::string> host;
    Clock::time_point since;
    std::optional<FoundCode> result;
  };
  const Case cases[] = {
      {"no messages", {}, "example.com", since, std::nullopt},
      {"none after since", {stale}, "example.com", since, std::nullopt},
      {"older message from the site wins",
       {other, site, noCode},
       "example.com",
       since,
       FoundCode{"111111", site, true}},
      {"no site message: newest code, not from site",
       {site, other},
       "other.org",
       since,
       FoundCode{"222222", other, false}},
      {"no host: newest code",
       {site, other},
       std::nullopt,
       since,
       FoundCode{"222222", other, false}},
      {"message dated exactly since counts",
       {site},
       std::nullopt,
       site.date,
       FoundCode{"111111", site, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OneTimeCode::pick(c.messages, c.host, c.since), c.result);
  }
}

// The two messages share one date, so only the order kept by the stable sort decides which comes
// first.
TEST(OneTimeCodePick, EqualDatesKeepTheGivenOrderAndSubjectWinsOverBody) {
  auto first = message("a@one.com", "", "code 111111", 5);
  auto second = message("b@two.com", "", "code 222222", 5);
  second.date = first.date;
  EXPECT_EQ(OneTimeCode::pick({first, second}, std::nullopt, first.date)->code, "111111");
  EXPECT_EQ(OneTimeCode::pick({second, first}, std::nullopt, first.date)->code, "222222");

  // The subject's code is returned although the body also holds one.
  auto both = message("a@one.com", "Your code 998877", "Use code 112233 instead", 5);
  EXPECT_EQ(OneTimeCode::code(both), "998877");
}

// Hosts are lowercased and a leading "www" is dropped. An empty host, or one made only of dots,
// gives no names. Listed aliases follow the site's own name in table order.
TEST(OneTimeCodeSiteNames, Cases) {
  struct Case {
    const char* host;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"www.example.co.uk", {"example"}},
      {"example.com.au", {"example"}},
      {"a.b.example.com", {"example"}},
      {"accounts.example.com", {"example"}},
      {"com", {"com"}},
      {"localhost", {"localhost"}},
      {"", {}},
      {"...", {}},
      {"www.instagram.com", {"instagram", "meta", "facebook"}},
      {"WWW.Claude.AI", {"claude", "anthropic"}},
      {"x.com", {"x", "twitter"}},
      {"login.microsoftonline.com", {"microsoftonline", "microsoft"}},
      {"example.co", {"example"}},
      {"foo.co.com", {"co"}},  // "com" is not two characters
      {"127.0.0.1", {"0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(OneTimeCode::siteNames(c.host), c.names);
  }
}

// In the "also sends as" case the site's alias list supplies a name that is a label of the
// sender's domain. Words are whole, so "stripes" does not hold "stripe". A three-letter name can
// match only a domain label. For the 400-character cases, 400 letters fill the scanned prefix and
// cut off the name, while 390 letters, a space and the six-letter name fit within it.
TEST(OneTimeCodeFrom, Cases) {
  struct Case {
    const char* name;
    std::string sender;
    std::string subject;
    std::string text;
    std::string site;
    bool from;
  };
  const Case cases[] = {
      {"domain label", "GitHub <noreply@github.com>", "", "", "github.com", true},
      {"mail subdomain", "noreply@mail.example.com", "", "", "accounts.example.com", true},
      {"upper-case sender", "NoReply@EXAMPLE.COM", "", "", "example.com", true},
      {"other sender", "noreply@other.org", "", "", "example.com", false},
      {"also sends as", "security@mail.instagram.com", "", "", "threads.net", true},
      {"name as a subject word", "+15550100", "Your Stripe code", "", "dashboard.stripe.com", true},
      {"name inside a longer word does not count", "+15550100", "stripes", "", "stripe.com", false},
      {"short name only through the domain", "+15550100", "ups code", "", "ups.com", false},
      {"short name through the domain", "alerts@ups.com", "", "", "ups.com", true},
      {"empty sender, three-letter site", "", "", "abc abc", "abc.com", false},
      {"name in the body's start", "+15550100", "", "Your Stripe code is 1234", "stripe.com", true},
      {"name only after 400 characters", "+15550100", "", repeat("a", 400) + " stripe",
       "stripe.com", false},
      {"name just inside 400 characters", "+15550100", "", repeat("a", 390) + " stripe",
       "stripe.com", true},
      {"angle brackets trimmed", "Example <codes@example.com>", "", "", "example.com", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeMessage m{"Messages", c.sender, c.subject, c.text, Clock::now()};
    EXPECT_EQ(OneTimeCode::from(m, c.site), c.from);
  }
}

// Newlines inside a comment are matched as well, because the comment pattern lets "." match line
// ends. Tabs, carriage returns, non-breaking and zero-width spaces fold into one space, and
// whitespace around each newline is dropped.
TEST(OneTimeCodePlainText, Cases) {
  struct Case {
    const char* name;
    std::string html;
    std::string text;
  };
  const Case cases[] = {
      {"paragraphs on their own lines", "<p>Hello</p><p>World</p>", "Hello\nWorld"},
      {"script contents vanish", "<div>Code<script>var x = 1;</script> 123456</div>",
       "Code 123456"},
      {"style, head and title vanish",
       "<html><head><title>T</title><style>p{}</style></head><body>Body</body></html>", "Body"},
      {"comments vanish", "A<!-- hidden\nstuff -->B", "A B"},
      {"line breaks", "one<br>two<BR/>three<br />four", "one\ntwo\nthree\nfour"},
      {"entities", "a&nbsp;b &amp; c &lt;d&gt; &quot;e&quot; &#39;f&#x27;",
       "a b & c <d> \"e\" 'f'"},
      {"zero-width entities", "co&zwnj;de&#8204; 12&#847;34", "code 1234"},
      {"runs of spaces", "a \t\r\xC2\xA0\xE2\x80\x8B b", "a b"},
      {"blank lines fold", "<p>a</p>\n\n  <p>b</p>", "a\nb"},
      {"trimmed", "  \n<div> x </div>\n ", "x"},
      {"unclosed script keeps going", "<script>alert(1)", "alert(1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OneTimeCode::plainText(c.html), c.text);
  }
}

// Builds a body with a fixed header ending in the class name, then gap, '+', the length bytes, the
// text and a six-byte tail. The default gap is four bytes, so the '+' falls inside the 12-byte
// window.
std::string body(std::string_view lengthBytes, std::string_view text,
                 std::string_view gap = "\x01\x94\x84\x01") {
  using namespace std::string_literals;
  return "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84\x08"s +
         "NSString" + std::string(gap) + "+" + std::string(lengthBytes) + std::string(text) +
         "\x86\x84\x02iI\x01";
}

// "\x81\x2c\x01" reads as 300 and "\x82\x70\x11\x01\x00" as 70000, matching the texts that follow
// them. The 12-byte gap pushes the '+' to the 13th byte, just outside the window. A four-byte
// length of 0xFFFFFFFF exceeds the bytes left, so it gives nothing, and text that ends exactly at
// the data's end is accepted.
TEST(OneTimeCodeAttributedBody, Cases) {
  const std::string longText = repeat("x", 300);
  const std::string hugeText = repeat("y", 70000);
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"short length", body("\x0b", "Code 123456"), "Code 123456"},
      {"16-bit length", body(std::string("\x81\x2c\x01", 3), longText), longText},
      {"32-bit length", body(std::string("\x82\x70\x11\x01\x00", 5), hugeText), hugeText},
      {"utf-8 text", body("\x0a", "caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"no NSString", "streamtyped+\x05hello", std::nullopt},
      {"no plus within 12 bytes",
       body("\x05", "hello", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"), std::nullopt},
      {"plus as the 12th byte",
       body("\x05", "hello", "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"), "hello"},
      {"zero length", body(std::string("\x00", 1), "hello"), std::nullopt},
      {"ends at the plus", "NSString\x01+", std::nullopt},
      {"ends after 0x81", "NSString+\x81\x05", std::nullopt},
      {"ends inside 0x82 length", "NSString+\x82\x05\x00\x00", std::nullopt},
      {"text runs past the end", "NSString+\x09short", std::nullopt},
      {"huge 32-bit length",
       std::string("NSString+\x82\xff\xff\xff\xff"
                   "abc",
                   16),
       std::nullopt},
      {"ends right after NSString", "NSString", std::nullopt},
      {"invalid utf-8", "NSString+\x02\xC3\x28", std::nullopt},
      {"exactly to the end",
       "NSString+\x03"
       "abc",
       "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OneTimeCode::attributedBodyText(c.data), c.text);
  }
}

TEST(OneTimeCodeAttributedBody, EveryTruncationIsSafe) {
  // Each prefix of a real-shaped blob either gives the whole text or nothing, and (under
  // AddressSanitizer, with the prefix in its own allocation) never reads past its end.
  const std::string full = body(std::string("\x81\x2c\x01", 3), repeat("z", 300));
  for (std::size_t size = 0; size <= full.size(); ++size) {
    std::vector<char> exact(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    auto text = OneTimeCode::attributedBodyText(std::string_view(exact.data(), exact.size()));
    // The text is found only when the prefix holds it in full. Cutting into the tail alone still
    // yields it.
    EXPECT_EQ(text.has_value(), size >= full.size() - 6) << size;  // the tail is 6 bytes
  }
}

// Eight threads race on first use of the statics in plainText and extract. Each writes only its
// own slot of results, and join orders those writes before the checks.
TEST(OneTimeCodeConcurrency, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::optional<std::string>> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      results[i] = OneTimeCode::extract(OneTimeCode::plainText("<p>Your code is 4821</p>"));
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, "4821");
}

}  // namespace
}  // namespace vesk::agent
