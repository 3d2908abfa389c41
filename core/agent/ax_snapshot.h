#pragma once
// The page outline agents read: DevTools' flat accessibility node list turned into indented
// lines with refs ("e1", "e2", ...) on controls. Fetching the trees and frames is the browser
// layer's job; this is a pure function of one node list.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vesk::agent {

struct AXSnapshot {
  /// Longest name or value, in user-perceived characters, before it is cut with "…".
  static constexpr std::size_t maxName = 150;
  /// Longest merged text line.
  static constexpr std::size_t maxText = 600;

  /// The outline: lines joined by line feeds, no trailing line feed.
  std::string text;
  /// Each ref printed in `text` to its node's `backendDOMNodeId`.
  std::unordered_map<std::string, std::int64_t> refs;
  /// The number the next ref would get.
  std::int64_t nextRef = 1;

  AXSnapshot() = default;
  /// Builds the outline of `nodes` (Accessibility.getFullAXTree's `nodes`), numbering refs
  /// from `firstRef`. Malformed nodes are read member by member; cycles and repeated ids in
  /// `childIds` render each node at most once. Linear in the size of the list.
  AXSnapshot(const boost::json::array& nodes, bool interactiveOnly, std::int64_t firstRef);

  bool operator==(const AXSnapshot&) const = default;

  /// The text of an accessibility value (`{"value": ...}`): a string as is, a boolean as
  /// "true"/"false", a number in decimal; absent for anything else.
  static std::optional<std::string> value(const boost::json::value* axValue);
};

/// A name or value as printed: one line, no-break spaces made spaces, spaces and tabs
/// trimmed, cut at `AXSnapshot::maxName` characters with "…".
std::string clip(std::string_view text);

/// A merged text run as printed: every run of white space made one space, cut at
/// `AXSnapshot::maxText` characters with "…".
std::string clipText(std::string_view text);

}  // namespace vesk::agent
