/*
 * Builds the connection text of the single database file from an install path, which is read from
 * the registry when none is given. It keeps a process-wide current connection string behind a
 * mutex and runs statements through ADO queries. ConnectToADODB releases any held query, opens a
 * fresh connection and runs one statement through RunStatement. RunOnQuery and the reference
 * overload of ConnectToADODB reuse the connection of an open query, so several statements can
 * share its transaction. Every entry point catches exceptions and turns them into false plus an
 * error message logged through MainSession.
 */
#include "service/database.h"

#include <filesystem>
#include <mutex>

#include "logging/lg_auto.h"
#include "platform/registry.h"
#include "service/check_registry.h"

namespace parlevo {
namespace {

using logging::MainSession;
using logging::TLgLevel;
using logging::TLgMethodScope;

// Guards only the text in CurrentConnectionStringStorage; the setter and the getter both lock it,
// so a reader never sees a string while it is being assigned.
std::mutex g_connection_string_mutex;

// A function-local static is built on first use, so it exists whatever order the units'
// namespace-scope objects are initialised in.
std::string& CurrentConnectionStringStorage() {
  static std::string value;
  return value;
}

// LogException takes an exception object, so the message is wrapped in db::DbError and logged once
// as a plain error and once tagged with the routine.
void LogFailure(std::string_view routine, const std::string& message) {
  auto& log = MainSession();
  log.LogError(message);
  log.LogException(db::DbError(message), routine);
}

// The four inputs of ConnectToADODB as variable values.
void LogConnectInputs(const std::string& connect_str, std::string_view sql, bool is_select_stat,
                      const std::string& error_msg) {
  auto& log = MainSession();
  log.LogString(TLgLevel::Debug, "ConnectStr", connect_str);
  log.LogSql(TLgLevel::Debug, "SQL", sql);
  log.LogBoolean(TLgLevel::Debug, "IsSelectStat", is_select_stat);
  log.LogString(TLgLevel::Debug, "ErrorMsg", error_msg);
}

// A select succeeds when it opens; any other statement only when it changed a row. Throws.
bool RunStatement(TADOQuery& query, std::string_view sql, bool is_select_stat) {
  if (is_select_stat) {
    query.Open(sql);
    return query.Connection().Connected();
  }
  // For example, an UPDATE that matches no row returns 0 from ExecSQL and yields false without
  // throwing; errors from Open or ExecSQL propagate to the caller's catch.
  return query.ExecSQL(sql) > 0;
}

}  // namespace

std::string DatabasePath(std::string_view install_path) {
  std::string path(install_path);
  // "/opt/x" gets a slash and yields "/opt/x/Database/conference.mdb", while "/opt/x/" is kept as
  // it is; an empty path becomes "/".
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path + "Database/conference.mdb";
}

std::string DatabaseFileNote(std::string_view database_path, std::string_view home) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // weakly_canonical resolves the parts that exist and keeps the rest, so a file not created yet
  // still gets a comparable path.
  const fs::path file = fs::weakly_canonical(fs::path(database_path), ec);
  const fs::path folder = fs::weakly_canonical(fs::path(home), ec);
  std::string note = "database file " + std::string(database_path);
  if (ec) return note;
  const fs::path relative = file.lexically_relative(folder);
  // lexically_relative is empty when no relative form exists, and starts with ".." when the file
  // lies outside home; a file under /srv/a with home /srv/b gives "../a/...", so the note is
  // extended.
  if (relative.empty() || *relative.begin() == "..") {
    note += ", outside the install folder " + std::string(home) +
            " (\"InstallPath\" names the folder of the database)";
  }
  return note;
}

std::string GetConnectionString(std::string_view install_path) {
  TLgMethodScope scope(MainSession(), "helpersConfEx::GetConnectionString");
  // An empty install path gives an empty text rather than one naming "/Database/conference.mdb".
  if (install_path.empty()) return {};
  const std::string file_name = DatabasePath(install_path);
  std::string result = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file_name + ";" +
                       "Mode=ReadWrite|Share Deny None;" + "Persist Security Info=False";
  auto& log = MainSession();
  log.LogString(TLgLevel::Debug, "Path", install_path);
  log.LogString(TLgLevel::Debug, "FileName", file_name);
  log.LogString(TLgLevel::Debug, "Result", result);
  return result;
}

std::string GetConnectionString() {
  std::string install_path;
  try {
    TRegistry registry;
    if (registry.OpenKeyReadOnly(kParlevoRegistryKey))
      install_path = registry.ReadString("InstallPath");
  } catch (const std::exception& e) {
    MainSession().LogException(e, "helpersConfEx::GetConnectionString");
  }
  return GetConnectionString(install_path);
}

std::string UseConnectionString() {
  // The registry is read on every call, so a changed InstallPath takes effect at the next call.
  std::string connect_str = GetConnectionString();
  SetCurrentConnectionString(connect_str);
  return connect_str;
}

