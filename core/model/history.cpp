#include "core/model/history.h"

#include <fcntl.h>
#include <stdio.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <boost/json/parse.hpp>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <unordered_set>

#include "core/base/json.h"
#include "core/base/regular_file.h"
#include "core/model/omnibox.h"
#include "core/model/omnibox_text.h"

namespace vesk::model {
namespace {

using base::sqlite::Database;
using base::sqlite::Statement;

constexpr std::string_view kColumns = "SELECT url, title, visits, last_visit, icon FROM urls";
constexpr std::string_view kOrder = " ORDER BY visits DESC, last_visit DESC LIMIT ?";

// Fewer candidate rows than this are always filtered; with more, the rank walk may be faster.
constexpr std::int64_t kFilterLimit = 500;
// Without a filter the first rows by rank are walked first; most texts find their rows there.
constexpr std::int64_t kRankWalk = 2000;
// Trigrams are counted up to this many rows: enough to tell the rare from the common.
constexpr std::int64_t kCountedRows = 4096;
// Prefix ranges holding fewer rows than this are sorted; more are found walking by rank.
constexpr std::int64_t kPrefixSortLimit = 500;
// Marks a database into which the old history file went (in the same transaction).
constexpr std::int64_t kImportedVersion = 1;

struct Value {
  enum class Type { text, integer, real } type;
  std::string text;
  std::int64_t integer = 0;
  double real = 0;
};

Value text(std::string_view t) { return {Value::Type::text, std::string(t), 0, 0}; }
Value integer(std::int64_t i) { return {Value::Type::integer, {}, i, 0}; }
Value real(double d) { return {Value::Type::real, {}, 0, d}; }

// A statement with its values bound, taken from the history's cache when one is given;
// reset when the lease ends, so that it holds no read transaction and no copy of its values.
// Texts that vary without bound (one per number of words) go uncached once the cache is full.
class Lease {
 public:
  Lease(Database& db, History::Statements* cache, std::string_view sql,
        const std::vector<Value>& values) {
    auto cached = cache ? cache->find(sql) : History::Statements::iterator{};
    if (cache && cached != cache->end()) {
      statement_ = &cached->second;
    } else {
      auto made = db.prepare(sql);
      if (!made.value) {
        error_ = std::move(made.error);
        return;
      }
      if (cache && cache->size() < kCachedStatements) {
        statement_ = &cache->emplace(std::string(sql), std::move(*made.value)).first->second;
      } else {
        own_ = std::move(made.value);
        statement_ = &*own_;
      }
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      int index = static_cast<int>(i) + 1;
      const Value& v = values[i];
      if (v.type == Value::Type::text) {
        statement_->bindText(index, v.text);
      } else if (v.type == Value::Type::integer) {
        statement_->bindInt64(index, v.integer);
      } else {
        statement_->bindDouble(index, v.real);
      }
    }
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (!statement_) return;
    statement_->reset();
    statement_->clearBindings();
  }

  explicit operator bool() const { return statement_ != nullptr; }
  /// Why the statement couldn't be made, when it couldn't.
  const std::optional<base::sqlite::Error>& error() const { return error_; }
  Statement* operator->() const { return statement_; }
  Statement& operator*() const { return *statement_; }

