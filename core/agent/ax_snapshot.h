#pragma once
// The page outline agents read: DevTools' flat accessibility node list turned into indented
// lines with refs ("e1", "e2", ...) on controls. Fetching the trees and frames is the browser
// layer's job; this is a pure function of one node list, or of the nodes a walk was given.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk::agent {

struct AXSnapshot {
  /// Longest name or value, in user-perceived characters, before it is cut with "…".
  static constexpr std::size_t maxName = 150;
  /// Longest merged text line.
  static constexpr std::size_t maxText = 600;

  /// The outline: lines joined by line feeds, no trailing line feed.
  std::string text;
  /// Each ref of the outline to its node's `backendDOMNodeId`: those of the whole outline,
  /// past a cut too (a walk's result: those it has read).
  std::unordered_map<std::string, std::int64_t> refs;
  /// Where each ref printed in `text` ends (just past its "]"), in numbering order.
  std::vector<std::size_t> refEnds;
  /// The number the next ref would get, after every ref in `refs`.
  std::int64_t nextRef = 1;

  static constexpr std::size_t unlimited = SIZE_MAX;

  AXSnapshot() = default;
  /// Builds the outline of `nodes` (Accessibility.getFullAXTree's `nodes`), numbering refs
  /// from `firstRef`. Malformed nodes are read member by member; cycles and repeated ids in
  /// `childIds` render each node at most once. Linear in the size of the list.
  /// With a `limit`, the text stops at the end of the first line past `limit` characters:
  /// `text` is then a prefix of the whole outline, cut at a line's end, and more than `limit`
  /// characters long. `refs` are still the whole outline's.
  AXSnapshot(const boost::json::array& nodes, bool interactiveOnly, std::int64_t firstRef,
             std::size_t limit = unlimited);

  bool operator==(const AXSnapshot&) const = default;

  /// The text of an accessibility value (`{"value": ...}`): a string as is, a boolean as
  /// "true"/"false", a number in decimal; absent for anything else.
  static std::optional<std::string> value(const boost::json::value* axValue);
};

/// The same outline, written while its nodes are fetched: the root first, then the children
/// of the nodes the writing reaches, so a cut outline reads only the nodes before the cut.
/// A walk held at its cut can go on later to find the refs past it, numbered as the whole
/// outline numbers them. Pure: the caller fetches what `next` asks for and hands it to `add`.
class AXOutlineWalk {
 public:
  AXOutlineWalk(bool interactiveOnly, std::int64_t firstRef,
                std::size_t limit = AXSnapshot::unlimited);
  ~AXOutlineWalk();
  AXOutlineWalk(const AXOutlineWalk&) = delete;
  AXOutlineWalk& operator=(const AXOutlineWalk&) = delete;

  /// Adds nodes: the root (with `childrenOf` empty), or the reply to a request for the
  /// children of the node with id `childrenOf` (empty when it failed). Nodes already known
  /// are kept as first seen.
  void add(boost::json::array nodes, std::string_view childrenOf = {});

  /// Writes on as far as the nodes known allow. Returns the ids of the nodes whose children
  /// to fetch next (at most `batch`): the first is needed now, the rest soon after, in
  /// writing order. Empty once the outline is done or held at its cut.
  std::vector<std::string> next(std::size_t batch);

  /// The outline up to the cut, once `next` returned nothing; `refs` are those read so far.
  /// The walk can go on after it.
  AXSnapshot result() const;

  /// Whether `next` stopped at the cut with part of the tree unread.
  bool heldAtCut() const;

  /// Lets a walk held at its cut go on: `next` then asks for the rest of the tree, and the
  /// refs past the cut are numbered on. The text past the cut is not part of `result`.
  void goOn();

  /// The refs read so far, and the number the next would get.
  const std::unordered_map<std::string, std::int64_t>& refs() const;
  std::int64_t nextRef() const;

  /// Bytes of outline written so far, past the cut too: what the walk has cost.
  std::size_t written() const;
  /// Whether the whole tree has been written.
  bool finished() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// A name or value as printed: one line, no-break spaces made spaces, spaces and tabs
/// trimmed, cut at `AXSnapshot::maxName` characters with "…".
std::string clip(std::string_view text);

/// A merged text run as printed: every run of white space made one space, cut at
/// `AXSnapshot::maxText` characters with "…".
std::string clipText(std::string_view text);

}  // namespace vesk::agent
