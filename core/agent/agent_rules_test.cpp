// AgentFront, AgentName and AgentPasskey: small rule sets tested together.
#include <gtest/gtest.h>

#include "core/agent/agent_front.h"
#include "core/agent/agent_name.h"
#include "core/agent/agent_passkey.h"

namespace vesk::agent {
namespace {

// Pins step at the chosen edges: sinceKey 3 with sinceClick 1.5 raises at once, while sinceClick
// 1.4 still waits at elapsed 599.9. sinceKey 2.9 at elapsed 700 gives up, yet large sinceKey and
// sinceClick raise even at 1000.
TEST(AgentFront, Step) {
  using AgentFront::Step;
  struct Case {
    double sinceKey, sinceClick, elapsed;
    Step step;
  };
  for (const Case& c :
       {Case{3, 1.5, 0, Step::raise}, Case{2.9, 1.5, 700, Step::giveUp}, Case{1, 1, 10, Step::wait},
        Case{3, 1.4, 599.9, Step::wait}, Case{100, 100, 1000, Step::raise}}) {
    // testing::Message joins the three doubles into one trace text.
    SCOPED_TRACE(testing::Message() << c.sinceKey << " " << c.sinceClick << " " << c.elapsed);
    EXPECT_EQ(AgentFront::step(c.sinceKey, c.sinceClick, c.elapsed), c.step);
  }
}

// An absent or empty text gives the default notice; from a given text the markdown marks and the
// line break are removed.
TEST(AgentFront, Notice) {
  EXPECT_EQ(AgentFront::notice(std::nullopt), "An agent handed you this tab");
  EXPECT_EQ(AgentFront::notice(""), "An agent handed you this tab");
  EXPECT_EQ(AgentFront::notice("Press **Allow**\nthen `Save`"), "Press Allow then Save");
}

TEST(AgentName, Display) {
  struct Case {
    const char* name;
    const char* shown;
  };
  // With home "owner", known clients show their product name and the place after kDot, unless the
  // place is empty or "owner". An unknown client and the empty name come back unchanged.
  for (const Case& c :
       {Case{"claude-code@myproject", "Claude Code \xC2\xB7 myproject"},
        Case{"claude-code@owner", "Claude Code"}, Case{"claude-code@", "Claude Code"},
        Case{"codex", "Codex"}, Case{"codex-mcp-client@x", "Codex \xC2\xB7 x"},
        Case{"cursor@myproject", "cursor@myproject"}, Case{"", ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AgentName::display(c.name, "owner"), c.shown);
  }
}

TEST(AgentName, WithoutAndClient) {
  const std::string dot = " \xC2\xB7 ";
  // A prefix is stripped only with the full name plus separator; a label that is exactly the name
  // falls back to display, which hides the home place "owner".
  EXPECT_EQ(AgentName::without("codex@p", "codex@p" + dot + "example.com", "owner"), "example.com");
  EXPECT_EQ(AgentName::without("codex@p", "Pay the bill", "owner"), "Pay the bill");
  EXPECT_EQ(AgentName::without("codex@p", "codex@p", "owner"), "Codex" + dot + "p");
  EXPECT_EQ(AgentName::without("codex@owner", "codex@owner", "owner"), "Codex");
  // client cuts at the first separator, so everything from there on, later separators included, is
  // dropped.
  EXPECT_EQ(AgentName::client("codex" + dot + "example.com" + dot + "x"), "codex");
  EXPECT_EQ(AgentName::client("codex"), "codex");
}

TEST(AgentName, Valid) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Exactly 60 letters pass and 61 fail. A space, a slash or a two-byte letter fails the character
  // set, and only the exact lower-case kUnnamed is refused as a name.
  for (const Case& c :
       {Case{"codex", true}, Case{"claude-code@app", true}, Case{"a-b_c.d@e", true},
        Case{std::string(60, 'a'), true}, Case{"", false}, Case{std::string(61, 'a'), false},
        Case{"a b", false}, Case{"../x", false}, Case{"\xC3\xA4", false},
        // The unnamed client's: it sees every agent's tabs.
        Case{"unnamed", false}, Case{"unnamed2", true}, Case{"UNNAMED", true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AgentName::valid(c.name), c.valid);
  }
}

TEST(AgentPasskey, Site) {
  struct Case {
    const char* payload;
    std::optional<std::string> site;
  };
  // Only a JSON object whose "site" is a non-empty string yields a site; a number, a missing key,
  // an array, bad text or no text give none.
  for (const Case& c :
       {Case{R"({"kind":"get","site":"example.com"})", "example.com"},
        Case{R"({"kind":"get","site":""})", std::nullopt},
        Case{R"({"kind":"get","site":7})", std::nullopt}, Case{R"({"kind":"get"})", std::nullopt},
        Case{"[1]", std::nullopt}, Case{"not json", std::nullopt}, Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(AgentPasskey::site(c.payload), c.site);
  }
}

TEST(AgentPasskey, TrustedSiteIsThePageOrAParentOfIt) {
  struct Case {
    const char* site;
    const char* pageHost;
    std::optional<std::string> shown;
  };
  // The claim is shown only when the page host is it or lies under it, and in the claim's own
  // case. "ample.com", a child claim or an empty claim falls back to the page host, and with no
  // page host nothing is shown.
  for (const Case& c :
       {Case{"example.com", "login.example.com", "example.com"},
        Case{"example.com", "example.com", "example.com"},
        Case{"Example.COM", "example.com", "Example.COM"}, Case{"bank.com", "evil.com", "evil.com"},
        Case{"ample.com", "example.com", "example.com"},
        Case{"login.example.com", "example.com", "example.com"}, Case{"", "localhost", "localhost"},
        Case{"x.com", "", std::nullopt}}) {
    SCOPED_TRACE(c.site);
    // The payload is built by concatenation, which holds because no case site contains a quote or
    // a backslash.
    std::string payload = std::string(R"({"kind":"get","site":")") + c.site + "\"}";
    EXPECT_EQ(AgentPasskey::trustedSite(payload, c.pageHost), c.shown);
  }
}

TEST(AgentPasskey, Caption) {
  EXPECT_EQ(AgentPasskey::caption("localhost"),
            "**localhost** asked for a **passkey**. Use it here, or press **Cancel** to skip it.");
  EXPECT_EQ(AgentPasskey::caption(std::nullopt),
            "This page asked for a **passkey**. Use it here, or press **Cancel** to skip it.");
  // Pins the script's start and end, so it stays a self-invoking function whose first step reads
  // the binding.
  EXPECT_TRUE(AgentPasskey::script.starts_with(
      "(() => {\n  const notify = globalThis.__veskAgentPasskey;"));
  EXPECT_TRUE(AgentPasskey::script.ends_with("})()"));
}

}  // namespace
}  // namespace vesk::agent
