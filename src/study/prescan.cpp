/*
 * Works out, before a study runs, which pairs may not run and why. prescanPairs first checks each
 * pair's own problem and that both exports are files, then reads header names for the pairs that
 * pass. A second pass refuses pairs whose exports name different recordings or that the caller's
 * check refuses. findCollisions last refuses every still-allowed pair whose key another allowed
 * pair shares. Reasons sit in `refused` at the pair's index, and empty means the pair may run.
 */
#include "study/prescan.h"

#include <exception>
#include <map>
#include <set>

#include "reader/export_reader.h"
#include "reader/header_names.h"
#include "study/safeguards.h"

namespace ob::study {
namespace {

PairNames readNames(const Pair& p) {
  PairNames n;
  // Any exception leaves the fields not yet set empty. When only the FXD header fails, evdKey is
  // set but fxdKey stays empty, so mismatch lets the pair through and the run reports the error.
  try {
    ExportReader evd(p.evd, "EVD file");
    const HeaderNames e = readHeaderNames(evd, 0);
    n.recording = e.recording;
    n.subject = e.subject;
    // Recording "R1" with subject "S2" gives the key "R1__S2".
    n.evdKey = e.recording + "__" + e.subject;
    ExportReader fxd(p.fxd, "FXD file");
    const HeaderNames f = readHeaderNames(fxd, 0);
    n.fxdRecording = f.recording;
    n.fxdSubject = f.subject;
    n.fxdKey = f.recording + "__" + f.subject;
  } catch (const std::exception&) {
  }
  return n;
}

// A pair whose two exports name different recordings would write one
// recording's fixations from the other's events.
std::string mismatch(const Pair& p, const PairNames& n) {
  if (n.evdKey.empty() || n.fxdKey.empty() || n.evdKey == n.fxdKey) return {};
  return "the EVD export '" + p.evd + "' is of recording '" + n.recording + "' and subject '" + n.subject +
         "', the FXD export '" + p.fxd + "' of recording '" + n.fxdRecording + "' and subject '" + n.fxdSubject +
         "': they are not one recording's pair, so it was not run";
}

// Marks every pair whose names another pair also carries: neither may run,
// or one would overwrite the other's files.
void findCollisions(const std::vector<Pair>& pairs, const std::vector<PairNames>& names, std::vector<std::string>& why) {
  std::map<std::string, std::vector<std::size_t>> byKey;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (!why[i].empty()) continue;  // a refused pair writes nothing
    // A set counts a pair whose two keys are equal only once, and erasing "" keeps unreadable
    // headers from colliding with each other.
    std::set<std::string> keys{names[i].evdKey, names[i].fxdKey};
    keys.erase("");
    for (const std::string& k : keys) byKey[k].push_back(i);
  }
  for (const auto& [key, users] : byKey) {
    if (users.size() < 2) continue;
    // The split is at the last "__": for key "a__b__c" the message names recording "a__b" and
    // subject "c".
    const auto cut = key.rfind("__");
    for (std::size_t i : users) {
      // Each user's message names another user: for users [2, 5, 7], pair 2 names pair 5, and
      // pairs 5 and 7 name pair 2.
      const std::size_t other = users[0] == i ? users[1] : users[0];
      // A pair already refused under its other key keeps its first reason.
      if (!why[i].empty()) continue;
      why[i] = "recording '" + key.substr(0, cut) + "' and subject '" + key.substr(cut + 2) +
               "' are also carried by the pair of '" + pairs[other].evd +
               "'; neither was run, so that neither overwrites the other's files";
    }
  }
}

}  // namespace

Prescan prescanPairs(const std::vector<Pair>& pairs, const PairCheck& check, const std::function<bool()>& stopped) {
  Prescan s;
  s.names.assign(pairs.size(), PairNames{});
  s.refused.assign(pairs.size(), std::string());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::string& why = s.refused[i];
    why = pairs[i].problem;
    if (why.empty()) why = notAFile(pairs[i].evd, "EVD file");
    if (why.empty()) why = notAFile(pairs[i].fxd, "FXD file");
    // Once `stopped` returns true, the remaining pairs keep empty keys, so the second pass and
    // findCollisions skip them.
    if (why.empty() && !(stopped && stopped())) s.names[i] = readNames(pairs[i]);
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const PairNames& n = s.names[i];
    // A pair without an EVD key skips both the mismatch test and the caller's check.
    if (!s.refused[i].empty() || n.evdKey.empty()) continue;
    s.refused[i] = mismatch(pairs[i], n);
    if (s.refused[i].empty() && check) s.refused[i] = check(i, n);
  }
  findCollisions(pairs, s.names, s.refused);
  return s;
}

}  // namespace ob::study
