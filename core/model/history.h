#pragma once
// The Owner's browsing history in an SQLite database: one row per address with its title,
// visits, last visit and icon, icons per host, and a trigram index that finds pages by any
// part of their address or title as the Owner types. Ranking the rows is ranking.h's.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/sqlite.h"

namespace vesk::model {

/// One history row.
struct HistoryEntry {
  std::string url;
  std::string title;
  std::int64_t visits = 0;
  double lastVisit = 0;  ///< milliseconds since 1970 UTC, as the caller passed it
  std::optional<std::string> icon;

  bool operator==(const HistoryEntry&) const = default;
};

/// Owns its database connection. A database that can't be opened leaves the history inert
/// (`openError` says why); the writes answer their failure, which the caller may retry;
/// searches skip a statement that fails. One thread at a time.
class History {
 public:
  /// Opens (creating) the database at `url`. When `migrating` names an older JSON history
  /// file ({"entries": [...]}) that reads whole, its entries are added once, in one
  /// transaction, and the file is renamed with ".migrated" appended; a file that fails to
  /// import is kept and tried again at the next opening.
  explicit History(const std::filesystem::path& url,
                   const std::optional<std::filesystem::path>& migrating = std::nullopt);

  /// The eight schema statements, in the order they run at every opening.
  static const std::array<std::string_view, 8>& schema();

  /// Whether the database opened.
  bool isOpen() const { return db_.has_value(); }
  /// How long a write waits for another program's lock before it fails as busy.
  void setBusyTimeout(int milliseconds) {
    if (db_) db_->setBusyTimeout(milliseconds);
  }
  /// Why it didn't open (or its schema didn't apply); absent once open.
  const std::optional<base::sqlite::Error>& openError() const { return openError_; }

  /// One visit to an http(s) address (others are ignored). A new row takes the address as
  /// its title when `title` is empty; a known one keeps its title then. Absent when written
  /// or ignored; else the failure, and nothing was written.
  std::optional<base::sqlite::Error> visit(std::string_view url, std::string_view title,
                                           double now);
  /// Does nothing for an empty title. Absent when written or ignored; else the failure.
  std::optional<base::sqlite::Error> setTitle(std::string_view url, std::string_view title);
  /// Sets the row's icon and the icon of its host, which its other pages borrow.
  void setIcon(std::string_view url, std::string_view icon);

  /// Pages whose address begins with the typed text, then pages containing it, then pages
  /// containing all its words, most visited first; at most `limit`.
  std::vector<HistoryEntry> search(std::string_view text, std::int64_t limit);
  /// The most recently visited pages, or with a text its search results by last visit.
  std::vector<HistoryEntry> recent(std::string_view text, std::int64_t limit);

  std::optional<HistoryEntry> entry(std::string_view url);
  bool contains(std::string_view url);
  /// Rows in the history; 0 when the query fails.
  std::int64_t count();

  /// The index filter for a trigram query bound as parameter `parameter`: the ids of rows
  /// that hold every trigram in it, in the address or the title, through the trigram index.
  static std::string indexFilter(int parameter);

  /// The distinct trigrams (three code points in a row) of the terms, in order.
  static std::vector<std::string_view> trigrams(const std::vector<std::string_view>& terms);
  /// A trigram as a phrase of the index's query language.
  static std::string phrase(std::string_view trigram);

  /// Looks texts up by std::string_view without making a std::string.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  /// Compiled statements by their text, kept for the next keystroke.
  using Statements =
      std::unordered_map<std::string, base::sqlite::Statement, TextHash, std::equal_to<>>;

 private:
  void open(const std::filesystem::path& url);
  void import(const std::filesystem::path& oldFile);
  std::vector<HistoryEntry> rows(const std::vector<std::string_view>& terms, std::int64_t limit);
  std::vector<HistoryEntry> prefixMatches(const std::string& lowered);
  void fillIcons(std::vector<HistoryEntry>& entries);
  /// The index query that finds every row holding all of `terms` and usually few others;
  /// empty when no term has three characters.
  std::string filterQuery(const std::vector<std::string_view>& terms);
  /// Rows holding `trigram`, counted up to a limit.
  std::int64_t trigramRows(std::string_view trigram);

  std::optional<base::sqlite::Database> db_;
  std::optional<base::sqlite::Error> openError_;
  // Declared after the connection: statements are finalized before it closes.
  Statements statements_;
  // Rows per trigram, as last counted (see trigramRows).
  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> trigramRows_;
};

}  // namespace vesk::model
