#pragma once
// Noticing a page's request for a passkey in an agent tab, which only the Owner can answer:
// the watcher script the browser puts in every document, how its report is read, and the
// caption the tab then shows. Injecting the script and handing the tab over are the browser's.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::agent::AgentPasskey {

/// The page-global function through which the watcher reports; the watcher removes it from
/// the page before any page script runs.
inline constexpr std::string_view binding = "__veskAgentPasskey";
/// Seconds a passkey request is held back, so the Owner sees the tab first.
inline constexpr double delay = 0.6;

/// The watcher, to evaluate in every new document once `binding` is available.
extern const std::string_view script;

/// The report's non-empty `site`; none for anything else.
std::optional<std::string> site(std::string_view payload);

/// The site to name to the Owner: the report's site only when the page's host is that site or
/// one of its subdomains (the page chooses what it reports); else the page's host, or none
/// when the page has no host either.
std::optional<std::string> trustedSite(std::string_view payload, const std::string& pageHost);

/// The caption shown on the tab, naming the site in bold when there is one.
std::string caption(const std::optional<std::string>& site);

}  // namespace vesk::agent::AgentPasskey
