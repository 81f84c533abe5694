// Small routines the service's own units share: the plain-text debug log beside the structured
// log, the program's version, a field extractor for delimited texts, and the folder that stands
// for the executable's folder.
//
// Thread safety: WriteDebugLog may be called from any thread at once (each call appends one whole
// line with a single write). SetExeFolder is called once at start-up before other threads run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlevo {

// The folder that stands for the executable's folder, with a trailing "/". Defaults to the folder
// of the running executable; start-up replaces it when --home is given.
std::string ExeFolder();
void SetExeFolder(std::string folder);

// Appends "<ddd d. mmm. yyyy, hh:mm:ss>: <message>" and CR LF to debug/log.txt in ExeFolder(),
// creating the folder and file on first use. Never raises: a full disk or a missing permission
// must not break the request that only wanted to leave a trace. A line longer than
// kDebugLogLineLimit bytes is cut to that length (at a character's start) and ends with
// kDebugLogCutMark and the message's full length in bytes: lines carry request values and stored
// rows, and no request may multiply what it sends into the file. The file is opened for each
// line, so it can be moved away at any time; the next line makes a new one.
inline constexpr size_t kDebugLogLineLimit = 4096;
inline constexpr std::string_view kDebugLogCutMark = " [cut, bytes in all: ";
void WriteDebugLog(std::string_view message);
// The line of head followed by text, without joining them first: a text of many megabytes (a
// list answer) is cut to the line's length, and only that much is copied.
void WriteDebugLog(std::string_view head, std::string_view text);

// One request's share of the debug log: the lines written on this thread while a scope is open,
// time stamps and line ends included, up to kDebugLogRequestLimit bytes. A list of thousands of
// rows writes a line per statement, and no request may fill the disk that all of them share; so
// past the share the request's lines are left out (every later one, so that what is written
// stays whole up to a point), and when the scope closes one line says how many lines and bytes
// were left out. Below the share every line is written as it is. A scope opened while another
// is open on the thread (an action that runs further actions) belongs to the outer one.
//
// A scope belongs to the thread that made it and must close on that thread.
inline constexpr size_t kDebugLogRequestLimit = 1024 * 1024;
class TDebugLogRequestScope {
 public:
  TDebugLogRequestScope();
  ~TDebugLogRequestScope();
  TDebugLogRequestScope(const TDebugLogRequestScope&) = delete;
  TDebugLogRequestScope& operator=(const TDebugLogRequestScope&) = delete;

 private:
  const bool outermost_;
};

// A line about the start that an operator must see, "ZyntParlevo: " + text, on standard error
// (which the journal keeps under systemd); a failure goes to the debug log too, as a trace line of
// ServiceCreate, since the structured log may be off. Never raises.
void TellOperator(std::string_view text);
void ReportStartFailure(std::string_view text);

// The text with its control bytes (below 0x20, and 0x7F) written as "\xNN", for values a client
// chose that go into a trace line.
std::string EscapeControlBytes(std::string_view text);

// Four dot-separated numbers: major.minor.release.build.
std::string GetAppVersion();

// The index-th field (from 1) of source, fields separated by the single character delimiter. An
// index beyond the last field yields the last field.
std::string GetToken(std::string_view source, std::string_view delimiter, int index);

}  // namespace parlevo
