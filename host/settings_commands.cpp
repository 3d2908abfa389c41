/*
 * Answers the host's settings, geo, private-via and engine commands by reading and changing two
 * JSON file stores kept in the host's folder: the settings record in settings.json and the engine
 * picks in engines.json. Every access to the stores goes through the host queue's run, and the
 * caller waits there for the reply. The atomic agentsAllowed_ mirrors allowAgents so that other
 * threads can read it without the queue. Settings changes pass through change, which validates,
 * saves at once and then calls the onChange hook; engine changes flush engines.json directly and
 * report a failed save as a refusal.
 */
#include "host/settings_commands.h"

#include "core/base/framing.h"
#include "core/model/geo_point.h"
#include "host/downloads_host.h"

namespace vesk::host {
namespace {

using base::Framing::refusal;
using model::VeskSettings;

// The write and retry delays handed to both JSONFile stores.
constexpr double kWriteDelay = 0.5;
constexpr double kRetryDelay = 5;

// Joins the words from index `from` onward with single spaces, so `set downloads ~/My Files` gives
// "~/My Files". A `from` at or past the end gives an empty string.
std::string joinedFrom(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) text += ' ';
    text += words[i];
  }
  return text;
}

// Gives JSON null when no geo is set, and otherwise the point's own JSON.
boost::json::value geoValue(const VeskSettings& settings) {
  if (!settings.geo) return nullptr;
  return settings.geo->json();
}

}  // namespace

const char* const SettingsCommands::agentsOff =
    "the Owner has turned agents off in Vesk's settings; `vesk settings set agents on` allows "
    "them again";

SettingsCommands::SettingsCommands(HostQueue& queue, const std::string& folder, std::string home)
    : queue_(queue), home_(std::move(home)) {
  // Builds both stores on the queue, the same place where every later access to them runs.
  queue_.run([&] {
    std::filesystem::path url = std::filesystem::path(folder) / "settings.json";
    // The file is read here, before the store is made, so that its raw bytes can still be judged
    // on their own if they don't parse.
    model::internal::FileRead before = model::internal::readFile(url, VeskSettings::maxFileBytes);
    store_ = std::make_unique<model::JSONFile<VeskSettings>>(url, VeskSettings{}, kWriteDelay,
                                                             kRetryDelay, queue_.scheduler());
    // There are three cases. Bytes that are present but don't read decide allowAgents from the raw
    // text. No bytes and no file leave the defaults. A file that exists but gave no bytes turns
    // agents off.
    if (before.bytes) {
      std::string why;
      std::optional<boost::json::value> json = model::internal::parse(*before.bytes, why);
      bool reads = json && VeskSettings::fromJson(*json, why);
      // Damage must not open the browser to agents that the Owner had shut out.
      if (!reads)
        store_->value.allowAgents = VeskSettings::allowAgentsAfterFailedRead(*before.bytes);
    } else if (!before.missing) {
      store_->value.allowAgents = false;
    }
    // Mirrors the stored value for agentsAllowed(), which other threads read without the queue.
    agentsAllowed_ = store_->value.allowAgents;
    engines_ = std::make_unique<model::JSONFile<model::EnginePicks>>(
        std::filesystem::path(folder) / "engines.json", model::EnginePicks{}, kWriteDelay,
        kRetryDelay, queue_.scheduler());
  });
}

SettingsCommands::~SettingsCommands() {
  // Flushes any pending write and drops both stores on the queue, so a change still waiting for
  // its delay reaches the disk before the object goes.
  queue_.run([&] {
    if (store_ && store_->pending()) store_->flush();
    if (engines_ && engines_->pending()) engines_->flush();
    store_.reset();
    engines_.reset();
  });
}

void SettingsCommands::announce() {
  queue_.run([&] {
    if (changed_) changed_(store_->value);
  });
}

model::VeskSettings SettingsCommands::current() {
  // Returns a copy taken on the queue.
  return queue_.run([&] { return store_->value; });
}

boost::json::object SettingsCommands::change(const std::string& key, const std::string& value,
                                             const std::function<boost::json::object()>& answer) {
  return queue_.run([&]() -> boost::json::object {
    // Works on a copy, so a refused value leaves the stored settings as they were.
    VeskSettings next = store_->value;
    if (auto invalid = next.set(key, value, home_)) return refusal(invalid->message);
    // A downloads folder no file can land in would fail every download without a word.
    if (key == "downloads" && next.downloads) {
      if (auto unusable = DownloadsHost::unusableFolder(*next.downloads)) return refusal(*unusable);
    }
    // Compared before the assignment: an unchanged value skips both the save and the hook.
    bool differs = !(next == store_->value);
    store_->value = next;
    // The new value is stored and mirrored even when the flush below fails, so the host acts on it
    // while the file lags.
    agentsAllowed_ = next.allowAgents;
    if (differs) {
      if (!store_->flush()) {
        return refusal(
            "Vesk changed the setting but could not save settings.json; it tries "
            "again shortly");
      }
      if (changed_) changed_(store_->value);
    }
    // The answer also runs on the queue, so it reads the store as just changed.
    return answer();
  });
}

