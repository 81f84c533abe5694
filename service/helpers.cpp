#include "service/helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/datetime.h"

namespace parlevo {
namespace {

std::mutex g_folder_mutex;

std::string& FolderSlot() {
  static std::string folder;
  return folder;
}

std::string RunningExecutableFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

// Appends head and text, one message, to the line begun with its time stamp, cut so that the
// line with its CR LF stays within kDebugLogLineLimit. Only what is kept is copied.
void AppendCutToLine(std::string& line, std::string_view head, std::string_view text) {
  constexpr size_t kLineEnd = 2;
  const size_t size = head.size() + text.size();
  if (line.size() + size + kLineEnd <= kDebugLogLineLimit) {
    line.append(head).append(text);
    return;
  }
  const std::string mark = std::string(kDebugLogCutMark) + std::to_string(size) + "]";
  const size_t room =
      kDebugLogLineLimit - std::min(kDebugLogLineLimit, line.size() + mark.size() + kLineEnd);
  const auto at = [&](size_t i) { return i < head.size() ? head[i] : text[i - head.size()]; };
  size_t keep = std::min(room, size);
  // Never half a character: back up over UTF-8 continuation bytes to a character's start.
  while (keep > 0 && keep < size && (static_cast<unsigned char>(at(keep)) & 0xC0) == 0x80) --keep;
  line.append(head.substr(0, std::min(keep, head.size())));
  if (keep > head.size()) line.append(text.substr(0, keep - head.size()));
  line.append(mark);
}

// What the request open on this thread has written to the debug log, and left out.
struct TRequestDebugLog {
  bool open = false;
  bool full = false;
  uint64_t written = 0;
  uint64_t left_lines = 0;
  uint64_t left_bytes = 0;
};

TRequestDebugLog& ThreadRequestLog() {
  thread_local TRequestDebugLog log;
  return log;
}

// Room kept within the share for the line that tells what was left out.
constexpr size_t kLeftOutLineRoom = 256;

// Whether the request open on this thread (if any) may still write a line of that size.
bool AdmitLine(size_t bytes) {
  TRequestDebugLog& log = ThreadRequestLog();
  if (!log.open) return true;
  if (!log.full && log.written + bytes <= kDebugLogRequestLimit - kLeftOutLineRoom) {
    log.written += bytes;
    return true;
  }
  log.full = true;
  ++log.left_lines;
  log.left_bytes += bytes;
  return false;
}

// The line's time stamp shows whole seconds, and every request writes lines: a thread formats
// it once per second it sees and reuses the text.
const std::string& DebugLogStamp(TDateTime now) {
  thread_local std::optional<CivilDateTime> shown;
  thread_local std::string stamp;
  CivilDateTime second = DecodeDateTime(now);
  second.millisecond = 0;
  if (second != shown) {
    FormatSettings fs;  // fixed English names, independent of the process-wide formats
    stamp = FormatDateTime("ddd d. mmm. yyyy, hh:mm:ss: ", now, fs);
    shown = second;
  }
  return stamp;
}

}  // namespace

std::string ExeFolder() {
  std::lock_guard lock(g_folder_mutex);
  std::string& folder = FolderSlot();
  if (folder.empty()) folder = RunningExecutableFolder();
  return folder;
}

void SetExeFolder(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  std::lock_guard lock(g_folder_mutex);
  FolderSlot() = std::move(folder);
}

void WriteDebugLog(std::string_view message) {
  WriteDebugLog(message, {});
}

void WriteDebugLog(std::string_view head, std::string_view text) {
  try {
    // ExeFolder() ends with its separator. Plain text joins: path objects cost more than the write.
    const std::string dir = ExeFolder() + "debug";
    const std::string path = dir + "/log.txt";

    std::string line = DebugLogStamp(Now());
    AppendCutToLine(line, head, text);
    line.append("\r\n");
    if (!AdmitLine(line.size())) return;

    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    int fd = ::open(path.c_str(), kFlags, 0644);
    if (fd < 0 && errno == ENOENT) {
      // The folder is made on first use only: every request writes lines here.
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      fd = ::open(path.c_str(), kFlags, 0644);
    }
    if (fd < 0) return;
    // One write per line: O_APPEND keeps lines of concurrent writers whole.
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  } catch (...) {
    // The debug log is a trace only; losing a line is better than failing the caller.
  }
}

TDebugLogRequestScope::TDebugLogRequestScope() : outermost_(!ThreadRequestLog().open) {
  if (outermost_) ThreadRequestLog() = TRequestDebugLog{.open = true};
}

TDebugLogRequestScope::~TDebugLogRequestScope() {
  if (!outermost_) return;
  const TRequestDebugLog log = std::exchange(ThreadRequestLog(), TRequestDebugLog{});
  if (log.left_lines == 0) return;
  WriteDebugLog("[DebugLog] This request wrote more than " + std::to_string(kDebugLogRequestLimit) +
                " bytes of debug log; left out: " + std::to_string(log.left_lines) + " lines, " +
                std::to_string(log.left_bytes) + " bytes");
}

std::string EscapeControlBytes(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void TellOperator(std::string_view text) {
  const std::string line = "ZyntParlevo: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void ReportStartFailure(std::string_view text) {
  TellOperator(text);
  WriteDebugLog("[Main][ServiceCreate] " + std::string(text));
}

std::string GetAppVersion() {
#ifdef PARLEVO_VERSION
  return PARLEVO_VERSION;
#else
  return "";
#endif
}

std::string GetToken(std::string_view source, std::string_view delimiter, int index) {
  std::string_view rest = source;
  const char delim = delimiter.empty() ? '\0' : delimiter.front();
  for (int i = 1; i < index; ++i) {
    const size_t pos = rest.find(delim);
    if (pos == std::string_view::npos) break;
    rest.remove_prefix(pos + 1);
  }
  const size_t pos = rest.find(delim);
  return std::string(pos == std::string_view::npos ? rest : rest.substr(0, pos));
}

}  // namespace parlevo