 private:
  static constexpr std::size_t kCachedStatements = 64;
  std::optional<Statement> own_;
  Statement* statement_ = nullptr;
  std::optional<base::sqlite::Error> error_;
};

// Absent when the statement ran; else why not.
std::optional<base::sqlite::Error> attempt(Database& db, std::string_view sql,
                                           const std::vector<Value>& values = {},
                                           History::Statements* cache = nullptr) {
  Lease statement(db, cache, sql, values);
  if (!statement) return statement.error().value_or(base::sqlite::Error{1, "no statement"});
  return statement->run();
}

bool run(Database& db, std::string_view sql, const std::vector<Value>& values = {},
         History::Statements* cache = nullptr) {
  return !attempt(db, sql, values, cache).has_value();
}

std::optional<std::int64_t> scalar(Database& db, std::string_view sql,
                                   const std::vector<Value>& values = {},
                                   History::Statements* cache = nullptr) {
  Lease statement(db, cache, sql, values);
  if (!statement || !statement->step().row) return std::nullopt;
  return statement->columnInt64(0);
}

// The row's columns url, title, visits, last_visit and icon, from column `first` on.
HistoryEntry entryAt(const Statement& statement, int first) {
  HistoryEntry entry;
  entry.url = statement.columnText(first);
  entry.title = statement.columnText(first + 1);
  entry.visits = statement.columnInt64(first + 2);
  entry.lastVisit = statement.columnDouble(first + 3);
  if (!statement.isNull(first + 4)) entry.icon = statement.columnText(first + 4);
  return entry;
}

std::vector<HistoryEntry> entries(Database& db, History::Statements& cache, std::string_view sql,
                                  const std::vector<Value>& values) {
  std::vector<HistoryEntry> out;
  Lease statement(db, &cache, sql, values);
  if (!statement) return out;
  while (statement->step().row) out.push_back(entryAt(*statement, 0));
  return out;
}

// Up to `most` of the positions 0 to n - 1, far apart first: both ends, the middle, the
// quarters, and so on.
std::vector<std::size_t> spread(std::size_t n, std::size_t most) {
  std::vector<std::size_t> out;
  if (n == 0 || most == 0) return out;
  out.push_back(0);
  if (n > 1) out.push_back(n - 1);
  std::deque<std::pair<std::size_t, std::size_t>> gaps = {{0, n - 1}};
  while (!gaps.empty() && out.size() < most) {
    auto [low, high] = gaps.front();
    gaps.pop_front();
    if (high - low < 2) continue;
    std::size_t middle = low + (high - low) / 2;
    out.push_back(middle);
    gaps.emplace_back(low, middle);
    gaps.emplace_back(middle, high);
  }
  return out;
}

std::string escapedForLike(std::string_view term) {
  std::string out;
  for (char c : term) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool isWebAddress(std::string_view url) {
  return OmniboxText::startsWithIgnoringCase(url, "http:") ||
         OmniboxText::startsWithIgnoringCase(url, "https:");
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  // The old history held at most a few hundred thousand pages.
  constexpr std::size_t kLargestOldHistory = std::size_t{512} << 20;
  return base::RegularFile::read(path, kLargestOldHistory).bytes;
}

// The old file's entries as [url, title, visits, lastVisit] rows, checked whole: one entry
// that doesn't read keeps the whole file out.
std::optional<boost::json::array> oldEntries(const std::string& content) {
  boost::system::error_code error;
  boost::json::value document = boost::json::parse(content, error);
  if (error || !document.is_object()) return std::nullopt;
  const boost::json::array* list = base::arrayAt(document.get_object(), "entries");
  if (!list) return std::nullopt;
  boost::json::array rows;
  rows.reserve(list->size());
  for (const boost::json::value& element : *list) {
    const boost::json::object* entry = element.if_object();
    if (!entry) return std::nullopt;
    auto url = base::stringAt(*entry, "url");
    auto title = base::stringAt(*entry, "title");
    auto visits = base::integralAt(*entry, "visits");
    auto lastVisit = base::numberAt(*entry, "lastVisit");
    const boost::json::value* icon = base::memberAt(*entry, "icon");
    if (!url || !title || !visits || !lastVisit) return std::nullopt;
    if (icon && !icon->is_null() && !icon->is_string()) return std::nullopt;
    rows.push_back(boost::json::array{*url, *title, *visits, *lastVisit});
  }
  return rows;
}

}  // namespace

const std::array<std::string_view, 8>& History::schema() {
  static constexpr std::array<std::string_view, 8> kSchema = {
      "CREATE TABLE IF NOT EXISTS urls (id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, title "
      "TEXT NOT NULL, visits INTEGER NOT NULL, last_visit REAL NOT NULL, icon TEXT)",
      "CREATE TABLE IF NOT EXISTS icons (host TEXT PRIMARY KEY, icon TEXT NOT NULL) WITHOUT ROWID",
      "CREATE INDEX IF NOT EXISTS urls_rank ON urls (visits DESC, last_visit DESC)",
      "CREATE INDEX IF NOT EXISTS urls_recent ON urls (last_visit DESC)",
      "CREATE VIRTUAL TABLE IF NOT EXISTS urls_text USING fts5 (url, title, content='urls', "
      "content_rowid='id', tokenize='trigram', detail='none')",
      "CREATE TRIGGER IF NOT EXISTS urls_text_insert AFTER INSERT ON urls BEGIN INSERT INTO "
      "urls_text (rowid, url, title) VALUES (new.id, new.url, new.title); END",
      "CREATE TRIGGER IF NOT EXISTS urls_text_update AFTER UPDATE OF url, title ON urls WHEN "
      "old.url IS NOT new.url OR old.title IS NOT new.title BEGIN INSERT INTO urls_text "
      "(urls_text, rowid, url, title) VALUES ('delete', old.id, old.url, old.title); INSERT INTO "
      "urls_text (rowid, url, title) VALUES (new.id, new.url, new.title); END",
      "CREATE TRIGGER IF NOT EXISTS urls_text_delete AFTER DELETE ON urls BEGIN INSERT INTO "
      "urls_text (urls_text, rowid, url, title) VALUES ('delete', old.id, old.url, old.title); "
      "END",
  };
  return kSchema;
}

std::string History::indexFilter(int parameter) {
  // A MATCH gives the index's rows as they are; a LIKE on the index would read every one of
  // them back from urls to check it, which the conditions do anyway.
  return "SELECT rowid FROM urls_text WHERE urls_text MATCH ?" + std::to_string(parameter);
}

std::vector<std::string_view> History::trigrams(const std::vector<std::string_view>& terms) {
  // Long pasted texts have more trigrams than any filter needs.
  constexpr std::size_t kLongestTerm = 1024;
  std::vector<std::string_view> found;
  std::unordered_set<std::string_view> seen;
  for (std::string_view term : terms) {
    auto size = static_cast<std::int32_t>(std::min(term.size(), kLongestTerm));
    // Where the last three code points began. Only well-formed ones other than NUL count, so
    // that the index reads each trigram as exactly these three characters.
    std::array<std::int32_t, 3> starts{};
    int run = 0;
    for (std::int32_t at = 0; at < size;) {
      std::int32_t start = at;
      UChar32 c;
      U8_NEXT(term.data(), at, size, c);
      if (c <= 0) {
        run = 0;
        continue;
      }
      starts = {starts[1], starts[2], start};
      if (++run < 3) continue;
      std::string_view trigram = term.substr(static_cast<std::size_t>(starts[0]),
                                             static_cast<std::size_t>(at - starts[0]));
      if (seen.insert(trigram).second) found.push_back(trigram);
    }
  }
  return found;
}

std::string History::phrase(std::string_view trigram) {
  std::string quoted = "\"";
  for (char c : trigram) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string History::filterQuery(const std::vector<std::string_view>& terms) {
  // A row that holds a term holds each of its trigrams (the index folds letter case wherever
  // LIKE does), so rows holding any few of them include every match. Each trigram is a
  // phrase of one token, which the index answers without positions. The rarest few filter
  // best, the rarest of each term first: every one more costs a walk through its rows.
  constexpr std::size_t kCounted = 12;  // per term
  constexpr std::size_t kUsed = 3;
  // Rarity on a doubling scale: within a step, trigrams far apart in the text filter better
  // than neighbours, which mostly hold the same rows.
  auto rarer = [](const auto& a, const auto& b) {
    return std::bit_width(static_cast<std::uint64_t>(a.first)) <
           std::bit_width(static_cast<std::uint64_t>(b.first));
  };
  std::vector<std::pair<std::int64_t, std::string_view>> rarest;  // one per term
  std::vector<std::pair<std::int64_t, std::string_view>> others;
  std::unordered_set<std::string_view> seen;
  for (std::string_view term : terms) {
    std::vector<std::string_view> all = trigrams({term});
    std::vector<std::pair<std::int64_t, std::string_view>> counted;
    for (std::size_t at : spread(all.size(), kCounted)) {
      if (seen.insert(all[at]).second) counted.emplace_back(trigramRows(all[at]), all[at]);
    }
    if (counted.empty()) continue;
    std::stable_sort(counted.begin(), counted.end(), rarer);
    rarest.push_back(counted.front());
    others.insert(others.end(), counted.begin() + 1, counted.end());
  }
  std::stable_sort(others.begin(), others.end(), rarer);
  for (std::size_t i = 0; rarest.size() < kUsed && i < others.size(); ++i) {
    rarest.push_back(others[i]);
  }
  // The rarest leads, so that the index steps through the shortest list of rows.
  std::stable_sort(rarest.begin(), rarest.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string query;
  for (const auto& [rows, trigram] : rarest) {
    if (!query.empty()) query += ' ';
    query += phrase(trigram);
  }
  return query;
}

std::int64_t History::trigramRows(std::string_view trigram) {
  // Counts only guide the choice of trigrams: one that is out of date costs time, never a
  // row, so they are kept across keystrokes and dropped only when the history changes here.
  constexpr std::size_t kKept = 4096;
  if (auto known = trigramRows_.find(trigram); known != trigramRows_.end()) return known->second;
  std::int64_t rows =
      scalar(*db_,
             "SELECT count(*) FROM (SELECT rowid FROM urls_text WHERE urls_text MATCH ?1 LIMIT " +
                 std::to_string(kCountedRows) + ")",
             {text(phrase(trigram))}, &statements_)
          .value_or(kCountedRows);
  if (trigramRows_.size() >= kKept) trigramRows_.clear();
  trigramRows_.emplace(std::string(trigram), rows);
  return rows;
}

History::History(const std::filesystem::path& url,
                 const std::optional<std::filesystem::path>& migrating) {
  open(url);
  if (db_ && migrating) import(*migrating);
}

void History::open(const std::filesystem::path& url) {
  std::error_code ignored;
  if (url.has_parent_path()) std::filesystem::create_directories(url.parent_path(), ignored);
  auto opened = Database::open(url.string());
  if (!opened.value) {
    openError_ = std::move(opened.error);
    return;
  }
  Database& db = *opened.value;
  db.setBusyTimeout(2000);
  // The first statement that reads the file: a file that is not a database, or is damaged,
  // or is locked by another program, fails here and the history stays closed.
  if (auto failed = db.execute("PRAGMA journal_mode=WAL")) {
    openError_ = std::move(failed);
    return;
  }
  // The default cache (2 MB) holds a tenth of a 100,000-page history, and each keystroke
  // then reads most of its pages from the file again. It grows only as pages are read.
  db.execute("PRAGMA cache_size = -65536");

  // An index made over rows that are already there starts empty, and the first title change
  // would then delete entries it never held and corrupt it: such an index is rebuilt.
  bool hadIndex =
      scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'urls_text'").value_or(1) > 0;
  for (std::string_view statement : schema()) {
    if (auto failed = attempt(db, statement)) {
      openError_ = std::move(failed);
      return;
    }
  }
  if (!hadIndex && scalar(db, "SELECT EXISTS (SELECT 1 FROM urls)").value_or(0) > 0) {
    run(db, "INSERT INTO urls_text(urls_text) VALUES('rebuild')");
  }

  auto icon = scalar(db, "SELECT count(*) FROM pragma_table_info('urls') WHERE name = 'icon'");
  if (!icon || *icon <= 0) run(db, "ALTER TABLE urls ADD COLUMN icon TEXT");
  db_ = std::move(opened.value);
  openError_.reset();
}

void History::import(const std::filesystem::path& oldFile) {
  Database& db = *db_;
  std::filesystem::path renamed = oldFile;
  renamed += ".migrated";
  // A file already imported whose rename failed is only renamed now, never imported again.
  auto moveAside = [&] {
    ::renameat2(AT_FDCWD, oldFile.c_str(), AT_FDCWD, renamed.c_str(), RENAME_NOREPLACE);
  };
  if (scalar(db, "PRAGMA user_version").value_or(0) == kImportedVersion) {
    std::error_code ignored;
    if (std::filesystem::exists(oldFile, ignored)) moveAside();
    return;
  }
  std::optional<std::string> content = readFile(oldFile);
  if (!content) return;
  std::optional<boost::json::array> rows = oldEntries(*content);
  if (!rows) return;

  auto transaction = db.begin();
  if (!transaction.value) return;
  // One statement over the checked rows: far faster than one statement per entry, with the
  // same effect, entry by entry in file order.
  static constexpr std::string_view kInsert =
      "INSERT INTO urls (url, title, visits, last_visit)\n"
      "SELECT value ->> 0, value ->> 1, value ->> 2, value ->> 3 FROM json_each(?1) WHERE true\n"
      "ON CONFLICT(url) DO UPDATE SET visits = visits + excluded.visits,"
      " last_visit = max(last_visit, excluded.last_visit)";
  if (!run(db, kInsert, {text(base::writeJson(*rows))})) return;
  if (db.execute("PRAGMA user_version = " + std::to_string(kImportedVersion))) return;
  if (transaction.value->commit()) return;
  moveAside();
}

std::optional<base::sqlite::Error> History::visit(std::string_view url, std::string_view title,
                                                  double now) {
  if (!isWebAddress(url)) return std::nullopt;
  if (!db_) return openError_.value_or(base::sqlite::Error{1, "the history is not open"});
  trigramRows_.clear();
  return attempt(*db_,
                 "INSERT INTO urls (url, title, visits, last_visit) VALUES (?1, ?2, 1, ?3)\n"
                 "ON CONFLICT(url) DO UPDATE SET visits = visits + 1, last_visit = ?3,\n"
                 "  title = CASE WHEN ?4 = '' THEN title ELSE ?4 END",
                 {text(url), text(title.empty() ? url : title), real(now), text(title)},
                 &statements_);
}

std::optional<base::sqlite::Error> History::setTitle(std::string_view url, std::string_view title) {
  if (title.empty()) return std::nullopt;
  if (!db_) return openError_.value_or(base::sqlite::Error{1, "the history is not open"});
  trigramRows_.clear();
  return attempt(*db_, "UPDATE urls SET title = ?2 WHERE url = ?1", {text(url), text(title)},
                 &statements_);
}

void History::setIcon(std::string_view url, std::string_view icon) {
  if (!db_) return;
  std::string host = Omnibox::host(url);
  if (host.empty()) return;
  run(*db_, "UPDATE urls SET icon = ?2 WHERE url = ?1", {text(url), text(icon)}, &statements_);
  run(*db_,
      "INSERT INTO icons (host, icon) VALUES (?1, ?2) ON CONFLICT(host) DO UPDATE SET icon = ?2",
      {text(host), text(icon)}, &statements_);
}

std::vector<HistoryEntry> History::rows(const std::vector<std::string_view>& terms,
                                        std::int64_t limit) {
  Database& db = *db_;
  std::vector<Value> values;
  std::string conditions;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    std::string p = "?" + std::to_string(i + 1);
    if (!conditions.empty()) conditions += " AND ";
    conditions += "(url LIKE " + p + " ESCAPE '\\' OR title LIKE " + p + " ESCAPE '\\')";
    values.push_back(text("%" + escapedForLike(terms[i]) + "%"));
  }

  // The rows holding the rarest trigrams of the terms: a few, or so many that walking by
  // rank finds the first `limit` matches sooner. Counting them is cheap, as the index gives
  // them as they are.
  std::string query = filterQuery(terms);
  auto filtered = [&] {
    std::vector<Value> more = values;
    more.push_back(text(query));
    std::string filter = "id IN (" + indexFilter(static_cast<int>(more.size())) + ") AND ";
    more.push_back(integer(limit));
    return entries(db, statements_,
                   std::string(kColumns) + " WHERE " + filter + conditions + std::string(kOrder) +
                       std::to_string(more.size()),
                   more);
  };
  std::optional<std::int64_t> candidates;
  std::int64_t scanLimit = 0;
  if (!query.empty()) {
    // The largest id tells the table's size closely enough, at the cost of one lookup.
    double size =
        static_cast<double>(scalar(db, "SELECT max(id) FROM urls", {}, &statements_).value_or(0));
    scanLimit = std::max(kFilterLimit, static_cast<std::int64_t>(size / 10));
    candidates = scalar(db,
                        "SELECT count(*) FROM (SELECT rowid FROM urls_text WHERE urls_text MATCH "
                        "?1 LIMIT ?2)",
                        {text(query), integer(scanLimit)}, &statements_);
    // Among n candidates a walk by rank meets `limit` matches after limit * size / n rows
    // at best, and the filter reads n rows: below the square root of limit * size it wins.
    if (candidates && (*candidates < kFilterLimit ||
                       static_cast<double>(*candidates) * static_cast<double>(*candidates) <=
                           static_cast<double>(limit) * size)) {
      return filtered();
    }
  }

  // Most texts find their rows among the most visited. The walk stops after as many rows as
  // the filter would read (at most kRankWalk): when the text is rarer than its trigrams, the
  // filter is the cheaper way on, unless it would read a tenth of the table; a plain scan of
  // the table beats walking the rest of the rank index in random order.
  std::int64_t budget = candidates ? std::min(*candidates, kRankWalk) : kRankWalk;
  std::vector<HistoryEntry> found;
  {
    Lease walk(db, &statements_,
               "SELECT " + conditions +
                   ", url, title, visits, last_visit, icon FROM urls INDEXED BY urls_rank "
                   "ORDER BY visits DESC, last_visit DESC",
               values);
    for (std::int64_t walked = 0; walk && walked < budget; ++walked) {
      base::sqlite::Step step = walk->step();
      if (!step.row) {
        if (!step.error) return found;  // every row seen
        break;
      }
      if (walk->columnInt64(0) == 0) continue;
      found.push_back(entryAt(*walk, 1));
      if (static_cast<std::int64_t>(found.size()) >= limit) return found;
    }
  }
  if (candidates && *candidates < scanLimit) return filtered();
  values.push_back(integer(limit));
  return entries(db, statements_,
                 std::string(kColumns) + " NOT INDEXED WHERE " + conditions + std::string(kOrder) +
                     std::to_string(values.size()),
                 values);
}

std::vector<HistoryEntry> History::prefixMatches(const std::string& lowered) {
  static constexpr std::string_view kRanges =
      " WHERE (url >= ?1 AND url < ?1 || ?5) OR (url >= ?2 AND url < ?2 || ?5)\n"
      "  OR (url >= ?3 AND url < ?3 || ?5) OR (url >= ?4 AND url < ?4 || ?5)\n";
  std::vector<Value> values = {text("https://" + lowered), text("https://www." + lowered),
                               text("http://" + lowered), text("http://www." + lowered),
                               text("\xF4\x8F\xBF\xBF")};
  // A short prefix ("w") covers much of the table, and sorting all of it costs far more than
  // walking the rank index until 20 are found.
  auto held = scalar(*db_,
                     "SELECT count(*) FROM (SELECT 1 FROM urls" + std::string(kRanges) + "LIMIT " +
                         std::to_string(kPrefixSortLimit) + ")",
                     values, &statements_);
  std::string source(kColumns);
  if (held && *held >= kPrefixSortLimit) source += " INDEXED BY urls_rank";
  return entries(*db_, statements_,
                 source + std::string(kRanges) + "ORDER BY visits DESC, last_visit DESC LIMIT 20",
                 values);
}

void History::fillIcons(std::vector<HistoryEntry>& found) {
  for (HistoryEntry& entry : found) {
    if (entry.icon) continue;
    Lease statement(*db_, &statements_, "SELECT icon FROM icons WHERE host = ?1",
                    {text(Omnibox::host(entry.url))});
    if (statement && statement->step().row) entry.icon = statement->columnText(0);
  }
}

std::vector<HistoryEntry> History::search(std::string_view typed, std::int64_t limit) {
  std::string_view text = OmniboxText::trimmed(typed);
  if (!db_ || text.empty() || limit <= 0) return {};
  std::vector<HistoryEntry> found = prefixMatches(OmniboxText::lowercased(text));
  std::unordered_set<std::string> taken;
  for (const HistoryEntry& entry : found) taken.insert(entry.url);
  auto append = [&](std::vector<HistoryEntry> more) {
    for (HistoryEntry& entry : more) {
      if (taken.insert(entry.url).second) found.push_back(std::move(entry));
    }
  };
  append(rows({text}, limit));
  std::vector<std::string_view> words = OmniboxText::words(text);
  if (words.size() > 1 && static_cast<std::int64_t>(found.size()) < limit) {
    append(rows(words, limit));
  }
  if (static_cast<std::int64_t>(found.size()) > limit)
    found.resize(static_cast<std::size_t>(limit));
  fillIcons(found);
  return found;
}

std::vector<HistoryEntry> History::recent(std::string_view typed, std::int64_t limit) {
  // SQLite reads a negative limit as none at all.
  if (!db_ || limit <= 0) return {};
  if (OmniboxText::trimmed(typed).empty()) {
    std::vector<HistoryEntry> found =
        entries(*db_, statements_,
                "SELECT url, title, visits, last_visit, icon FROM urls INDEXED BY urls_recent "
                "ORDER BY last_visit DESC LIMIT ?1",
                {integer(limit)});
    fillIcons(found);
    return found;
  }
  std::vector<HistoryEntry> found = search(typed, limit);
  std::stable_sort(found.begin(), found.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    return a.lastVisit > b.lastVisit;
  });
  return found;
}

std::optional<HistoryEntry> History::entry(std::string_view url) {
  if (!db_) return std::nullopt;
  std::vector<HistoryEntry> found =
      entries(*db_, statements_, std::string(kColumns) + " WHERE url = ?1", {text(url)});
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

bool History::contains(std::string_view url) { return entry(url).has_value(); }

std::int64_t History::count() {
  if (!db_) return 0;
  return scalar(*db_, "SELECT count(*) FROM urls", {}, &statements_).value_or(0);
}

}  // namespace vesk::model
