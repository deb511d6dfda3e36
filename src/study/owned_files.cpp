/*
 * Keeps a JSON ledger of the regular files a study run wrote in the working directory, and on a
 * complete run removes the earlier ledger's files that were not written again. claimFolder reads
 * the earlier ledger through readLedger, which drops any entry whose name leaves the folder or
 * names a ledger. It describes each newly written file by size, nanosecond modification time and
 * inode, and writes a ledger of new and stale files before removing anything. removeOwned deletes
 * a stale file only when it is reached through folders that are not links, still matches its
 * description and is no input; a last ledger lists only the new files.
 */
#include "study/owned_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "io/output_file.h"
#include "io/terminal_text.h"
#include "run/version.h"
#include "study/merge.h"
#include "study/recordings.h"

namespace ob::study {
namespace {

using nlohmann::json;

void warn(std::FILE* to, const std::string& text) {
  if (to != nullptr) std::fprintf(to, "OBparser study: warning: %s\n", forStream(to, text).c_str());
}

// Why `name` cannot be a file the study wrote in its folder; empty when it can be.
std::string notInside(const std::string& name) {
  // Each rule turns a name into a reason; the first that applies wins, and the caller treats any
  // non-empty result as a refusal.
  if (name.empty()) return "an empty name";
  // A std::string can hold a NUL byte, but the system calls below receive c_str(), which would cut
  // the name short at it.
  if (name.find('\0') != std::string::npos) return "a name with a NUL byte";
  if (name.front() == '/') return "a path outside the folder";
  std::istringstream parts(name);
  // "a//b" yields an empty part and "./x" yields ".", so both count as outside. getline gives no
  // empty part after a trailing slash, so "dir/" passes this loop and is caught on the next line.
  for (std::string part; std::getline(parts, part, '/');) {
    if (part.empty() || part == "." || part == "..") return "a path outside the folder";
  }
  if (name.back() == '/') return "a folder";
  return {};
}

// The ledgers are the study's record, never a file it removes.
bool isLedger(const std::string& name) { return name.rfind("study_files.", 0) == 0 && name.find('/') == std::string::npos; }

std::optional<OwnedFile> described(const std::string& name) {
  struct stat st {};
  // lstat does not follow a link, so a link or anything else that is not a regular file is left
  // out of the ledger.
  if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The time is folded into one nanosecond count, for example 1 s and 5 ns gives 1000000005, and
  // removeOwned compares the same expression.
  return OwnedFile{name, static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_ino)};
}

void writeLedger(const std::string& ledger, const std::vector<OwnedFile>& files) {
  OutputFile out(ledger);
  out.put(ledgerText(files));
  out.commit();
}

// The folder that holds `name`, entered without following a link; -1 with a reason when it cannot be.
int openParent(const std::string& name, std::string& base, std::string& why) {
  // For "a/b/c.tsv" this opens ".", then "a", then "b", returns the descriptor of a/b and sets
  // base to "c.tsv". A name with no slash returns the working directory itself.
  int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 0;
  for (std::size_t slash = name.find('/'); dir >= 0 && slash != std::string::npos; slash = name.find('/', at)) {
    const std::string part = name.substr(at, slash - at);
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved before close, because close may overwrite it.
    const int err = errno;
    ::close(dir);
    dir = next;
    // A missing folder (ENOENT) leaves `why` empty, so removeOwned returns false without a
    // warning. A link or a non-folder is refused by O_NOFOLLOW and O_DIRECTORY.
    if (dir < 0 && err != ENOENT) why = "its folder '" + name.substr(0, slash) + "' is a link or not a folder";
    at = slash + 1;
  }
  base = name.substr(at);
  return dir;
}

}  // namespace

// The result starts with "study_files.", which is the prefix isLedger protects, for the unsharded
// ledger and for every shard's ledger.
std::string ledgerName(const std::optional<Shard>& shard) { return studyFileName("study_files", ".json", shard); }

std::string ledgerText(const std::vector<OwnedFile>& files) {
  json list = json::array();
  for (const OwnedFile& f : files) {
    // Names go through encodeBytes so that any byte sequence survives JSON; readLedger reverses
    // this with decodeBytes.
    list.push_back({{"name", encodeBytes(f.name)}, {"bytes", f.bytes}, {"modified_ns", f.modifiedNs}, {"inode", f.inode}});
  }
  const json j{{"generated_by", std::string("OBparser ") + version()},
               {"note", "the files this study wrote in its folder; the next study removes those it does not write again"},
               {"files", list}};
  return j.dump(1) + "\n";
}

