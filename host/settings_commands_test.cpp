/*
 * Tests SettingsCommands against a fresh temporary folder for each test, made by mkdtemp in SetUp
 * and removed in TearDown, with a real HostQueue. They check that `set` refuses bad input and
 * saves before replying, and that settings survive a restart. They check that a damaged
 * settings.json is kept aside, with agents decided from its text, and that the downloads setting
 * only takes a folder files can land in. They also check that engine picks are validated,
 * normalised and saved.
 */
#include "host/settings_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/base/json.h"

namespace vesk::host {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so afterwards the pattern holds the created folder's
    // path.
    char pattern[] = "/tmp/vesk-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Returns the whole file text, or an empty string when the file can't be opened.
  std::string read(const std::string& name) {
    std::ifstream in(fs::path(folder_) / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(fs::path(folder_) / name) << text;
  }
  // Finds the copies the constructor set aside from a damaged settings.json by the prefix of their
  // names.
  std::vector<fs::path> keptAside() {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().filename().string().starts_with("settings.json.unreadable")) {
        kept.push_back(entry.path());
      }
    }
    return kept;
  }

  std::string folder_;
  HostQueue queue_;
};

TEST_F(SettingsCommandsTest, SetWritesTheFileBeforeAnswering) {
  // The downloads folder is checked on the disk: the home is one the test can write in.
  const std::string home = folder_ + "/owner";
  fs::create_directory(home);
  SettingsCommands settings(queue_, folder_, home);
  std::vector<model::VeskSettings> told;
  // Records each onChange call. Only changes that alter the record call it, so the refused cases
  // add nothing.
  settings.onChange([&](const model::VeskSettings& now) { told.push_back(now); });
  struct Case {
    Words words;
    std::string reply;  // a prefix of the reply's text
  };
  // Replies are compared by prefix, because the full settings record is long.
  const Case cases[] = {
      {{"set"}, R"({"error":"usage: vesk settings set <key> <value>"})"},
      {{"set", "open-at-login", "on"},
       R"({"error":"open-at-login is not available in this host: vesk-host runs when you start it"})"},
      {{"set", "agents", "maybe"}, R"({"error":"usage: vesk set agents on|off"})"},
      {{"set", "theme", "dark"},
       R"({"error":"no setting theme; settings: geo, private-via, search, archive-after, )"
       R"(quick-bar, downloads, agents"})"},
      {{"set", "downloads", "~/My", "Files"}, R"({"geo":null,"private-via":null,)"},
      {{"settings"}, R"({"geo":null,"private-via":null,"search":"google")"},
  };
  for (const Case& c : cases) {
    // Every case has at least one word, so words[0] always exists.
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    std::string reply = base::writeJson(settings.settings(c.words));
    EXPECT_TRUE(reply.starts_with(c.reply)) << reply;
  }
  // The value is the remaining words joined by one space.
  EXPECT_EQ(settings.current().downloads, home + "/My Files");
  // The file holds the path as a JSON string, so the expected path is passed through writeJson
  // before the search.
  EXPECT_NE(read("settings.json").find(base::writeJson(boost::json::value(home + "/My Files"))),
            std::string::npos)
      << read("settings.json");
  // Exactly one call: the downloads change is the only one that altered the record.
  ASSERT_EQ(told.size(), 1u);

  // The extra words are joined into "lat 91 lng 0", which the geo setting refuses.
  EXPECT_EQ(base::writeJson(settings.geo({"geo", "lat", "91", "lng", "0"})),
            R"({"error":"usage: vesk set geo <place>|<lat,lng>|off; places: austin, la, london, )"
            R"(nyc, paris, seattle, sf, tokyo"})");
  // Place names match regardless of case: "Tokyo" is stored as tokyo with its coordinates.
  EXPECT_EQ(base::writeJson(settings.geo({"geo", "Tokyo"})),
            R"({"geo":{"latitude":35.6762,"longitude":139.6503,"place":"tokyo"}})");
  EXPECT_EQ(base::writeJson(settings.geo({"geo"})),
            R"({"geo":{"latitude":35.6762,"longitude":139.6503,"place":"tokyo"}})");
  EXPECT_EQ(base::writeJson(settings.geo({"geo", "off"})), R"({"geo":null})");
  // Tokyo and off each changed the record, while the refused value and the plain read did not, so
  // two calls on top of the first make three.
  EXPECT_EQ(told.size(), 3u);
  // The joined value "-oProxyCommand=touch x" is refused by the private-via check.
  EXPECT_EQ(base::writeJson(settings.privateVia({"private-via", "-oProxyCommand=touch", "x"})),
            R"({"error":"usage: vesk set private-via <ssh host>|off"})");

  // Agents start allowed when there is no settings file, and `set agents off` clears the mirror at
  // once.
  EXPECT_TRUE(settings.agentsAllowed());
  settings.settings({"set", "agents", "off"});
  EXPECT_FALSE(settings.agentsAllowed());
}