boost::json::object SettingsCommands::settings(const Words& words) {
  // An empty word list and `settings` both show the whole record; any other first word is handled
  // as `set`.
  if (words.empty() || words[0] == "settings") {
    return queue_.run([&] { return store_->value.json(); });
  }
  // words[0] is "set"
  if (words.size() < 2) return refusal("usage: vesk settings set <key> <value>");
  if (words[1] == "open-at-login") {
    return refusal(
        "open-at-login is not available in this host: vesk-host runs when you start "
        "it");
  }
  // Everything after the key is joined into the value, so `set downloads ~/My Files` passes "~/My
  // Files". VeskSettings::set refuses unknown keys and bad values.
  return change(words[1], joinedFrom(words, 2), [this] { return store_->value.json(); });
}

boost::json::object SettingsCommands::geo(const Words& words) {
  auto answer = [this] {
    boost::json::object reply;
    reply["geo"] = geoValue(store_->value);
    return reply;
  };
  // With no value this only reads on the queue; otherwise the words after `geo` are joined, so
  // `geo off` passes "off".
  if (words.size() < 2) return queue_.run(answer);
  return change("geo", joinedFrom(words, 1), answer);
}

boost::json::object SettingsCommands::privateVia(const Words& words) {
  auto answer = [this] {
    boost::json::object reply;
    const auto& via = store_->value.privateVia;
    // When the tunnel hook is set, it adds its state to the same object before the note.
    reply["private-via"] = via ? boost::json::value(*via) : boost::json::value(nullptr);
    if (tunnelState_) tunnelState_(reply);
    reply["note"] = "this host has no private windows; the tunnel is there for them";
    return reply;
  };
  if (words.size() < 2) return queue_.run(answer);
  return change("private-via", joinedFrom(words, 1), answer);
}

// Reads engines_ directly, so it is called only inside queue_.run.
boost::json::object SettingsCommands::engineList() {
  boost::json::array picks;
  for (const auto& [site, engine] : engines_->value.overrides) {
    picks.push_back(boost::json::object{{"site", site}, {"engine", model::Engines::id(engine)}});
  }
  boost::json::array streaming;
  for (const std::string& site : model::Engines::drmSites())
    streaming.push_back(boost::json::value(site));
  return {{"picks", std::move(picks)},
          {"streaming", std::move(streaming)},
          {"note",
           "this host has only Chromium: every tab here opens in Chromium whatever the "
           "picks say"}};
}

boost::json::object SettingsCommands::engine(const Words& words) {
  // `engine` on its own lists the picks.
  const std::string verb = words.size() >= 2 ? words[1] : "list";
  if (verb == "list") return queue_.run([this] { return engineList(); });
  if (verb == "set") {
    // The site and engine are checked before entering the queue, and `set` needs exactly four
    // words.
    if (words.size() != 4) return refusal("usage: vesk engine set <site> webkit|chromium");
    std::optional<std::string> site = model::Engines::site(words[2]);
    if (!site) return refusal("usage: vesk engine set <site> webkit|chromium");
    // The site comes out of Engines::site normalised, so isSiteKey judges the normalised key; keys
    // such as `..`, `*` or `com` are refused here.
    if (!model::Engines::isSiteKey(*site)) {
      return refusal(
          "vesk engine set takes a site such as example.org: a host name with a dot, of "
          "letters, digits and hyphens");
    }
    std::optional<model::Engine> wanted = model::Engines::fromId(model::asciiLower(words[3]));
    if (!wanted) return refusal("usage: vesk engine set <site> webkit|chromium");
    return queue_.run([&]() -> boost::json::object {
      // Engines::picks returns the new override map. In the tests, setting hulu.com to webkit
      // leaves no pick, since webkit is already its engine.
      engines_->value.overrides = model::Engines::picks(engines_->value.overrides, *site, *wanted);
      if (!engines_->flush())
        return refusal("Vesk could not save engines.json; it tries again shortly");
      boost::json::object reply = engineList();
      reply["site"] = *site;
      reply["engine"] = model::Engines::id(*wanted);
      return reply;
    });
  }
  if (verb == "remove") {
    if (words.size() != 3) return refusal("usage: vesk engine remove <site>");
    std::optional<std::string> site = model::Engines::site(words[2]);
    if (!site) return refusal("usage: vesk engine remove <site>");
    return queue_.run([&]() -> boost::json::object {
      // erase returns the number removed, so zero means there was no pick for that site, and
      // nothing is written.
      if (engines_->value.overrides.erase(*site) == 0) {
        return refusal("no engine picked for " + *site + "; `vesk engine list` shows the picks");
      }
      if (!engines_->flush())
        return refusal("Vesk could not save engines.json; it tries again shortly");
      return engineList();
    });
  }
  return refusal("usage: vesk engine list|set|remove");
}

}  // namespace vesk::host
