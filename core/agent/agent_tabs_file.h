#pragma once
// The record of the agent tabs the browser keeps across restarts, and its rules: the JSON
// form, labels and display names, expiry, what is reopened and which id comes next. Where the
// file lives and when it is read or written belong to the browser.

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::agent {

struct AgentTabsFile {
  struct Tab {
    std::int64_t id = 0;
    std::string agent;
    /// May be empty.
    std::string url;
    std::string title;
    /// When an agent last used the tab, in seconds since 1970 (UTC).
    double touched = 0;
    /// As cleaned by `cleanLabel`.
    std::optional<std::string> label = std::nullopt;
    std::optional<double> opened = std::nullopt;
    /// Why the tab waits on the Owner; set while it is handed over.
    std::optional<std::string> needs = std::nullopt;
    /// The agent's note for the Owner, in caption mark-up.
    std::optional<std::string> caption = std::nullopt;

    bool operator==(const Tab&) const = default;
  };

  /// Characters a label keeps.
  static constexpr int maxLabel = 40;
  /// Seconds an untouched tab is kept.
  static constexpr double keepFor = 86400;

  /// The id the next tab is to get, at least. A fresh file (also the one written over a
  /// damaged file) already says 1, as ids start there.
  std::int64_t nextId = 1;
  std::vector<Tab> tabs = {};

  bool operator==(const AgentTabsFile&) const = default;

  /// The larger of `nextId` and one more than the largest id in the file (ids start at 1).
  std::int64_t firstFreeId() const;

  /// In order, the tabs touched less than `keepFor` seconds before `now` that have an address.
  std::vector<Tab> reopening(double now) const;

  /// True once `keepFor` seconds have passed since `touched`, unless the tab waits on the Owner.
  static bool expired(double touched, const std::optional<std::string>& needs, double now);

  /// "now", "5m", "3h" or "2d"; negative or not-a-number seconds give "now".
  static std::string age(double seconds);

  /// The trimmed label; else the agent, " · " and the address's host without "www."; else the
  /// agent.
  static std::string name(const std::optional<std::string>& label, const std::string& agent,
                          const std::string& url);

  /// The words of `label` joined by single spaces and cut to `maxLabel` characters (with "…"
  /// when cut); none when it has no words.
  static std::optional<std::string> cleanLabel(const std::optional<std::string>& label);

  /// Whether a connected client may see a tab of `tabAgent`.
  static bool sees(const std::string& tabAgent, const std::string& client, bool named, bool all);

  /// Strict: a missing or mistyped required key fails the whole read (`why` says which). The
  /// optional keys may be missing or null; one of another type reads as none.
  static std::optional<AgentTabsFile> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
};

/// "2026-12-13T03:22:00Z": UTC, whole seconds (the fraction is dropped).
std::string formatAgentDate(double seconds);

/// Reads `formatAgentDate`'s form, also with a fraction of a second or a "+hh:mm" offset;
/// none for anything else.
std::optional<double> parseAgentDate(std::string_view text);

}  // namespace vesk::agent
