// What a study finds out about its pairs before it runs any: the names each
// pair's exports carry, and the pairs that may not run at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "study/discover.h"

namespace ob::study {

/// The names a pair's exports carry; the keys ("<recording>__<subject>") are
/// empty where a header cannot be read (the run itself then reports it).
struct PairNames {
  std::string evdKey, fxdKey;
  std::string recording, subject;
  std::string fxdRecording, fxdSubject;
};

/// The pairs' names and, for each pair, why it may not run ("" when it may).
struct Prescan {
  std::vector<PairNames> names;
  std::vector<std::string> refused;
};

/// A further reason of the caller's to refuse pair `i` whose two exports name
/// the same recording (`names`), asked before pairs are compared; "" when none.
using PairCheck = std::function<std::string(std::size_t i, const PairNames& names)>;

/// Reads every pair's names and refuses, in this order: a pair with a
/// problem of its own, one with an export that is not a file, one whose two
/// exports name different recordings, one `check` refuses, then every pair
/// whose recording and subject another pair also carries (both of them).
/// Once `stopped` says so, the remaining pairs' headers are not read.
Prescan prescanPairs(const std::vector<Pair>& pairs, const PairCheck& check = {},
                     const std::function<bool()>& stopped = {});

}  // namespace ob::study
