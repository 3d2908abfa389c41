/*
 * Reads the passkey watcher's reports and words the tab caption for them. The injected script
 * wraps navigator.credentials get and create, reports the call's kind and claimed site through the
 * page binding, and holds the real call back 600 ms. site parses that report, trustedSite checks
 * the claimed site against the page's own host, and caption names whichever site survives.
 */
#include "core/agent/agent_passkey.h"

#include <boost/json/object.hpp>

#include "core/base/json.h"

namespace vesk::agent::AgentPasskey {
namespace {

// Lowers ASCII letters only; every other byte, non-ASCII included, is kept as is.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Conditional-mediation get calls, and calls without publicKey, go straight to the real method,
// unreported and undelayed. Every other call reports its claimed rp id, or the page's hostname
// when there is none, then runs after setTimeout 600. The __veskWatched mark stops a second run
// from wrapping the methods twice.
const std::string_view script = R"JS((() => {
  const notify = globalThis.__veskAgentPasskey;
  try { delete globalThis.__veskAgentPasskey; } catch (e) {}
  const c = globalThis.navigator && navigator.credentials;
  if (!c || typeof notify !== "function" || c.__veskWatched) return;
  Object.defineProperty(c, "__veskWatched", { value: true });
  for (const kind of ["get", "create"]) {
    const real = c[kind];
    if (typeof real !== "function") continue;
    c[kind] = function (options) {
      const key = options && options.publicKey;
      if (!key || (kind === "get" && options.mediation === "conditional")) return real.apply(this, arguments);
      const args = arguments;
      const site = (kind === "get" ? key.rpId : key.rp && key.rp.id) || location.hostname;
      notify(JSON.stringify({ kind, site }));
      return new Promise((done) => setTimeout(done, 600)).then(() => real.apply(this, args));
    };
  }
})())JS";

std::optional<std::string> site(std::string_view payload) {
  auto json = base::parseJson(payload);
  if (!json || !json->is_object()) return std::nullopt;
  auto found = base::stringAt(json->get_object(), "site");
  if (!found || found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> trustedSite(std::string_view payload, const std::string& pageHost) {
  std::optional<std::string> reported = site(payload);
  std::string host = lower(pageHost);
  if (reported) {
    std::string claimed = lower(*reported);
    // The comparison is case-blind, but the claim is returned as the page wrote it: "Example.COM"
    // on "example.com" stays "Example.COM". The dot before the suffix stops "ample.com" from
    // covering "example.com", and the size check leaves exact equality to the first test.
    if (host == claimed || (host.size() > claimed.size() && host.ends_with("." + claimed))) {
      return reported;
    }
  }
  // A rejected or absent claim falls back to the page's host as passed, not lowered.
  if (host.empty()) return std::nullopt;
  return pageHost;
}

std::string caption(const std::optional<std::string>& site) {
  constexpr std::string_view rest =
      " asked for a **passkey**. Use it here, or press **Cancel** to skip it.";
  if (!site) return "This page" + std::string(rest);
  return "**" + *site + "**" + std::string(rest);
}

}  // namespace vesk::agent::AgentPasskey
