/*
 * Puts SQLite behind a connection, query and field interface that takes Jet SQL. TADOConnection
 * finds a per-file state through the connection string's Data Source and checks a pooled handle
 * out of it. TADOQuery runs statements through the connection's Impl, which translates them,
 * caches prepared statements per handle, binds parameters coerced to column kinds, and retries
 * while the file is busy. A query's rows are read completely into one flat row-major value list,
 * which TField indexes by row and column. A schema change refreshes the handle's cache and takes a
 * new generation from the file state. Free functions parse connection strings, create and check
 * database files, and close idle handles.
 */
#include "platform/db.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>

#include "platform/ascii_text.h"
#include "platform/db_handle_pool.h"
#include "platform/db_text_sizes.h"

namespace parlevo::db {
namespace {

// Maps the storage class of column i in the current row to a DbValue. Text and blob both become a
// string of exactly the reported byte count, so zero bytes inside are kept. A null pointer gives
// an empty string. NULL and any other class give DbValue::Null.
DbValue ReadColumn(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return DbValue::Of(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return DbValue::Of(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      const int n = sqlite3_column_bytes(stmt, i);
      return DbValue::Of(std::string(p ? p : "", static_cast<size_t>(n)));
    }
    default:
      return DbValue::Null();
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string DataSourceOf(std::string_view connection_string) {
  // A string that is empty or only blanks fails before any parsing.
  if (TrimAscii(connection_string).empty()) {
    throw DbError("The connection string is empty: no database file to open.");
  }
  std::string_view rest = connection_string;
  // Parts are split at ';' and then at their first '='. Keys are trimmed and compared with "Data
  // Source" ignoring ASCII case, and the first matching key decides. For example, `Provider=X;
  // data source = "a.db"` gives a.db.
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    const std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (!EqualsIgnoreCaseAscii(TrimAscii(part.substr(0, eq)), "Data Source")) continue;
    std::string_view value = TrimAscii(part.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // A value that is empty, also after its quotes are removed, stops the search, and the error
    // below is thrown even if a later part names a file.
    if (value.empty()) break;
    return std::string(value);
  }
  throw DbError("The connection string names no database file (Data Source): " +
                std::string(connection_string));
}

void CreateDatabaseFile(const std::string& path) {
  struct stat st {};
  // Any existing path is refused, a directory too, so an existing database is never opened and
  // changed here.
  if (::stat(path.c_str(), &st) == 0) throw DbError("The database file exists already: " + path);
  ConfigureEngineOnce();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The guard closes the handle on every way out, including a failed open that still returned a
  // handle.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> guard(db, &sqlite3_close_v2);
  if (rc != SQLITE_OK) {
    throw DbError(std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ": '" + path + "'");
  }
  // Writing the journal mode writes the file's header, so that the file is a database now.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    ThrowEngine(db);
  }
}

// Returns an empty string when the file passes the quick check. Otherwise it returns the engine's
// report or the error met while opening or checking. The file is opened read-only, so a missing
// file is reported and not created.
std::string DamageOfDatabaseFile(const std::string& path) {
  ConfigureEngineOnce();
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> guard(db, &sqlite3_close_v2);
  if (rc != SQLITE_OK) return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // Waits up to five seconds for a lock before the check gives up.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db);
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(stmt, &sqlite3_finalize);
  if (sqlite3_step(stmt) != SQLITE_ROW) return sqlite3_errmsg(db);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  std::string result = text ? text : "";
  if (result == "ok") return {};
  // The engine's report runs over several lines; one line reads better in a log.
  for (size_t at = 0; (at = result.find('\n', at)) != std::string::npos;)
    result.replace(at, 1, "; ");
  return result;
}

// Closes, across all files in the registry, the handles that are not checked out.
void CloseIdleConnections() {
  FileRegistry::Instance().CloseAllIdle();
}

// ---------------------------------------------------------------------------------------------

struct TADOConnection::Impl {
  // file is the shared state of the open database file, and handle is the checked-out handle, null
  // while closed. schema_changed_in_transaction is set when a definition ran inside a transaction
  // that is still open.
  std::shared_ptr<FileState> file;
  std::unique_ptr<Handle> handle;
  bool schema_changed_in_transaction = false;

  // Every entry point calls this first, so any use of a closed connection fails with the same
  // error.
  sqlite3* Db() {
    if (!handle) throw DbError("The connection is not open.");
    return handle->db;
  }

  // Runs a statement of our own (transaction control), retrying while the file is busy.
  void Control(const char* sql) {
    sqlite3* db = Db();
    // Each busy answer uses up part of this budget. Once Retry refuses, the engine's error is
    // thrown.
    LockWait budget(*handle);
    for (;;) {
      const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) return;
      if (!IsBusy(rc) || !budget.Retry()) ThrowEngine(db);
    }
  }

  // The cache is keyed by the exact SQL text, so statements that differ only in spacing are
  // prepared separately. The tail is ignored: only the first statement in the text is prepared.
  CachedStatement Prepare(const std::string& sql) {
    sqlite3* db = Db();
    if (auto it = handle->statements.find(sql); it != handle->statements.end()) {
      return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail) !=
        SQLITE_OK) {
      ThrowEngine(db);
    }
    // The engine gives no statement for text holding only blanks or comments.
    if (!stmt) throw DbError("The statement is empty.");
    // A full cache is emptied as a whole, not by dropping one entry.
    if (handle->statements.size() >= kStatementsPerHandle) handle->ForgetStatements();
    CachedStatement cached{stmt, DescribeColumns(stmt)};
    handle->statements.emplace(sql, cached);
    return cached;
  }

