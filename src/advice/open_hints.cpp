#include "advice/open_hints.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "advice/content_hints.h"
#include "passes/event_pass.h"
#include "reader/export_reader.h"
#include "reader/header_names.h"

namespace ob::advice {
namespace {

// Built by appending: operator+ on a one-character literal sets off a false
// -Wrestrict in g++ 12.
std::string quoted(std::string_view s) {
  std::string q(1, '\'');
  q.append(s);
  q += '\'';
  return q;
}

std::string workingDirectory() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "?";
  return buf.data();
}

// Why a file to be read cannot be opened, as stat and access tell it.
std::string whyUnreadable(const std::string& path, std::string_view what) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
    if (err == ENOENT && ::access(folder.c_str(), F_OK) != 0) {
      return "Hint: " + std::string(what) + " " + quoted(path) + " does not exist: its folder " + quoted(folder) +
             " does not exist either.\n";
    }
    if (err == ENOENT && !path.starts_with("/")) {
      return "Hint: " + std::string(what) + " " + quoted(path) +
             " does not exist (relative paths start from the working directory " + quoted(workingDirectory()) +
             ").\n";
    }
    if (err == ENOENT) return "Hint: " + std::string(what) + " " + quoted(path) + " does not exist.\n";
    return "Hint: " + std::string(what) + " " + quoted(path) + ": " + std::strerror(err) + ".\n";
  }
  if (S_ISDIR(st.st_mode)) {
    return "Hint: " + std::string(what) + " " + quoted(path) + " is a directory; give the export file in it.\n";
  }
  if (::access(path.c_str(), R_OK) != 0) {
    const int err = errno;
    if (err == EACCES) {
      return "Hint: " + std::string(what) + " " + quoted(path) + ": permission denied (you may not read it).\n";
    }
    return "Hint: " + std::string(what) + " " + quoted(path) + ": " + std::strerror(err) + ".\n";
  }
  return {};
}

// Why no summary file can be created in the working directory.
std::string whyNoOutput(const std::string& name) {
  // A removed working directory still answers stat, with no links left.
  struct stat st {};
  if (::stat(".", &st) != 0 || st.st_nlink == 0) {
    return "Hint: the working directory has been removed, so " + quoted(name) + " cannot be created in it.\n";
  }
  if (::access(".", W_OK) != 0) {
    return "Hint: no file can be created in the working directory " + quoted(workingDirectory()) + ": " +
           std::strerror(errno) + "; run OBparser where you may write.\n";
  }
  return {};
}

// The names an export's header carries; nothing when it is not a regular
// file (a pipe has been read already) or its header cannot be read.
std::optional<HeaderNames> headerNames(const std::string& path, int linesAfter) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  try {
    ExportReader in(path, "export");
    return readHeaderNames(in, linesAfter);
  } catch (...) {
    return std::nullopt;
  }
}

// The recording and subject of "EVD__<recording>__<subject>.txt", when the
// name can be split only one way.
std::optional<HeaderNames> splitSummaryName(std::string_view name) {
  if (!name.starts_with("EVD__") || !name.ends_with(".txt")) return std::nullopt;
  name = name.substr(5, name.size() - 9);
  const std::size_t at = name.find("__");
  if (at == std::string_view::npos || name.find("__", at + 1) != std::string_view::npos) return std::nullopt;
  HeaderNames n;
  n.subject = std::string(name.substr(at + 2));
  n.recording = std::string(name.substr(0, at));
  return n;
}

std::string namesOf(const HeaderNames& n) {
  return "recording " + quoted(n.recording) + " and subject " + quoted(n.subject);
}

// The fixation pass looks for the event summary file under the names of the
// fixation export's header; the event pass wrote it under those of the
// event export's.
std::string pairingHint(const std::string& name, const std::string& evdPath, const std::string& fxdPath) {
  std::optional<HeaderNames> fxd = headerNames(fxdPath, 14);
  if (!fxd) fxd = splitSummaryName(name);
  const std::optional<HeaderNames> evd = headerNames(evdPath, 7);
  std::string text = "Hint: the fixation export " + quoted(fxdPath) + (fxd ? " names " + namesOf(*fxd) : "") +
                     ", so the fixation pass looks for " + quoted(name) + ";\n";
  if (evd) {
    text += "      the event export " + quoted(evdPath) + " names " + namesOf(*evd) + " and wrote " +
            quoted(eventSummaryName(*evd)) + ".\n";
  } else {
    text += "      the event pass did not write it.\n";
  }
  return text + "      Do both exports come from the same recording?\n";
}

}  // namespace

std::string openHint(const Error& error, const std::string& evdPath, const std::string& fxdPath) {
  if (error.code != ErrorCode::openFile) return {};
  const std::string& name = error.path;
  if (name == evdPath) return whyUnreadable(name, "the event export");
  if (name == fxdPath) return whyUnreadable(name, "the fixation export");
  if (name.starts_with("EVD__")) {
    // Either the event pass could not create it, or the fixation pass could
    // not find it under the fixation export's names.
    const std::optional<HeaderNames> evd = headerNames(evdPath, 7);
    if (!evd || eventSummaryName(*evd) != name) return pairingHint(name, evdPath, fxdPath);
    if (::access(name.c_str(), F_OK) == 0) return whyUnreadable(name, "the event summary file");
  }
  return whyNoOutput(name);
}

void hintAfterFailure(const Error& error, const std::string& evdPath, const std::string& fxdPath,
                      std::FILE* console, std::FILE* errors) {
  std::string text = openHint(error, evdPath, fxdPath);
  if (text.empty() && error.code != ErrorCode::openFile) text = contentHint(evdPath, fxdPath);
  if (text.empty()) return;
  std::fflush(console);
  std::fwrite(text.data(), 1, text.size(), errors);
  std::fflush(errors);
}

}  // namespace ob::advice
