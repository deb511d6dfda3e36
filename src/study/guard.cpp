/*
 * Checks, before a study writes, that none of its outputs is one of its inputs, comparing files by
 * device and inode so that links and other spellings of one path are caught. studyInputs gathers
 * the manifest, each pair's exports and AOI file, the stimuli and the option inputs into one
 * StudyInputs. studyOutputClash tests the study's own file names against it once, and
 * recordingOutputProblem tests each recording's names, and their lengths, before that recording
 * runs. Output names are bare file names, so stat resolves them against the working directory.
 */
#include "study/guard.h"

#include <sys/stat.h>

#include <filesystem>

#include "outputs/registry.h"
#include "study/discover.h"
#include "study/recordings.h"

namespace fs = std::filesystem;

namespace ob::study {

void StudyInputs::add(const std::string& path, const std::string& kind) {
  struct stat st {};
  // A pair's "n/a" side has no file. Keying by device and inode makes two paths to one file a
  // single entry, and emplace keeps the first path and kind added.
  if (path == "n/a" || ::stat(path.c_str(), &st) != 0) return;
  files_.emplace(std::pair{st.st_dev, st.st_ino}, std::pair{path, kind});
}

void StudyInputs::addFolder(const std::string& dir, const std::string& kind) {
  std::error_code ec;
  // An error opening or stepping through the folder ends the walk without throwing; subfolders are
  // not entered.
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) add(it->path().string(), kind);
  }
}

std::optional<std::string> StudyInputs::as(const std::string& path) const {
  struct stat st {};
  // With no inputs at all, no name is stat'ed.
  if (files_.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto at = files_.find({st.st_dev, st.st_ino});
  if (at == files_.end()) return std::nullopt;
  // Gives, for example, "EVD file '/data/aEVD.txt'", worded to follow "is the" in the callers'
  // messages.
  return at->second.second + " '" + at->second.first + "'";
}

std::vector<std::pair<std::string, std::string>> StudyInputs::pathsAndKinds() const {
  std::vector<std::pair<std::string, std::string>> all;
  all.reserve(files_.size());
  for (const auto& [id, file] : files_) all.push_back(file);
  return all;
}

StudyInputs studyInputs(const StudyOptions& o, const std::string& manifest, const std::vector<Pair>& pairs) {
  StudyInputs inputs;
  if (!manifest.empty()) inputs.add(manifest, "manifest");
  for (const Pair& p : pairs) {
    // A skipped pair's `evd` is a file only named like an export, so it is labelled "study file".
    inputs.add(p.evd, p.skipped ? "study file" : "EVD file");
    inputs.add(p.fxd, p.skipped ? "study file" : "FXD file");
    if (!p.aoi.empty()) inputs.add(p.aoi, "AOI file");
  }
  if (!o.recording.stimuliDir.empty()) inputs.addFolder(o.recording.stimuliDir, "stimulus");
  for (const auto& [path, kind] : outputs::optionInputs(o.recording)) inputs.add(path, kind);
  return inputs;
}

std::vector<std::string> studyOutputNames(const std::optional<Shard>& shard) {
  // Both the plain and the compressed name of each compressible table are listed, so a clash is
  // found whichever form the run writes.
  std::vector<std::string> names{studyFileName("recordings", ".tsv", shard), studyFileName("recordings", ".json", shard)};
  const auto& all = outputs::all();
  for (const outputs::Output& output : all) {
    if (output.merge == outputs::Merge::rows) {
      names.push_back(studyFileName(std::string(output.merged), std::string(output.extension), shard));
      if (output.compressible) names.push_back(studyFileName(std::string(output.merged), outputs::extension(output, true), shard));
    }
  }
  for (const outputs::Output& output : all) {
    if (output.merge == outputs::Merge::rows && !output.sidecar.empty()) {
      names.push_back(studyFileName(std::string(output.merged), std::string(output.sidecar), shard));
    }
  }
  names.push_back(studyFileName("study_files", ".json", shard));
  // A shard writes its own description where a whole study writes the page.
  if (shard) {
    names.push_back(studyFileName("study", ".json", shard));
  } else {
    names.push_back("study_report.html");
  }
  return names;
}

std::vector<std::string> recordingOutputNames(const std::string& recording, const std::string& subject,
                                              const Options& options) {
  std::vector<std::string> names;
  for (const outputs::Output& output : outputs::all()) {
    // Only outputs these options turn on can clash or be too long.
    if (!outputs::enabled(output, options)) continue;
    names.push_back(outputs::fileName(output, recording, subject, options.gzip));
    if (!output.sidecar.empty()) names.push_back(outputs::sidecarName(output, recording, subject));
  }
  // The study's log of the run, beside the outputs.
  names.push_back(recording + "__" + subject + ".log");
  return names;
}

std::string studyOutputClash(const StudyInputs& inputs, const std::optional<Shard>& shard) {
  for (const std::string& name : studyOutputNames(shard)) {
    if (const auto input = inputs.as(name)) {
      return "the study's own output '" + name + "' in the output folder is the " + *input +
             " (the same file); the study would overwrite it. Give another --out or move that file; nothing was "
             "written";
    }
  }
  return {};
}

std::string recordingOutputProblem(const std::string& recording, const std::string& subject, const Options& options,
                                   const StudyInputs& inputs, long nameMax) {
  // A non-positive `nameMax` (limit unknown) falls back to 255; a 300-byte name then fails, and
  // the message shows its first 60 bytes.
  const std::size_t most = nameMax > 0 ? static_cast<std::size_t>(nameMax) : 255;
  for (const std::string& name : recordingOutputNames(recording, subject, options)) {
    if (name.size() > most) {
      return "the output name '" + name.substr(0, 60) + "...' is " + std::to_string(name.size()) +
             " bytes long, more than the output folder takes (" + std::to_string(most) +
             "): shorten the recording or subject name; nothing of this recording was written";
    }
    // Reached only once the name's length has passed.
    if (const auto input = inputs.as(name)) {
      return "its output '" + name + "' is the " + *input +
             " (the same file); the recording would overwrite it, so it was not run";
    }
  }
  return {};
}

}  // namespace ob::study