  // Binds parameter i to index i+1. A parameter that names a target table is first coerced to that
  // column's kind. A position picks the column by index, and a position out of range leaves the
  // value as given. Otherwise the name is lowercased and the last matching column wins. keep_kinds
  // turns false once a definition has run in the open transaction.
  void Bind(sqlite3_stmt* stmt, const Translation& tr) {
    sqlite3_clear_bindings(stmt);
    const bool keep_kinds = !schema_changed_in_transaction;
    for (size_t i = 0; i < tr.parameters.size(); ++i) {
      const Parameter& p = tr.parameters[i];
      DbValue value = p.value;
      if (p.HasTarget()) {
        auto info = file->TableInfoFor(*handle, p.table, keep_kinds);
        const std::pair<std::string, FieldKind>* column = nullptr;
        if (p.position >= 0) {
          if (static_cast<size_t>(p.position) < info->columns.size()) {
            column = &info->columns[static_cast<size_t>(p.position)];
          }
        } else {
          const std::string name = ToLowerAscii(p.column);
          for (const auto& c : info->columns) {
            if (c.first == name) column = &c;
          }
        }
        if (column) value = CoerceForColumn(value, column->second);
      }
      const int index = static_cast<int>(i) + 1;
      int rc = SQLITE_OK;
      switch (value.type) {
        case DbValue::Type::Null:
          rc = sqlite3_bind_null(stmt, index);
          break;
        case DbValue::Type::Integer:
          rc = sqlite3_bind_int64(stmt, index, value.integer);
          break;
        case DbValue::Type::Real:
          rc = sqlite3_bind_double(stmt, index, value.real);
          break;
        case DbValue::Type::Text:
          // SQLITE_TRANSIENT makes the engine copy the text, so the local value may end before the
          // statement runs.
          rc = sqlite3_bind_text(stmt, index, value.text.data(),
                                 static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
          break;
      }
      if (rc != SQLITE_OK) ThrowEngine(handle->db);
    }
  }

  // Runs one data statement. With `columns`/`values` given, the rows are read into them.
  int64_t RunData(const Translation& tr, std::shared_ptr<const std::vector<ColumnInfo>>* columns,
                  DbValueRows* values, size_t* rows) {
    sqlite3* db = Db();
    CachedStatement cached = Prepare(tr.statements.front());
    sqlite3_stmt* stmt = cached.stmt;
    // Reset runs on every way out, exceptions included, so the cached statement goes back to the
    // cache ready for reuse and holds no bindings.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{stmt};
    Bind(stmt, tr);
    LockWait budget(*handle);
    for (;;) {
      // Each attempt starts from an empty result, so a retried statement does not add its rows
      // twice.
      if (values) {
        values->clear();
        *rows = 0;
      }
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // Without a result list, rows are stepped through and dropped.
        if (!values) continue;
        const int n = sqlite3_column_count(stmt);
        if (static_cast<size_t>(n) != cached.columns->size()) {
          // The statement was prepared again for a changed table: describe it anew.
          cached.columns = DescribeColumns(stmt);
          handle->statements[tr.statements.front()].columns = cached.columns;
        }
        for (int i = 0; i < n; ++i) values->push_back(ReadColumn(stmt, i));
        ++*rows;
      }
      if (rc == SQLITE_DONE) break;
      // A busy file fails a statement of its own transaction as a whole: run it again.
      const std::string msg = sqlite3_errmsg(db);
      sqlite3_reset(stmt);
      // A busy error is retried only in autocommit mode and while the budget allows. Inside an
      // open transaction it is thrown at once. The message is taken before the reset.
      if (!(IsBusy(rc) && sqlite3_get_autocommit(db) && budget.Retry())) throw DbError(msg);
    }
    if (columns) *columns = cached.columns;
    // Only statements that change rows report a count; every other statement gives 0.
    return tr.ChangesRows() ? sqlite3_changes64(db) : 0;
  }

