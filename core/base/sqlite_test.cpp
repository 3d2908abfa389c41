/*
 * Exercises the SQLite wrapper on in-memory and file databases: every value kind, NULL defaults of
 * the column readers, parameters holding SQL, error messages, transaction scopes, read-only
 * reopening and a trigram full-text index. The helpers abort on a failed open or prepare. They
 * return objects, and gtest's ASSERT macros work only in functions returning void.
 */
#include "core/base/sqlite.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::base::sqlite {
namespace {

namespace fs = std::filesystem;

/// A temporary folder removed at the end of the test.
class TempFolder {
 public:
  // mkdtemp rewrites the XXXXXX in place, so it needs the writable buffer of a non-const string.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vesk-sqlite-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Database openOrFail(const std::string& path, OpenMode mode = OpenMode::readWriteCreate) {
  auto opened = Database::open(path, mode);
  EXPECT_TRUE(opened.value) << opened.error.message;
  // EXPECT_TRUE records the message first; abort then stops the run, since there is no Database to
  // return.
  if (!opened.value) std::abort();
  return std::move(*opened.value);
}

Statement prepareOrFail(Database& database, std::string_view sql) {
  auto prepared = database.prepare(sql);
  EXPECT_TRUE(prepared.value) << sql << ": " << prepared.error.message;
  if (!prepared.value) std::abort();
  return std::move(*prepared.value);
}

// Reads column 0 of the first row; with no row it reads as 0.
std::int64_t countOf(Database& database, std::string_view sql) {
  Statement count = prepareOrFail(database, sql);
  Step step = count.step();
  EXPECT_TRUE(step.row);
  return count.columnInt64(0);
}

TEST(SqliteTest, StoresAndReadsEveryKindOfValue) {
  Database database = openOrFail(":memory:");
  ASSERT_EQ(database.execute("CREATE TABLE t (i INTEGER, d REAL, s TEXT, b BLOB, n TEXT)"),
            std::nullopt);
  Statement insert = prepareOrFail(database, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
  EXPECT_EQ(insert.parameterCount(), 5);
  // Zero and high bytes check that both blobs and text keep every byte.
  const std::string blob("\x00\x01\xff", 3);
  const std::string text("caf\xc3\xa9 \x00 end", 11);  // UTF-8 with an embedded zero
  // INT64_MIN and 0.1 check exact storage: the smallest integer and a double that must come back
  // unchanged.
  EXPECT_FALSE(insert.bindInt64(1, INT64_MIN));
  EXPECT_FALSE(insert.bindDouble(2, 0.1));
  EXPECT_FALSE(insert.bindText(3, text));
  EXPECT_FALSE(insert.bindBlob(4, Blob{blob}));
  EXPECT_FALSE(insert.bindNull(5));
  // run steps the INSERT to the end; changes and lastInsertRowId then describe this first row.
  EXPECT_EQ(insert.run(), std::nullopt);
  EXPECT_EQ(database.changes(), 1);
  EXPECT_EQ(database.lastInsertRowId(), 1);

  // The same statement again, reset, with an empty text and blob: they stay text and blob.
  insert.reset();
  // Only parameters 3 and 4 are rebound; 1, 2 and 5 keep the first row's values, because reset
  // leaves bindings in place.
  EXPECT_FALSE(insert.bindText(3, ""));
  EXPECT_FALSE(insert.bindBlob(4, Blob{}));
  EXPECT_EQ(insert.run(), std::nullopt);

  Statement select =
      prepareOrFail(database, "SELECT i, d, s, b, n, typeof(s), typeof(b) FROM t ORDER BY rowid");
  EXPECT_EQ(select.columnCount(), 7);
  Step first = select.step();
  ASSERT_TRUE(first.row);
  EXPECT_EQ(select.columnInt64(0), INT64_MIN);
  EXPECT_EQ(select.columnDouble(1), 0.1);
  EXPECT_EQ(select.columnText(2), text);
  EXPECT_EQ(select.columnBlob(3), blob);
  // Column 4 was bound NULL while column 2 holds text, so isNull tells them apart.
  EXPECT_TRUE(select.isNull(4));
  EXPECT_FALSE(select.isNull(2));
  Step second = select.step();
  ASSERT_TRUE(second.row);
  EXPECT_EQ(select.columnText(2), "");
  // typeof shows the empty values kept their kinds rather than turning into NULL.
  EXPECT_EQ(select.columnText(5), "text");
  EXPECT_EQ(select.columnText(6), "blob");
  // A third step finds neither a row nor an error: the statement is done.
  Step done = select.step();
  EXPECT_FALSE(done.row);
  EXPECT_FALSE(done.error);
}

TEST(SqliteTest, ColumnsWithoutARowReadAsNull) {
  Database database = openOrFail(":memory:");
  Statement select = prepareOrFail(database, "SELECT 7, 'x'");
  // Before the first step, past the columns and after the last row.
  EXPECT_TRUE(select.isNull(0));
  EXPECT_EQ(select.columnInt64(0), 0);
  ASSERT_TRUE(select.step().row);
  // While a row is current, an index of -1, one past the last column and a far index all read as
  // NULL defaults.
  for (int column : {-1, 2, 1000}) {
    SCOPED_TRACE(column);
    EXPECT_TRUE(select.isNull(column));
    EXPECT_EQ(select.columnInt64(column), 0);
    EXPECT_EQ(select.columnDouble(column), 0.0);
    EXPECT_EQ(select.columnText(column), "");
    EXPECT_EQ(select.columnBlob(column), "");
  }
  EXPECT_EQ(select.columnInt64(0), 7);
  EXPECT_FALSE(select.step().row);
  // After the last row, hasRow_ is false again, so even a real column reads as NULL.
  EXPECT_TRUE(select.isNull(0));
  EXPECT_EQ(select.columnText(1), "");
}

TEST(SqliteTest, AParameterHoldingSqlIsStoredAsText) {
  Database database = openOrFail(":memory:");
  ASSERT_EQ(database.execute("CREATE TABLE urls (url TEXT, title TEXT)"), std::nullopt);
  // Text shaped to close a quoted value and drop the table if it were spliced into the statement
  // text.
  const std::string attack = "x'); DROP TABLE urls; --";
  Statement insert = prepareOrFail(database, "INSERT INTO urls VALUES (?1, ?2)");
  EXPECT_FALSE(insert.bindText(1, attack));
  // A "?1" inside bound text is just characters, not a parameter.
  EXPECT_FALSE(insert.bindText(2, "?1 \"quoted\""));
  EXPECT_EQ(insert.run(), std::nullopt);

  Statement select = prepareOrFail(database, "SELECT url, title FROM urls WHERE url = ?1");
  EXPECT_FALSE(select.bindText(1, attack));
  ASSERT_TRUE(select.step().row);
  EXPECT_EQ(select.columnText(0), attack);
  EXPECT_EQ(select.columnText(1), "?1 \"quoted\"");
  // A single row and a surviving table show the bound text never ran as SQL.
  EXPECT_EQ(countOf(database, "SELECT count(*) FROM urls"), 1);
}

TEST(SqliteTest, ErrorsCarrySqlitesMessage) {
  Database database = openOrFail(":memory:");
  ASSERT_EQ(database.execute("CREATE TABLE t (k TEXT UNIQUE)"), std::nullopt);
  struct Case {
    std::string sql;
    std::string message;
  };
  for (const Case& c : {
           Case{"SELEC 1", "near \"SELEC\": syntax error"},
           Case{"SELECT * FROM missing", "no such table: missing"},
           Case{"SELECT nope FROM t", "no such column: nope"},
           Case{"", "no statement in the text"},
           Case{"  -- only a comment", "no statement in the text"},
           Case{"SELECT 1; DROP TABLE t", "more than one statement in the text"},
           Case{"SELECT 1; SELEC 2", "near \"SELEC\": syntax error"},
       }) {
    SCOPED_TRACE(c.sql);
    auto prepared = database.prepare(c.sql);
    EXPECT_FALSE(prepared.value);
    EXPECT_EQ(prepared.error.message, c.message);
    EXPECT_NE(prepared.error.code, 0);
  }
  // A trailing semicolon, spaces and a comment after the statement are fine.
  EXPECT_TRUE(database.prepare("SELECT 1; -- done\n").value);
  EXPECT_EQ(countOf(database, "SELECT count(*) FROM t"), 0);  // the table survived

  auto script = database.execute("CREATE TABLE t (x)");
  ASSERT_TRUE(script);
  // A script's error carries the message sqlite3_exec produced.
  EXPECT_EQ(script->message, "table t already exists");

  // A failing step: the constraint's message, and the bind of a parameter that isn't there.
  Statement insert = prepareOrFail(database, "INSERT INTO t VALUES (?1)");
  EXPECT_FALSE(insert.bindText(1, "same"));
  // The first insert works. After reset, the kept binding inserts "same" again, which the UNIQUE
  // column refuses.
  EXPECT_EQ(insert.run(), std::nullopt);
  insert.reset();
  Step step = insert.step();
  EXPECT_FALSE(step.row);
  ASSERT_TRUE(step.error);
  EXPECT_EQ(step.error->message, "UNIQUE constraint failed: t.k");
  EXPECT_EQ(step.error->code, 2067);  // SQLITE_CONSTRAINT_UNIQUE
  insert.reset();
  // The statement has one parameter, so index 2 is out of range, with the generic message for that
  // code.
  auto outOfRange = insert.bindText(2, "x");
  ASSERT_TRUE(outOfRange);
  EXPECT_EQ(outOfRange->message, "column index out of range");
}

TEST(SqliteTest, TransactionsRollBackUnlessCommitted) {
  Database database = openOrFail(":memory:");
  ASSERT_EQ(database.execute("CREATE TABLE t (x INTEGER)"), std::nullopt);
  auto add = [&](std::int64_t x) {
    Statement insert = prepareOrFail(database, "INSERT INTO t VALUES (?1)");
    EXPECT_FALSE(insert.bindInt64(1, x));
    EXPECT_EQ(insert.run(), std::nullopt);
  };
  {
    // Leaving this block destroys the Transaction uncommitted, so both rows roll back.
    auto transaction = database.begin();
    ASSERT_TRUE(transaction.value) << transaction.error.message;
    add(1);
    add(2);
  }
  EXPECT_EQ(countOf(database, "SELECT count(*) FROM t"), 0);
  {
    auto transaction = database.begin();
    ASSERT_TRUE(transaction.value);
    add(3);
    // The transaction ends here and row 3 is gone; row 4 is the only one left, so the sum is 4.
    transaction.value->rollback();
    add(4);  // outside any transaction now
  }
  EXPECT_EQ(countOf(database, "SELECT sum(x) FROM t"), 4);
  {
    auto transaction = database.begin();
    ASSERT_TRUE(transaction.value);
    add(5);
    // A nested BEGIN fails; the open transaction is untouched.
    auto nested = database.begin();
    // The failed BEGIN leaves the outer transaction open, and it still commits row 5: 4 + 5 = 9.
    EXPECT_FALSE(nested.value);
    EXPECT_EQ(nested.error.message, "cannot start a transaction within a transaction");
    EXPECT_EQ(transaction.value->commit(), std::nullopt);
    // A second commit finds database_ null and reports the misuse without running COMMIT.
    auto again = transaction.value->commit();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message, "the transaction has already ended");
  }
  EXPECT_EQ(countOf(database, "SELECT sum(x) FROM t"), 9);
}

TEST(SqliteTest, FileDatabaseKeepsCommittedRowsAcrossConnections) {
  TempFolder folder;
  const std::string path = folder.path() + "/History.db";
  {
    Database database = openOrFail(path);
    database.setBusyTimeout(2000);
    // execute runs both statements of the script in order, switching to WAL before the table is
    // created.
    ASSERT_EQ(database.execute("PRAGMA journal_mode=WAL; CREATE TABLE t (x TEXT)"), std::nullopt);
    auto transaction = database.begin();
    ASSERT_TRUE(transaction.value);
    Statement insert = prepareOrFail(database, "INSERT INTO t VALUES (?1)");
    EXPECT_FALSE(insert.bindText(1, "kept"));
    EXPECT_EQ(insert.run(), std::nullopt);
    EXPECT_EQ(transaction.value->commit(), std::nullopt);

    // Declared last, this transaction is destroyed first at the end of the block, so it rolls back
    // "lost" while the connection is still open.
    auto uncommitted = database.begin();
    ASSERT_TRUE(uncommitted.value);
    EXPECT_EQ(database.execute("INSERT INTO t VALUES ('lost')"), std::nullopt);
  }
  EXPECT_TRUE(fs::exists(path));

  // A second, read-only connection sees only the committed row, and its writes fail.
  Database reader = openOrFail(path, OpenMode::readOnly);
  Statement select = prepareOrFail(reader, "SELECT group_concat(x) FROM t");
  ASSERT_TRUE(select.step().row);
  EXPECT_EQ(select.columnText(0), "kept");
  auto refused = reader.execute("INSERT INTO t VALUES ('no')");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "attempt to write a readonly database");