std::vector<OwnedFile> readLedger(const std::string& path, std::FILE* warnings) {
  std::vector<OwnedFile> files;
  struct stat st {};
  // A missing ledger returns an empty list without a warning, so a first run has nothing stale to
  // remove.
  if (::lstat(path.c_str(), &st) != 0) return files;
  const std::string bad = "the list of the study's own files '" + path + "' ";
  if (!S_ISREG(st.st_mode)) {
    warn(warnings, bad + "is not a regular file; no earlier file is removed");
    return files;
  }
  std::ifstream in(path, std::ios::binary);
  // Parsing with exceptions off turns malformed JSON into a discarded value instead of a throw.
  const json j = json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("files") || !j["files"].is_array()) {
    warn(warnings, bad + "cannot be read; no earlier file is removed");
    return files;
  }
  for (const json& e : j["files"]) {
    OwnedFile f;
    // All four fields must have their JSON types. A negative byte count or inode fails
    // is_number_unsigned, while modified_ns accepts any integer.
    const bool typed = e.is_object() && e.contains("name") && e["name"].is_string() && e.contains("bytes") &&
                       e["bytes"].is_number_unsigned() && e.contains("modified_ns") && e["modified_ns"].is_number_integer() &&
                       e.contains("inode") && e["inode"].is_number_unsigned();
    if (!typed || !decodeBytes(e["name"].get<std::string>(), f.name)) {
      warn(warnings, bad + "has a malformed entry; it is left alone");
      continue;
    }
    // Entries that escape the folder or name a ledger are dropped here, so they can never reach
    // removeOwned.
    if (const std::string why = notInside(f.name); !why.empty() || isLedger(f.name)) {
      warn(warnings, bad + "lists '" + f.name + "', " + (why.empty() ? "a list of files" : why) + "; it is left alone");
      continue;
    }
    f.bytes = e["bytes"].get<std::uint64_t>();
    f.modifiedNs = e["modified_ns"].get<std::int64_t>();
    f.inode = e["inode"].get<std::uint64_t>();
    files.push_back(std::move(f));
  }
  return files;
}

bool removeOwned(const OwnedFile& file, const StudyInputs& inputs, std::FILE* warnings) {
  std::string base, why;
  const int dir = openParent(file.name, base, why);
  const std::string left = "the earlier study's file '" + file.name + "' is left in place: ";
  if (dir < 0) {
    if (!why.empty()) warn(warnings, left + why);
    return false;
  }
  struct stat st {};
  bool removed = false;
  // Every lookup is made relative to the opened parent descriptor, so the file examined here is
  // the one unlinkat removes. AT_SYMLINK_NOFOLLOW examines a final link itself, not its target.
  if (::fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Already gone.
  } else if (!S_ISREG(st.st_mode)) {
    // Checks run in this order, and the first failing one leaves the file in place with its
    // reason.
    warn(warnings, left + (S_ISLNK(st.st_mode) ? "it is a link" : "it is not a regular file"));
  } else if (static_cast<std::uint64_t>(st.st_size) != file.bytes || st.st_ino != file.inode ||
             static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec != file.modifiedNs) {
    warn(warnings, left + "it changed since the study wrote it");
  } else if (const auto input = inputs.as(file.name)) {
    warn(warnings, left + "it is the " + *input + " of this study");
  } else if (::unlinkat(dir, base.c_str(), 0) != 0) {
    warn(warnings, left + "it cannot be removed (" + std::strerror(errno) + ")");
  } else {
    // The folder is synced so that the removal of the entry reaches the disk.
    removed = true;
    ::fsync(dir);
  }
  ::close(dir);
  return removed;
}

void claimFolder(const std::string& ledger, const std::vector<std::string>& written, bool complete,
                 const StudyInputs& inputs, std::FILE* warnings) {
  const std::vector<OwnedFile> earlier = readLedger(ledger, warnings);
  std::vector<OwnedFile> now;
  std::map<std::string, bool> isNew;
  for (const std::string& name : written) {
    // Names outside the folder and ledgers are never listed. A written name that is no longer a
    // regular file is dropped at the next line.
    if (!notInside(name).empty() || isLedger(name)) continue;
    if (auto f = described(name)) {
      now.push_back(std::move(*f));
      isNew[name] = true;
    }
  }
  std::vector<OwnedFile> stale;
  for (const OwnedFile& f : earlier) {
    struct stat st {};
    // An earlier entry written again is not stale. An earlier entry already gone (lstat fails)
    // drops out of the ledger altogether.
    if (!isNew.count(f.name) && ::lstat(f.name.c_str(), &st) == 0) stale.push_back(f);
  }
  // Listed before any is removed: a run cut short meanwhile leaves every
  // file of the study's still listed, for the next run to remove.
  std::vector<OwnedFile> all = now;
  all.insert(all.end(), stale.begin(), stale.end());
  writeLedger(ledger, all);
  // On an incomplete run the ledger written above keeps the stale files listed for the next
  // complete run. When nothing is stale, that ledger already equals `now`.
  if (!complete || stale.empty()) return;
  for (const OwnedFile& f : stale) removeOwned(f, inputs, warnings);
  // Stale files that removeOwned left in place are no longer listed after this write.
  writeLedger(ledger, now);
}

}  // namespace ob::study