  // Runs the statements of a definition; several run as one, and so do the statements of a
  // table with the size triggers that follow its columns.
  void RunDefinition(const Translation& tr) {
    sqlite3* db = Db();
    const bool table = !tr.table.empty();
    // A table definition always runs as a group, even as one statement, because its size checks
    // are rewritten with it.
    const bool several = tr.statements.size() > 1 || table;
    const bool outer = !sqlite3_get_autocommit(db);
    // Inside an open transaction a savepoint lets only this definition be undone. Otherwise BEGIN
    // IMMEDIATE takes the write lock before the first statement.
    if (several) Control(outer ? "SAVEPOINT jet_definition" : "BEGIN IMMEDIATE");
    try {
      // A trigger naming a column keeps the column from being dropped.
      if (table && tr.kind == StatementKind::Alter) DropTextSizeChecks(db, tr.table);
      for (const std::string& sql : tr.statements) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
            SQLITE_OK) {
          ThrowEngine(db);
        }
        int rc;
        LockWait budget(*handle);
        for (;;) {
          while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
          }
          // A busy step is retried only in autocommit mode. A grouped definition has a transaction
          // open, so only a single statement outside any transaction is retried.
          if (!(IsBusy(rc) && sqlite3_get_autocommit(db))) break;
          sqlite3_reset(stmt);
          if (!budget.Retry()) break;
        }
        // The message is taken before finalize, which ends the statement it belongs to.
        const std::string msg = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) throw DbError(msg);
      }
      if (table) UpdateTextSizeChecks(db, tr.table);
      if (several) Control(outer ? "RELEASE jet_definition" : "COMMIT");
    } catch (...) {
      // Rolls back only if the transaction is still open, since the engine may have ended it with
      // the error.
      if (several && !sqlite3_get_autocommit(db)) {
        sqlite3_exec(db, outer ? "ROLLBACK TO jet_definition; RELEASE jet_definition" : "ROLLBACK",
                     nullptr, nullptr, nullptr);
      }
      // Runs on failure too, because statements before the error may have changed the schema.
      SchemaChanged();
      throw;
    }
    SchemaChanged();
  }

  void SchemaChanged() {
    // This handle knows the new schema; every other one is reopened before its next use.
    handle->ForgetStatements();
    // The handle takes the file's new generation, so it counts as up to date itself.
    handle->generation = file->SchemaChanged();
    // Kept so that a rollback, or a close with the transaction still open, announces the undone
    // change again.
    if (!sqlite3_get_autocommit(handle->db)) schema_changed_in_transaction = true;
  }

  int64_t Run(std::string_view jet_sql, std::shared_ptr<const std::vector<ColumnInfo>>* columns,
              DbValueRows* values, size_t* rows) {
    // Checks for an open connection before the text is translated.
    Db();
    const Translation tr = TranslateJetSql(jet_sql);
    if (values && tr.kind != StatementKind::Select) {
      throw DbError("The statement returns no rows and cannot be opened as a query.");
    }
    // ExecSQL of a SELECT returns 0 without running the statement.
    if (!values && tr.kind == StatementKind::Select) return 0;
    if (tr.ChangesSchema()) {
      RunDefinition(tr);
      return 0;
    }
    return RunData(tr, columns, values, rows);
  }
};