void SetCurrentConnectionString(std::string connection_string) {
  std::lock_guard lock(g_connection_string_mutex);
  CurrentConnectionStringStorage() = std::move(connection_string);
}

std::string CurrentConnectionString() {
  std::lock_guard lock(g_connection_string_mutex);
  return CurrentConnectionStringStorage();
}

bool RunOnQuery(TADOQuery& query, std::string_view sql, bool is_select_stat,
                std::string& error_msg) {
  // The statement is logged before it runs, so a failing statement appears in the log just ahead
  // of its error.
  MainSession().LogSql(TLgLevel::Debug, "SQL", sql);
  try {
    return RunStatement(query, sql, is_select_stat);
  } catch (const std::exception& e) {
    error_msg = e.what();
  } catch (...) {
    error_msg = "Unknown error";
  }
  // Only the catch paths reach this point; the query is not released, so its connection and
  // transaction stay with the caller.
  LogFailure("helpersConfEx::RunOnQuery", error_msg);
  return false;
}

bool ConnectToADODB(std::unique_ptr<TADOQuery>& query, const std::string& connect_str,
                    std::string_view sql, bool is_select_stat, std::string& error_msg) {
  TLgMethodScope scope(MainSession(), "helpersConfEx::ConnectToADODB");
  // error_msg is logged as passed in, because it is not cleared first.
  LogConnectInputs(connect_str, sql, is_select_stat, error_msg);
  bool result = false;
  try {
    // Any query left from an earlier call is closed and dropped before the new one is made, so
    // each call owns a single fresh connection.
    FreeADOQuery(query);
    query = std::make_unique<TADOQuery>();
    query->Connection().Open(connect_str);
    result = RunStatement(*query, sql, is_select_stat);
  } catch (const std::exception& e) {
    error_msg = e.what();
    LogFailure("helpersConfEx::ConnectToADODB", error_msg);
    // On failure the query is released, so the caller finds it empty; on success it stays open for
    // reading rows.
    FreeADOQuery(query);
  } catch (...) {
    error_msg = "Unknown error";
    LogFailure("helpersConfEx::ConnectToADODB", error_msg);
    FreeADOQuery(query);
  }
  MainSession().LogBoolean(TLgLevel::Debug, "Result", result);
  return result;
}

bool ConnectToADODB(TADOQuery& query, const std::string& connect_str, std::string_view sql,
                    bool is_select_stat, std::string& error_msg) {
  TLgMethodScope scope(MainSession(), "helpersConfEx::ConnectToADODB");
  LogConnectInputs(connect_str, sql, is_select_stat, error_msg);
  bool result = false;
  try {
    result = RunStatement(query, sql, is_select_stat);
  } catch (const std::exception& e) {
    error_msg = e.what();
    LogFailure("helpersConfEx::ConnectToADODB", error_msg);
  } catch (...) {
    error_msg = "Unknown error";
    LogFailure("helpersConfEx::ConnectToADODB", error_msg);
  }
  MainSession().LogBoolean(TLgLevel::Debug, "Result", result);
  return result;
}

void FreeADOQuery(std::unique_ptr<TADOQuery>& query) {
  try {
    // Close errors are swallowed so that reset always runs; a null query stays null, so a second
    // call does nothing.
    if (query) query->Connection().Close();
  } catch (...) {
  }
  query.reset();
}

bool GetAutoWert(std::unique_ptr<TADOQuery>& query, int& auto_wert, std::string& error_msg) {
  TLgMethodScope scope(MainSession(), "helpersConfEx::GetAutoWert");
  bool result = false;
  try {
    if (!query) throw db::DbError("No query is open to read the new key from.");
    // @@IDENTITY is answered per connection, so this must run on the connection the insert ran on.
    query->Open("SELECT @@IDENTITY AS NewID");
    auto_wert = static_cast<int>(query->FieldByName("NewID").AsInteger());
    result = query->Connection().Connected();
  } catch (const std::exception& e) {
    error_msg = e.what();
    MainSession().LogException(e, "helpersConfEx::GetAutoWert");
    result = false;
  }
  auto& log = MainSession();
  // When the select fails, auto_wert still holds the caller's value and is logged as such.
  log.LogInteger("AutoWert", auto_wert);
  log.LogString(TLgLevel::Debug, "ErrorMsg", error_msg);
  log.LogBoolean(TLgLevel::Debug, "Result", result);
  return result;
}

bool TableExistsADO(const std::string& connect_str, std::string_view table_name) {
  TLgMethodScope scope(MainSession(), "TZyntParlevo::TableExistsADO");
  // connect_str also becomes the process-wide current string, as the other routines set it before
  // they work on the database.
  SetCurrentConnectionString(connect_str);
  std::unique_ptr<TADOQuery> query;
  std::string error_msg;
  const bool result =
      ConnectToADODB(query, connect_str, "SELECT * FROM " + std::string(table_name) + " WHERE 1=0",
                     true, error_msg);
  // ConnectToADODB keeps the query open on success, so it is released here in either case.
  FreeADOQuery(query);
  return result;
}

}  // namespace parlevo
