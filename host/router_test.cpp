/*
 * Checks that Router hands each row's words to the handler registered for the row's group, answers
 * a fixed refusal for groups this host has no handler for, and reports unknown or empty commands.
 * Each case encodes the router's reply with encodeJson and compares the whole text. The handlers
 * record the words they received in call order, so the first records show that the words arrive
 * unchanged, group word included.
 */
#include "host/router.h"

#include <gtest/gtest.h>

#include "core/base/json_text.h"

namespace vesk::host {
namespace {

using Words = std::vector<std::string>;

TEST(Router, PicksTheHandlerByTheRowsGroup) {
  std::vector<std::string> called;
  // Builds one handler per name. Each handler appends its name and every word to `called` and
  // answers {"handled": name}, so a reply shows which handler ran.
  auto handler = [&called](const char* name) {
    return [&called, name](const Words& words) {
      std::string seen = name;
      for (const std::string& word : words) seen += " " + word;
      called.push_back(seen);
      return boost::json::object{{"handled", name}};
    };
  };
  Router router({{"agent", handler("agent")},
                 {"code", handler("code")},
                 {"setup", handler("setup")},
                 {"geo", handler("geo")}});
  // The shared tail of every refusal for a group without a handler. Each case prefixes the group
  // as the refusal names it: `window` for both `windows` and `window remove 1`, and `settings` for
  // `set geo sf`.
  const std::string notAvailable =
      "` commands: this host serves agent, log, settings, geo, "
      "private-via, engine, download, code and setup.\"}";
  struct Case {
    Words words;
    std::string reply;
  };
  const Case cases[] = {
      // The words reach the handler unchanged, vesk-mcp's among them.
      {{"agent", "tabs"}, R"({"handled":"agent"})"},
      {{"agent", "open", "--agent", "a", "x.com"}, R"({"handled":"agent"})"},
      {{"agent", "endpoint", "--agent", "a"}, R"({"handled":"agent"})"},
      {{"agent", "close", "all"}, R"({"handled":"agent"})"},
      {{"agent", "stop"}, R"({"handled":"agent"})"},
      {{"code", "--wait", "3"}, R"({"handled":"code"})"},
      {{"setup"}, R"({"handled":"setup"})"},
      {{"setup", "remove"}, R"({"handled":"setup"})"},
      {{"geo"}, R"({"handled":"geo"})"},
      {{"geo", "off"}, R"({"handled":"geo"})"},
      // Groups without a handler say so.
      {{"windows"}, "{\"error\":\"Vesk on Linux has no `window" + notAvailable},
      {{"window", "remove", "1"}, "{\"error\":\"Vesk on Linux has no `window" + notAvailable},
      {{"space", "new"}, "{\"error\":\"Vesk on Linux has no `space" + notAvailable},
      {{"set", "geo", "sf"}, "{\"error\":\"Vesk on Linux has no `settings" + notAvailable},
      {{"log", "path"}, "{\"error\":\"Vesk on Linux has no `log" + notAvailable},
      {{"remote-login", "h", "--", "ls"},
       "{\"error\":\"Vesk on Linux has no `remote-login" + notAvailable},
      // Words that match no row.
      {{"frob"}, R"({"error":"Vesk doesn't know the command `frob`"})"},
      {{"agent", "frob"}, R"({"error":"Vesk doesn't know the command `agent frob`"})"},
      {{"agent"}, R"({"error":"Vesk doesn't know the command `agent`"})"},
      {{}, R"({"error":"Vesk got an empty command"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(base::encodeJson(router.run(c.words)), c.reply);
  }
  // The handler adds its own name before the words, so the typed `agent tabs` is recorded as
  // "agent agent tabs".
  EXPECT_EQ(called[0], "agent agent tabs");
  EXPECT_EQ(called[1], "agent agent open --agent a x.com");
}

}  // namespace
}  // namespace vesk::host