TADOConnection::TADOConnection() : impl_(std::make_unique<Impl>()) {}
TADOConnection::~TADOConnection() {
  // Destroying a connection hands its handle back to the file state.
  Close();
}

void TADOConnection::Open(std::string_view connection_string) {
  Close();
  // Routines connect with the same text again and again: remember what it names.
  struct LastFile {
    std::string connection_string;
    std::shared_ptr<FileState> file;
  };
  // Per thread, only the last connection string and its file state are kept. A different string,
  // even one naming the same file, goes through DataSourceOf and the registry again.
  thread_local LastFile last;
  std::shared_ptr<FileState> file;
  if (last.file && last.connection_string == connection_string) {
    file = last.file;
  } else {
    file = FileRegistry::Instance().For(DataSourceOf(connection_string));
    last = {std::string(connection_string), file};
  }
  impl_->handle = file->Checkout();
  impl_->file = std::move(file);
  // A fresh checkout starts with no pending schema change.
  impl_->schema_changed_in_transaction = false;
}

void TADOConnection::Close() {
  // Closing a closed connection does nothing.
  if (!impl_->handle) return;
  if (impl_->schema_changed_in_transaction && !sqlite3_get_autocommit(impl_->handle->db)) {
    // The rollback on check-in undoes a change of the schema that others must not rely on.
    impl_->file->SchemaChanged();
  }
  impl_->file->Checkin(std::move(impl_->handle));
  impl_->file.reset();
  impl_->schema_changed_in_transaction = false;
  // Checked after every close, so the registry's size is kept down as handles come back.
  FileRegistry::Instance().TrimIfOverLimit();
}

bool TADOConnection::Connected() const {
  return impl_->handle != nullptr;
}

void TADOConnection::BeginTrans() {
  if (InTransaction()) throw DbError("A transaction is already open on this connection.");
  // Nested transactions are refused. IMMEDIATE takes the write lock at once, so a conflict shows
  // up here, within the retry budget, rather than at a later write.
  impl_->Control("BEGIN IMMEDIATE");
  impl_->schema_changed_in_transaction = false;
}

void TADOConnection::CommitTrans() {
  if (!InTransaction()) throw DbError("No transaction is open on this connection.");
  impl_->Control("COMMIT");
  impl_->schema_changed_in_transaction = false;
}

void TADOConnection::RollbackTrans() {
  if (!InTransaction()) return;  // the engine may have rolled it back already after an error
  impl_->Control("ROLLBACK");
  if (impl_->schema_changed_in_transaction) impl_->SchemaChanged();
  impl_->schema_changed_in_transaction = false;
}

bool TADOConnection::InTransaction() const {
  // Asks the engine instead of keeping a flag, so a transaction the engine ended after an error
  // counts as closed.
  return impl_->handle && !sqlite3_get_autocommit(impl_->handle->db);
}

std::vector<std::string> TADOConnection::GetTableNames() {
  sqlite3* db = impl_->Db();
  sqlite3_stmt* stmt = nullptr;
  // Leaves out the engine's own sqlite_ tables; the escape keeps '_' from matching any character.
  // Names come sorted.
  if (sqlite3_prepare_v2(db,
                         "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                         "'sqlite\\_%' ESCAPE '\\' ORDER BY name",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    ThrowEngine(db);
  }
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  }
  const std::string msg = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) throw DbError(msg);
  return names;
}

// ---------------------------------------------------------------------------------------------

TADOQuery::TADOQuery() = default;
TADOQuery::~TADOQuery() = default;