  // Creating makes the file but not its folder, so a path inside a missing folder fails.
  auto missing = Database::open(folder.path() + "/none/History.db");
  EXPECT_FALSE(missing.value);
  EXPECT_EQ(missing.error.message, "unable to open database file");
  auto readOnlyMissing = Database::open(folder.path() + "/absent.db", OpenMode::readOnly);
  EXPECT_FALSE(readOnlyMissing.value);
  // A read-only open of a missing file fails and creates nothing.
  EXPECT_FALSE(fs::exists(folder.path() + "/absent.db"));
}

TEST(SqliteTest, TrigramFullTextIndexFindsAnyPartOfATitle) {
  Database database = openOrFail(":memory:");
  // urls_text is an external-content FTS5 table over urls with the trigram tokenizer; it isn't
  // filled automatically, so each row is indexed by hand under the same rowid.
  ASSERT_EQ(database.execute("CREATE TABLE urls (id INTEGER PRIMARY KEY, url TEXT, title TEXT);"
                             "CREATE VIRTUAL TABLE urls_text USING fts5(url, title, "
                             "content='urls', content_rowid='id', tokenize='trigram')"),
            std::nullopt);
  Statement insert = prepareOrFail(database,
                                   "INSERT INTO urls (url, title) VALUES (?1, ?2) "
                                   "RETURNING id");
  Statement index =
      prepareOrFail(database, "INSERT INTO urls_text (rowid, url, title) VALUES (?1, ?2, ?3)");
  struct Row {
    const char* url;
    const char* title;
  };
  for (const Row& row : {Row{"https://example.com/orders", "Quarterly Orders"},
                         Row{"https://news.example.org/", "Morning news"},
                         Row{"https://shop.test/cart", "Your cart \xe2\x80\x94 Shop"}}) {
    insert.reset();
    ASSERT_FALSE(insert.bindText(1, row.url));
    ASSERT_FALSE(insert.bindText(2, row.title));
    // The first step yields the RETURNING row with the new id; run then finishes the statement.
    ASSERT_TRUE(insert.step().row);
    std::int64_t id = insert.columnInt64(0);
    ASSERT_EQ(insert.run(), std::nullopt);
    index.reset();
    // The index row takes the same id as the urls row, so the join below pairs them.
    ASSERT_FALSE(index.bindInt64(1, id));
    ASSERT_FALSE(index.bindText(2, row.url));
    ASSERT_FALSE(index.bindText(3, row.title));
    ASSERT_EQ(index.run(), std::nullopt);
  }

  Statement search = prepareOrFail(database,
                                   "SELECT group_concat(title, '|') FROM (SELECT u.title FROM "
                                   "urls_text t JOIN urls u ON u.id = t.rowid WHERE t.url LIKE ?1 "
                                   "OR t.title LIKE ?1 ORDER BY u.id)");
  struct Case {
    const char* pattern;
    const char* titles;
  };
  // LIKE ignores ASCII case, so "%EXAMPLE%" matches both example URLs, while "%rter%" matches the
  // middle of a word in a title.
  for (const Case& c :
       {Case{"%rter%", "Quarterly Orders"}, Case{"%EXAMPLE%", "Quarterly Orders|Morning news"},
        Case{"%t \xe2\x80\x94 S%", "Your cart \xe2\x80\x94 Shop"}, Case{"%nothing%", ""}}) {
    SCOPED_TRACE(c.pattern);
    search.reset();
    ASSERT_FALSE(search.bindText(1, c.pattern));
    Step step = search.step();
    ASSERT_TRUE(step.row) << (step.error ? step.error->message : "");
    EXPECT_EQ(search.columnText(0), c.titles);
  }

  // MATCH with a bound query, the index's own syntax.
  Statement match =
      prepareOrFail(database, "SELECT count(*) FROM urls_text WHERE urls_text MATCH ?1");
  // The quoted phrase uses MATCH syntax but is bound as a value. The news row matches in both url
  // and title, yet it is counted once.
  ASSERT_FALSE(match.bindText(1, "\"news\""));
  ASSERT_TRUE(match.step().row);
  EXPECT_EQ(match.columnInt64(0), 1);
}

}  // namespace
}  // namespace vesk::base::sqlite
