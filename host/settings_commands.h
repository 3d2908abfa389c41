#pragma once
// The host's `settings`, `geo`, `engine` and `private-via` answers: the settings record and
// the engine picks kept in the host's folder through the JSON file store, written before the
// answer goes out. What a change does to Chromium or the tunnel is the hooks' business.

#include <atomic>
#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model/engines.h"
#include "core/model/json_file.h"
#include "core/model/vesk_settings.h"
#include "host/host_queue.h"

namespace vesk::host {

class SettingsCommands {
 public:
  using Words = std::vector<std::string>;
  /// Told on the host queue of the settings at start and after every change.
  using Changed = std::function<void(const model::VeskSettings& settings)>;
  /// Adds what a `private-via` answer says of the tunnel to the answer.
  using TunnelState = std::function<void(boost::json::object& answer)>;

  /// Reads settings.json and engines.json from `folder`. A settings file that does not read
  /// is kept aside; agents are then allowed only when its own `allowAgents` says so.
  SettingsCommands(HostQueue& queue, const std::string& folder, std::string home);
  ~SettingsCommands();

  void onChange(Changed changed) { changed_ = std::move(changed); }
  void tunnelState(TunnelState state) { tunnelState_ = std::move(state); }
  /// Tells `onChange` of the settings as they are now.
  void announce();

  /// `settings` and `set <key> <value…>`.
  boost::json::object settings(const Words& words);
  /// `geo`, `geo off`, `geo <place|lat,lng>`.
  boost::json::object geo(const Words& words);
  /// `engine list|set|remove`.
  boost::json::object engine(const Words& words);
  /// `private-via`, `private-via off`, `private-via <host>`.
  boost::json::object privateVia(const Words& words);

  /// Whether agents may use the browser; readable from any thread.
  bool agentsAllowed() const { return agentsAllowed_.load(); }
  model::VeskSettings current();

  /// The refusal agents get while the Owner has turned them off.
  static const char* const agentsOff;

 private:
  boost::json::object change(const std::string& key, const std::string& value,
                             const std::function<boost::json::object()>& answer);
  boost::json::object engineList();

  HostQueue& queue_;
  std::string home_;
  std::unique_ptr<model::JSONFile<model::VeskSettings>> store_;
  std::unique_ptr<model::JSONFile<model::EnginePicks>> engines_;
  std::atomic<bool> agentsAllowed_{true};
  Changed changed_;
  TunnelState tunnelState_;
};

}  // namespace vesk::host