TEST_F(SettingsCommandsTest, KeptAcrossARestartAndDamageKeptAside) {
  {
    // The first scope saves two changes and its destructor flushes them; the second object must
    // read them back.
    SettingsCommands settings(queue_, folder_, "/home/owner");
    settings.settings({"set", "search", "Kagi"});
    settings.settings({"set", "agents", "off"});
  }
  {
    SettingsCommands settings(queue_, folder_, "/home/owner");
    EXPECT_EQ(settings.current().search, model::SearchEngine::kagi);
    EXPECT_FALSE(settings.agentsAllowed());
  }
  struct Case {
    std::string text;
    bool agents;
  };
  // Each damaged text must be kept aside word for word. Agents follow the raw allowAgents: the
  // non-boolean "yes" leaves them on, false turns them off, and the cut-off text with "no" turns
  // them off.
  for (const Case& c : {Case{R"({"downloads":5,"allowAgents":"yes"})", true},
                        Case{R"({"downloads":5,"allowAgents":false})", false},
                        Case{R"({"allowAgents":"no","search":)", false}}) {
    SCOPED_TRACE(c.text);
    // Removes the copies left by the previous case, so that exactly one is expected.
    for (const fs::path& kept : keptAside()) fs::remove(kept);
    write("settings.json", c.text);
    SettingsCommands settings(queue_, folder_, "/home/owner");
    EXPECT_EQ(settings.agentsAllowed(), c.agents);
    // The damaged downloads value 5 is not taken, and the settings start from their defaults.
    EXPECT_EQ(settings.current().downloads, std::nullopt);
    ASSERT_EQ(keptAside().size(), 1u);
    std::ifstream in(keptAside()[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
  }
}

TEST_F(SettingsCommandsTest, DownloadsMustBeAFolderFilesCanLandIn) {
  // Each of these was once taken, and every download then failed without a word.
  SettingsCommands settings(queue_, folder_, folder_);
  write("plain", "x");
  // Every refusal must end with this hint.
  const std::string pick = "; pick a folder Vesk can write to, or `default`";
  struct Case {
    std::string value;
    std::string error;  // empty: taken
  };
  for (const Case& c : {
           Case{"/dev/null", "/dev/null is not a folder" + pick},
           Case{folder_ + "/plain", folder_ + "/plain is not a folder" + pick},
           Case{folder_ + "/plain/below", folder_ + "/plain is not a folder" + pick},
           Case{"/proc/self", "Vesk can't write to /proc/self ("},
           Case{"/proc/self/new", "Vesk can't write to /proc/self ("},
           Case{folder_, ""},
           Case{"~/not/made/yet", ""},
       }) {
    SCOPED_TRACE(c.value);
    boost::json::object reply = settings.settings({"set", "downloads", c.value});
    if (c.error.empty()) {
      EXPECT_FALSE(reply.contains("error")) << base::writeJson(reply);
      continue;
    }
    ASSERT_TRUE(reply.contains("error"));
    std::string error(reply.at("error").as_string());
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_TRUE(error.ends_with(pick)) << error;
  }
  // The last accepted value stays, with the tilde expanded against the home.
  EXPECT_EQ(settings.current().downloads, folder_ + "/not/made/yet");
  EXPECT_FALSE(fs::exists(folder_ + "/not")) << "nothing is made by the check";
  // No write-check file may be left in the folder by the checks.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vesk-write-check"));
  }
}

TEST_F(SettingsCommandsTest, EnginePicks) {
  SettingsCommands settings(queue_, folder_, "/home/owner");
  // Lists through the command itself and keeps only the text of the picks array.
  auto picks = [&] { return base::writeJson(settings.engine({"engine", "list"}).at("picks")); };
  EXPECT_EQ(base::writeJson(settings.engine({"engine", "set", "-x", "webkit"})),
            R"({"error":"usage: vesk engine set <site> webkit|chromium"})");
  EXPECT_EQ(base::writeJson(settings.engine({"engine", "set", "example.org", "gecko"})),
            R"({"error":"usage: vesk engine set <site> webkit|chromium"})");
  // Keys that are no site were once stored as picks.
  for (const std::string& key : {std::string(".."), std::string("*"), std::string("com"),
                                 std::string(1 << 20, 'a') + ".org"}) {
    // Only the first 20 characters name the case, since one key is over a million characters long.
    SCOPED_TRACE(key.substr(0, 20));
    EXPECT_EQ(base::writeJson(settings.engine({"engine", "set", key, "webkit"})),
              R"({"error":"vesk engine set takes a site such as example.org: a host name with a )"
              R"(dot, of letters, digits and hyphens"})");
  }
  // None of the refused sets wrote engines.json.
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "engines.json"));
  // The URL is cut down to example.org, and the engine name is lowered before matching, so
  // "WebKit" is taken.
  settings.engine({"engine", "set", "https://WWW.Example.org/a", "WebKit"});
  settings.engine({"engine", "set", "hulu.com", "webkit"});  // already its engine
  // Only example.org is a pick; the hulu.com set stored nothing.
  EXPECT_EQ(picks(), R"([{"site":"example.org","engine":"webkit"}])");
  EXPECT_EQ(read("engines.json"), R"({"example.org":"webkit"})");
  // Removing a site that has no pick is refused and changes nothing.
  EXPECT_EQ(base::writeJson(settings.engine({"engine", "remove", "nowhere.org"})),
            R"({"error":"no engine picked for nowhere.org; `vesk engine list` shows the picks"})");
  settings.engine({"engine", "remove", "example.org"});
  EXPECT_EQ(picks(), "[]");
  // An empty map is still written, as {}.
  EXPECT_EQ(read("engines.json"), "{}");
  std::string note = base::writeJson(settings.engine({"engine", "list"}).at("note"));
  EXPECT_NE(note.find("every tab here opens in Chromium"), std::string::npos);
}

}  // namespace
}  // namespace vesk::host
