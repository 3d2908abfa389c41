#include "core/model/history.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <unordered_set>

#include "core/base/json.h"
#include "core/model/omnibox.h"
#include "core/model/omnibox_text.h"

namespace vesk::model {
namespace {

using base::sqlite::Database;
using base::sqlite::Statement;

constexpr std::string_view kColumns = "SELECT url, title, visits, last_visit, icon FROM urls";
constexpr std::string_view kOrder = " ORDER BY visits DESC, last_visit DESC LIMIT ?";

// A filter term that matches this many rows (or more) is no help; the rank walk is faster.
constexpr std::int64_t kFilterLimit = 500;
// Without a filter the first rows by rank are walked first; most texts find their rows there.
constexpr int kRankWalk = 2000;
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

std::optional<Statement> prepared(Database& db, std::string_view sql,
                                  const std::vector<Value>& values) {
  auto statement = db.prepare(sql);
  if (!statement.value) return std::nullopt;
  for (std::size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    const Value& v = values[i];
    if (v.type == Value::Type::text) {
      statement.value->bindText(index, v.text);
    } else if (v.type == Value::Type::integer) {
      statement.value->bindInt64(index, v.integer);
    } else {
      statement.value->bindDouble(index, v.real);
    }
  }
  return std::move(statement.value);
}

bool run(Database& db, std::string_view sql, const std::vector<Value>& values = {}) {
  auto statement = prepared(db, sql, values);
  return statement && !statement->run().has_value();
}

std::optional<std::int64_t> scalar(Database& db, std::string_view sql,
                                   const std::vector<Value>& values = {}) {
  auto statement = prepared(db, sql, values);
  if (!statement || !statement->step().row) return std::nullopt;
  return statement->columnInt64(0);
}

std::vector<HistoryEntry> entries(Database& db, std::string_view sql,
                                  const std::vector<Value>& values) {
  std::vector<HistoryEntry> out;
  auto statement = prepared(db, sql, values);
  if (!statement) return out;
  while (statement->step().row) {
    HistoryEntry entry;
    entry.url = statement->columnText(0);
    entry.title = statement->columnText(1);
    entry.visits = statement->columnInt64(2);
    entry.lastVisit = statement->columnDouble(3);
    if (!statement->isNull(4)) entry.icon = statement->columnText(4);
    out.push_back(std::move(entry));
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

// Whether three characters in a row are neither "%" nor "_" (nor "\\"): what a trigram
// pattern needs to use the index.
bool hasTrigram(std::string_view term) {
  int run = 0;
  for (std::size_t at = 0; at < term.size();) {
    char c = term[at];
    if (c == '%' || c == '_' || c == '\\') {
      run = 0;
      ++at;
      continue;
    }
    // One code point: a lead byte and its continuation bytes.
    ++at;
    while (at < term.size() && (static_cast<unsigned char>(term[at]) & 0xC0) == 0x80) ++at;
    if (++run >= 3) return true;
  }
  return false;
}

bool isWebAddress(std::string_view url) {
  return OmniboxText::startsWithIgnoringCase(url, "http:") ||
         OmniboxText::startsWithIgnoringCase(url, "https:");
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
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
  std::string p = "?" + std::to_string(parameter);
  // Each LIKE on its own lets the trigram index answer it; joined by OR it can't.
  return "SELECT rowid FROM urls_text WHERE url LIKE " + p +
         " UNION SELECT rowid FROM urls_text WHERE title LIKE " + p;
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
  if (!opened.value) return;
  Database& db = *opened.value;
  db.setBusyTimeout(2000);
  db.execute("PRAGMA journal_mode=WAL");

  // An index made over rows that are already there starts empty, and the first title change
  // would then delete entries it never held and corrupt it: such an index is rebuilt.
  bool hadIndex =
      scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'urls_text'").value_or(1) > 0;
  for (std::string_view statement : schema()) run(db, statement);
  if (!hadIndex && scalar(db, "SELECT EXISTS (SELECT 1 FROM urls)").value_or(0) > 0) {
    run(db, "INSERT INTO urls_text(urls_text) VALUES('rebuild')");
  }

  auto icon = scalar(db, "SELECT count(*) FROM pragma_table_info('urls') WHERE name = 'icon'");
  if (!icon || *icon <= 0) run(db, "ALTER TABLE urls ADD COLUMN icon TEXT");
  db_ = std::move(opened.value);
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

void History::visit(std::string_view url, std::string_view title, double now) {
  if (!db_ || !isWebAddress(url)) return;
  run(*db_,
      "INSERT INTO urls (url, title, visits, last_visit) VALUES (?1, ?2, 1, ?3)\n"
      "ON CONFLICT(url) DO UPDATE SET visits = visits + 1, last_visit = ?3,\n"
      "  title = CASE WHEN ?4 = '' THEN title ELSE ?4 END",
      {text(url), text(title.empty() ? url : title), real(now), text(title)});
}

void History::setTitle(std::string_view url, std::string_view title) {
  if (!db_ || title.empty()) return;
  run(*db_, "UPDATE urls SET title = ?2 WHERE url = ?1", {text(url), text(title)});
}

void History::setIcon(std::string_view url, std::string_view icon) {
  if (!db_) return;
  std::string host = Omnibox::host(url);
  if (host.empty()) return;
  run(*db_, "UPDATE urls SET icon = ?2 WHERE url = ?1", {text(url), text(icon)});
  run(*db_,
      "INSERT INTO icons (host, icon) VALUES (?1, ?2) ON CONFLICT(host) DO UPDATE SET icon = ?2",
      {text(host), text(icon)});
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

  // The rarest term filters best. A term that needed escaping may still filter with its raw
  // text as pattern, where "%" and "_" are wildcards: that finds more rows, never fewer, and
  // the conditions above decide.
  std::optional<std::string> filterPattern;
  std::int64_t fewest = kFilterLimit;
  for (std::string_view term : terms) {
    bool plain = term.find_first_of("\\%_") == std::string_view::npos;
    if (plain ? OmniboxText::codePoints(term) < 3 : !hasTrigram(term)) continue;
    std::string pattern = "%" + std::string(term) + "%";
    // UNION ALL stops at the limit where UNION would find every match first; a row counted
    // twice only makes the filter less likely.
    auto matches =
        scalar(db,
               "SELECT count(*) FROM (SELECT rowid FROM urls_text WHERE url LIKE ?1 UNION ALL "
               "SELECT rowid FROM urls_text WHERE title LIKE ?1 LIMIT 500)",
               {text(pattern)});
    if (matches && *matches < fewest) {
      fewest = *matches;
      filterPattern = std::move(pattern);
    }
  }
  std::string filter;
  if (filterPattern) {
    values.push_back(text(*filterPattern));
    filter = "id IN (" + indexFilter(static_cast<int>(values.size())) + ") AND ";
  }
  values.push_back(integer(limit));
  std::string order = std::string(kOrder) + std::to_string(values.size());

  if (filterPattern) {
    return entries(db, std::string(kColumns) + " WHERE " + filter + conditions + order, values);
  }
  // Most texts find their rows among the most visited; a rare one would walk the whole rank
  // index in random order, and a plain scan of the table is far cheaper then.
  std::vector<HistoryEntry> found = entries(
      db,
      "SELECT url, title, visits, last_visit, icon FROM (SELECT url, title, visits, last_visit, "
      "icon FROM urls INDEXED BY urls_rank ORDER BY visits DESC, last_visit DESC LIMIT " +
          std::to_string(kRankWalk) + ") WHERE " + conditions + order,
      values);
  if (static_cast<std::int64_t>(found.size()) >= limit) return found;
  return entries(db, std::string(kColumns) + " NOT INDEXED WHERE " + conditions + order, values);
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
                         std::to_string(kFilterLimit) + ")",
                     values);
  std::string source(kColumns);
  if (held && *held >= kFilterLimit) source += " INDEXED BY urls_rank";
  return entries(*db_,
                 source + std::string(kRanges) + "ORDER BY visits DESC, last_visit DESC LIMIT 20",
                 values);
}

void History::fillIcons(std::vector<HistoryEntry>& found) {
  for (HistoryEntry& entry : found) {
    if (entry.icon) continue;
    auto statement =
        prepared(*db_, "SELECT icon FROM icons WHERE host = ?1", {text(Omnibox::host(entry.url))});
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
        entries(*db_,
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
      entries(*db_, std::string(kColumns) + " WHERE url = ?1", {text(url)});
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

bool History::contains(std::string_view url) { return entry(url).has_value(); }

std::int64_t History::count() {
  if (!db_) return 0;
  return scalar(*db_, "SELECT count(*) FROM urls").value_or(0);
}

}  // namespace vesk::model