void TADOQuery::Open(std::string_view jet_sql) {
  // The statement runs into locals and the members change only after it succeeds, so a failure
  // leaves the query closed.
  Close();
  std::shared_ptr<const std::vector<ColumnInfo>> columns;
  DbValueRows values;
  size_t rows = 0;
  connection_.impl_->Run(jet_sql, &columns, &values, &rows);
  columns_ = std::move(columns);
  values_ = std::move(values);
  rows_ = rows;
  row_ = 0;
  active_ = true;
}

int64_t TADOQuery::ExecSQL(std::string_view jet_sql) {
  Close();
  // Returns the number of rows changed, or 0 for a definition.
  return connection_.impl_->Run(jet_sql, nullptr, nullptr, nullptr);
}

void TADOQuery::Close() {
  // Open and ExecSQL call Close first, so forward-only mode does not carry over from one statement
  // to the next.
  forward_only_ = false;
  given_up_ = 0;
  columns_.reset();
  values_.clear();
  rows_ = row_ = 0;
  active_ = false;
}

void TADOQuery::Next() {
  // row_ never passes rows_, which is the end position.
  if (row_ < rows_) ++row_;
  if (!forward_only_) return;
  given_up_ += values_.DropBefore(row_ * FieldCount());
  // The allocator keeps what a thread freed for that thread, and the answer made of the rows is
  // large enough to be taken from the system anew: without handing the rows back, the process
  // would hold both, and each worker the largest result it ever walked.
  const size_t bytes = given_up_ * sizeof(DbValue);
  // given_up_ counts dropped values, so bytes is that count times the size of one value. The
  // counter is cleared after each trim, and so counts up again from zero.
  if (bytes >= kGiveBackBytes || (Eof() && bytes >= kGiveBackAtEndBytes)) {
    malloc_trim(0);
    given_up_ = 0;
  }
}

size_t TADOQuery::FieldCount() const {
  return columns_ ? columns_->size() : 0;
}

TField TADOQuery::Fields(size_t index) const {
  // Any index at or past the column count is refused, and so is every index while the query has no
  // columns.
  if (index >= FieldCount()) throw DbError("Field index out of range");
  return TField(this, index);
}

// Plain column names are tried before qualified ones, so a plain match wins even when a qualified
// match comes earlier. Within each pass the first match wins, ignoring ASCII case.
std::optional<TField> TADOQuery::FindField(std::string_view name) const {
  if (!columns_) return std::nullopt;
  const auto& cols = *columns_;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (EqualsIgnoreCaseAscii(cols[i].name, name)) return TField(this, i);
  }
  for (size_t i = 0; i < cols.size(); ++i) {
    if (!cols[i].qualified.empty() && EqualsIgnoreCaseAscii(cols[i].qualified, name)) {
      return TField(this, i);
    }
  }
  return std::nullopt;
}

TField TADOQuery::FieldByName(std::string_view name) const {
  if (auto f = FindField(name)) return *f;
  throw DbError("Field '" + std::string(name) + "' not found");
}

const ColumnInfo& TField::Column() const {
  return (*query_->columns_)[index_];
}

const DbValue& TField::Value() const {
  // Reading at the end, or on an empty result, throws the same error as reading past the last row.
  if (query_->Eof())
    throw DbError("Either BOF or EOF is True, or the current record has been deleted.");
  // The rows lie one after another. With 3 columns, row 2 and field 1 sit at 2*3+1 = 7.
  return query_->values_.at(query_->row_ * query_->columns_->size() + index_);
}

std::string TField::AsString() const {
  // Each conversion gets the column's kind as well as the stored value, so the same stored value
  // can read differently in columns of different kinds.
  return ValueAsString(Value(), Column().kind);
}
int64_t TField::AsInteger() const {
  return ValueAsInteger(Value(), Column().kind);
}
bool TField::AsBoolean() const {
  return ValueAsBoolean(Value(), Column().kind);
}
TDateTime TField::AsDateTime() const {
  return ValueAsDateTime(Value(), Column().kind);
}
bool TField::IsNull() const {
  return IsNoValue(Value(), Column().kind);
}
const std::string& TField::FieldName() const {
  return Column().name;
}
FieldKind TField::Kind() const {
  return Column().kind;
}

}  // namespace parlevo::db
