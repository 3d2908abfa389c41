#pragma once
// What the core library knows of one installed, unpacked Chromium extension: its id, its
// name localised the way Chromium localises manifests, its icon and whether it has a toolbar
// action; and the order and pinning of the extension buttons. Finding and loading extensions
// and running their actions are the application's. Never throws.

#include <boost/json/value.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::support {

struct ExtensionInfo {
  /// Message names, lower-cased, to their messages.
  using Messages = std::unordered_map<std::string, std::string>;

  /// 32 letters from "a" to "p".
  std::string id;
  /// Localised; empty when the manifest has none.
  std::string name;
  /// The folder's path as given.
  std::string path;
  /// The chosen icon file inside the folder.
  std::optional<std::string> iconPath;
  bool hasAction = false;

  /// The extensions that stay enabled in private windows.
  static const std::set<std::string>& allowedInPrivate();

  /// The extension in `folder`; absent when it has no readable manifest that is a JSON
  /// object. The manifest may start with a byte-order mark and hold comments, as Chromium
  /// allows. The id comes from the folder's canonical path (as given when that fails);
  /// icon names never reach outside the folder.
  static std::optional<ExtensionInfo> read(const std::string& folder);

  /// The message map of the first of `defaultLocale`, "en_US" and "en" whose
  /// "_locales/<locale>/messages.json" reads as an object; empty when none does. A default
  /// locale that is not made of letters, digits, "_" and "-" counts as absent.
  static Messages messages(const std::string& folder,
                           const std::optional<std::string>& defaultLocale);

  /// The message for a "__MSG_name__" placeholder (the name's case ignored); any other text,
  /// or a placeholder with no message, unchanged.
  static std::string localize(std::string_view text, const Messages& messages);

  /// The file name a manifest icon value picks: a non-empty string itself; of a size map the
  /// first size of at least 32, else the largest (equal sizes in the manifest's order; keys
  /// that are not whole numbers fitting 64 bits ignored).
  static std::optional<std::string> icon(const boost::json::value& value);

  /// The id from the manifest's "key" (strict padded Base64, PEM armour allowed) or, when
  /// there is no usable key, from the bytes of `path`.
  static std::string idFor(const std::optional<std::string>& key, std::string_view path);

  /// The extension buttons: those with an action, pinned ones first in pinned order, the
  /// rest by name in the user's locale ignoring case, equal names in input order.
  static std::vector<ExtensionInfo> toolbarOrder(const std::vector<ExtensionInfo>& extensions,
                                                 const std::vector<std::string>& pinned);

  /// `list` without `id`, and with it at `at` when `pinned` (the end when absent or past the
  /// end; 0 when negative).
  static std::vector<std::string> pinning(const std::string& id, bool pinned,
                                          std::optional<std::int64_t> at,
                                          std::vector<std::string> list);

  bool operator==(const ExtensionInfo&) const = default;
};

/// A manifest or messages file the way Chromium reads one: a leading UTF-8 byte-order mark
/// skipped, comments allowed, trailing commas refused. Absent when it is not JSON.
std::optional<boost::json::value> parseExtensionJson(std::string_view text);

}  // namespace vesk::support
