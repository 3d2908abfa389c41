/*
 * Wraps the SQLite C API in move-only owners: Database owns a connection, Statement a prepared
 * statement and Transaction an open BEGIN. Failures become Error values built from SQLite's
 * extended code and message, which the is-helpers classify by code. A Statement records whether
 * its last step produced a row, so the column readers return NULL-like defaults instead of reading
 * outside a row. Transaction ends with COMMIT or ROLLBACK, both run through Database::execute.
 */
#include "core/base/sqlite.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

namespace vesk::base::sqlite {
namespace {

Error errorOf(sqlite3* handle, int code) {
  // The connection's message is preferred because it names the table, column or syntax at fault;
  // with no connection, only the generic text for the code exists.
  const char* message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
  return Error{code, message ? message : sqlite3_errstr(code)};
}

Error tooBig() { return Error{SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)}; }

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

bool isBusy(const Error& error) {
  // Extended codes keep the primary code in the low byte, so every busy or locked variant counts:
  // 2067 & 0xff is 19, the primary constraint code.
  int primary = error.code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool isDamaged(const Error& error) {
  int primary = error.code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Compared whole, because this is one extended code rather than a family.
bool isMoved(const Error& error) { return error.code == SQLITE_READONLY_DBMOVED; }

// Database

Result<Database> Database::open(const std::string& path, OpenMode mode) {
  int flags = mode == OpenMode::readOnly ? SQLITE_OPEN_READONLY
                                         : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* handle = nullptr;
  // SQLite can hand back a handle even when the open fails, so its message is read before the
  // handle is closed.
  int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (code != SQLITE_OK) {
    Error error = errorOf(handle, code);
    sqlite3_close_v2(handle);
    return {std::nullopt, std::move(error)};
  }
  // Extended codes let errors carry variants such as the one isMoved tests for.
  sqlite3_extended_result_codes(handle, 1);
  return {Database(handle), {}};
}

Database::Database(Database&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // The connection this object held is closed before it takes over the other's.
    sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Database::~Database() { sqlite3_close_v2(handle_); }

Error Database::lastError() const { return errorOf(handle_, sqlite3_extended_errcode(handle_)); }

Result<Statement> Database::prepare(std::string_view sql) {
  // The length goes to SQLite as an int, so text longer than INT_MAX fails as too big rather than
  // being cut short.
  if (sql.size() > INT_MAX) return {std::nullopt, tooBig()};
  sqlite3_stmt* handle = nullptr;
  const char* tail = nullptr;
  int code = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &handle, &tail);
  if (code != SQLITE_OK) return {std::nullopt, errorOf(handle_, code)};
  // Wrapped before the checks below, so every early return finalizes it.
  Statement statement(handle);
  // SQLite reports success without a statement when the text holds only spaces and comments, such
  // as "" or "  -- only a comment".
  if (!handle) return {std::nullopt, Error{SQLITE_MISUSE, "no statement in the text"}};

  // A second statement would never run; comments and spaces after the first are fine.
  std::string_view rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  if (!isBlank(rest)) {
    sqlite3_stmt* next = nullptr;
    // The rest is prepared only to learn whether it holds a statement, and it is finalized at once
    // without running. A syntax error there is returned as the error of the whole text.
    code = sqlite3_prepare_v2(handle_, rest.data(), static_cast<int>(rest.size()), &next, nullptr);
    sqlite3_finalize(next);
    if (code != SQLITE_OK) return {std::nullopt, errorOf(handle_, code)};
    if (next) return {std::nullopt, Error{SQLITE_MISUSE, "more than one statement in the text"}};
  }
  return {std::move(statement), {}};
}

std::optional<Error> Database::execute(const std::string& script) {
  char* message = nullptr;
  // sqlite3_exec runs the statements in order and stops at the first failure; the earlier ones
  // stay done.
  int code = sqlite3_exec(handle_, script.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return std::nullopt;
  Error error{sqlite3_extended_errcode(handle_), message ? message : sqlite3_errstr(code)};
  // The message is allocated by SQLite, so it is freed with sqlite3_free after being copied into
  // the Error.
  sqlite3_free(message);
  return error;
}

Result<Transaction> Database::begin() {
  if (auto error = execute("BEGIN")) return {std::nullopt, std::move(*error)};
  // The Transaction keeps this Database's address and commits or rolls back through it.
  return {Transaction(*this), {}};
}

void Database::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(handle_, milliseconds); }

std::int64_t Database::changes() const { return sqlite3_changes64(handle_); }

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(handle_); }

// Statement

Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      hasRow_(std::exchange(other.hasRow_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    hasRow_ = std::exchange(other.hasRow_, false);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(handle_); }

std::optional<Error> Statement::bound(int code) const {
  if (code == SQLITE_OK) return std::nullopt;
  // A bind leaves the connection's message alone, which may still describe an older error.
  return Error{code, sqlite3_errstr(code)};
}

std::optional<Error> Statement::bindInt64(int index, std::int64_t value) {
  return bound(sqlite3_bind_int64(handle_, index, value));
}

std::optional<Error> Statement::bindDouble(int index, double value) {
  return bound(sqlite3_bind_double(handle_, index, value));
}

std::optional<Error> Statement::bindText(int index, std::string_view value) {
  // A null pointer would bind NULL; an empty text must stay text.
  return bound(sqlite3_bind_text64(handle_, index, value.empty() ? "" : value.data(), value.size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8));
}

std::optional<Error> Statement::bindBlob(int index, Blob value) {
  // A zero-length zeroblob keeps an empty value a blob; the tests confirm this with typeof.
  if (value.bytes.empty()) return bound(sqlite3_bind_zeroblob(handle_, index, 0));
  return bound(sqlite3_bind_blob64(handle_, index, value.bytes.data(), value.bytes.size(),
                                   SQLITE_TRANSIENT));
}

std::optional<Error> Statement::bindNull(int index) {
  return bound(sqlite3_bind_null(handle_, index));
}

int Statement::parameterCount() const { return sqlite3_bind_parameter_count(handle_); }

Step Statement::step() {
  int code = sqlite3_step(handle_);
  // Set on every step, so once a step fails or finishes, the columns read as NULL.
  hasRow_ = code == SQLITE_ROW;
  if (code == SQLITE_ROW) return Step{true, std::nullopt};
  if (code == SQLITE_DONE) return Step{false, std::nullopt};
  // The step's own code is generic in old interfaces; the connection has the full one.
  sqlite3* database = sqlite3_db_handle(handle_);
  return Step{false, errorOf(database, sqlite3_extended_errcode(database))};
}

std::optional<Error> Statement::run() {
  // Rows are stepped past unread until the first error or the end.
  for (;;) {
    Step next = step();
    if (next.error) return next.error;
    if (!next.row) return std::nullopt;
  }
}

void Statement::reset() {
  // After a reset there is no current row until the next step.
  hasRow_ = false;
  sqlite3_reset(handle_);
}

void Statement::clearBindings() { sqlite3_clear_bindings(handle_); }

int Statement::columnCount() const { return sqlite3_column_count(handle_); }

bool Statement::readable(int column) const {
  // sqlite3_data_count is 0 without a row, and every index is checked against it, so a column
  // outside the current row is never read.
  return hasRow_ && column >= 0 && column < sqlite3_data_count(handle_);
}

bool Statement::isNull(int column) const {
  return !readable(column) || sqlite3_column_type(handle_, column) == SQLITE_NULL;
}

std::int64_t Statement::columnInt64(int column) const {
  return readable(column) ? sqlite3_column_int64(handle_, column) : 0;
}

double Statement::columnDouble(int column) const {
  return readable(column) ? sqlite3_column_double(handle_, column) : 0.0;
}

std::string Statement::columnText(int column) const {
  if (!readable(column)) return {};
  const unsigned char* text = sqlite3_column_text(handle_, column);
  // A NULL value comes back as a null pointer, which reads as an empty text.
  if (!text) return {};
  // The byte count, taken after the text conversion, is used instead of the terminating zero, so
  // embedded zero bytes are kept.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
}

std::string Statement::columnBlob(int column) const {
  if (!readable(column)) return {};
  const void* bytes = sqlite3_column_blob(handle_, column);
  if (!bytes) return {};
  return std::string(static_cast<const char*>(bytes),
                     static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)));
}

// Transaction

Transaction::Transaction(Transaction&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)) {}

// An uncommitted transaction rolls back here; after a commit or rollback, database_ is null and
// nothing happens.
Transaction::~Transaction() { rollback(); }

std::optional<Error> Transaction::commit() {
  if (!database_) return Error{SQLITE_MISUSE, "the transaction has already ended"};
  // On failure database_ stays set, so the transaction remains open and rolls back later.
  if (auto error = database_->execute("COMMIT")) return error;
  database_ = nullptr;
  return std::nullopt;
}

void Transaction::rollback() {
  if (!database_) return;
  // Fails only when SQLite already rolled back on its own (after a full disk, say).
  (void)database_->execute("ROLLBACK");
  database_ = nullptr;
}

}  // namespace vesk::base::sqlite
