// A study owns its output folder: it lists the files it wrote there in a
// ledger, and a later study removes those of them it does not write again,
// so that the folder never mixes two runs. Nothing the ledger does not list
// is ever removed, nor a listed file that changed since it was written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "study/guard.h"
#include "study/study_options.h"

namespace ob::study {

/// The ledger's name: "study_files.json", a shard's "study_files.shard-K-of-N.json".
std::string ledgerName(const std::optional<Shard>& shard);

/// A file of the study's: its name within the folder and what identifies the written file.
struct OwnedFile {
  std::string name;
  std::uint64_t bytes = 0;
  std::int64_t modifiedNs = 0;
  std::uint64_t inode = 0;
};

/// The ledger's bytes: JSON, names with bytes outside printable ASCII escaped.
std::string ledgerText(const std::vector<OwnedFile>& files);

/// The entries of the ledger `path` (none when it is missing). An entry that names no file
/// inside the folder (absolute, climbing out, empty), or a malformed ledger, is left out with a
/// warning on `warnings`.
std::vector<OwnedFile> readLedger(const std::string& path, std::FILE* warnings);

/// Removes the listed file when it is still the one written: a regular file reached without
/// passing a link, of the recorded size, time and inode, and no input of the study. Says on
/// `warnings` why a file that is there was left; flushes the folder after a removal.
bool removeOwned(const OwnedFile& file, const StudyInputs& inputs, std::FILE* warnings);

/// Ends a study's run in the working directory. `written`: the names of the files it wrote.
/// The ledger always lists them; when `complete`, the files of the earlier ledger not written
/// again are removed, else they stay listed for the next complete run.
void claimFolder(const std::string& ledger, const std::vector<std::string>& written, bool complete,
                 const StudyInputs& inputs, std::FILE* warnings);

}  // namespace ob::study
