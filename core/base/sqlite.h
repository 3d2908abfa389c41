#pragma once
// SQLite without surprises: one owner per connection and statement, values reach a statement
// only as bound parameters, a transaction rolls back unless committed, and every failure comes
// back as a value carrying SQLite's own message. What the tables hold is the caller's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vesk::base::sqlite {

/// A failed call: SQLite's extended result code and its message.
struct Error {
  int code = 0;
  std::string message;
};

/// Another connection holds a lock the call needed: trying again later may work.
bool isBusy(const Error& error);
/// The file is not a database, or its pages are damaged: it will not work again as it is.
bool isDamaged(const Error& error);
/// The file open was removed or replaced under the connection, which can no longer write.
bool isMoved(const Error& error);

/// A value, or the error that kept it from being made.
template <typename T>
struct Result {
  std::optional<T> value;  ///< present when the call worked
  Error error;             ///< why not, when `value` is absent
};

/// Binary data, told apart from text when bound.
struct Blob {
  std::string_view bytes;
};

/// The outcome of one step.
struct Step {
  bool row = false;            ///< a row is ready for the column accessors
  std::optional<Error> error;  ///< present when the step failed (`row` is then false)
};

class Statement;
class Transaction;

enum class OpenMode {
  readWriteCreate,  ///< creates the file when it is missing
  readOnly,
};

class Database {
 public:
  /// Opens the file at `path` (":memory:" for a private in-memory database).
  static Result<Database> open(const std::string& path, OpenMode mode = OpenMode::readWriteCreate);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  /// Statements still open keep the connection's memory until they are finalized.
  ~Database();

  /// Compiles one statement; its values are bound afterwards. Text after the first
  /// statement is an error rather than silently ignored.
  Result<Statement> prepare(std::string_view sql);

  /// Runs a fixed script of statements (schema, pragmas) that takes no values; absent when
  /// every statement ran.
  std::optional<Error> execute(const std::string& script);

  /// Starts a deferred transaction ("BEGIN").
  Result<Transaction> begin();

  /// How long a statement waits for another connection's lock before it fails as busy.
  void setBusyTimeout(int milliseconds);

  /// Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t lastInsertRowId() const;

 private:
  explicit Database(sqlite3* handle) : handle_(handle) {}
  Error lastError() const;

  sqlite3* handle_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  /// Binds parameter `index` (from 1, as in "?1"); text and blobs are copied. Absent when it
  /// worked; an index out of range is an error.
  std::optional<Error> bindInt64(int index, std::int64_t value);
  std::optional<Error> bindDouble(int index, double value);
  std::optional<Error> bindText(int index, std::string_view value);
  std::optional<Error> bindBlob(int index, Blob value);
  std::optional<Error> bindNull(int index);

  /// The number of the largest parameter.
  int parameterCount() const;

  /// Moves to the next row.
  Step step();

  /// Steps until the statement is done, for statements that return no rows of interest.
  std::optional<Error> run();

  /// Makes the statement ready to run again; bindings stay unless cleared.
  void reset();
  void clearBindings();

  /// Columns of the current row, from 0. With no current row, or an index out of range, a
  /// column reads as NULL: 0, 0.0, an empty text or blob.
  int columnCount() const;
  bool isNull(int column) const;
  std::int64_t columnInt64(int column) const;
  double columnDouble(int column) const;
  std::string columnText(int column) const;
  std::string columnBlob(int column) const;

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* handle) : handle_(handle) {}
  std::optional<Error> bound(int code) const;
  bool readable(int column) const;

  sqlite3_stmt* handle_ = nullptr;
  bool hasRow_ = false;
};

/// An open transaction: rolled back when it goes out of scope uncommitted.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  /// Absent when committed; after a failed commit the transaction is still open and rolls
  /// back at the end of its scope.
  std::optional<Error> commit();

  /// Rolls back now; later calls and the end of scope do nothing.
  void rollback();

 private:
  friend class Database;
  explicit Transaction(Database& database) : database_(&database) {}

  Database* database_ = nullptr;  ///< null once committed or rolled back
};

}  // namespace vesk::base::sqlite
