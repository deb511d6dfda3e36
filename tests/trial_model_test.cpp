// The trial model on record sequences: which slides are test images and
// which crosses, which presses belong to which test image, how each press
// scores, and the counters the console prints.
#include "trials/trial_model.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using ob::EventKind;
using ob::trials::Step;
using ob::trials::Trial;
using ob::trials::TrialModel;

struct Case {
  const char* name;
  const char* keys;
  std::int32_t viewTime;
  // Records: "S<time>" a slide, "K<key><time>" a key press, "O<time>" another event.
  const char* records;
  // Per record: I image, C cross, P press, E press before the first image, O other.
  const char* steps;
  // Per press: "<onset>+<interval>=<value>", late ones marked with '!'.
  const char* presses;
  // Per test image: "<onset>/<cross onset or ->:<presses>[<first key>@<first press>]".
  const char* trials;
  std::int64_t slides;
  std::int64_t early;
  // Per position of keys: "<presses>/<late>".
  const char* counts;
  std::int64_t pressTime;  // observationTime(false)
  std::int64_t allTime;    // observationTime(true)
};

const Case kCases[] = {
    {"Alternation", "skb", 2, "S1000 Ks1500 S2000 S4000 Kb7000 Kk7100 S8000", "IPCIPPC",
     "1000+500=0 4000+3000=12! 4000+3100=11!", "1000/2000:1s@1500 4000/8000:2b@7000", 4, 0, "1/0 1/1 1/1", 6600,
     6600 + 1000 + 4000},
    {"PressesBeforeTheFirstImage", "skb", 10, "Ks100 Kx200 S1000 Ks1200 S1500", "EEIPC",
     "0+100=0 0+200=-1 1000+200=0", "1000/1500:1s@1200", 2, 2, "2/0 0/0 0/0", 500, 500 + 500},
    {"DuplicateKeysLastPositionScoresEveryOneCounts", "aba", 1, "S0 Ka500 Kb600 S700 S1000 Ka2500 S3000", "IPPCIPC",
     "0+500=2 0+600=1 1000+1500=12!", "0/700:2a@500 1000/3000:1a@2500", 4, 0, "2/1 1/0 2/1", 2600, 2600 + 700 + 2000},
    {"ExactlyAtTheLimitAndOneAfter", "a", 1, "S5000 Ka6000 Ka6001 S7000", "IPPC", "5000+1000=0 5000+1001=10!",
     "5000/7000:2a@6000", 2, 0, "2/1", 2001, 4001},
    {"NotAResponseKeyLateStaysMinusOne", "ab", 1, "S0 Kz5000 S6000", "IPC", "0+5000=-1!", "0/6000:1z@5000", 2, 0,
     "0/0 0/0", 5000, 11000},
    {"NoKeyPresses", "skb", 10, "S1000 S3000 S4000 S7000", "ICIC", "", "1000/3000:0 4000/7000:0", 4, 0,
     "0/0 0/0 0/0", 0, 5000},
    {"OddSlideCountLastImageWithoutCross", "skb", 10, "S1000 S3000 S4000 Kk4500", "ICIP", "4000+500=1",
     "1000/3000:0 4000/-:1k@4500", 3, 0, "0/0 1/0 0/0", 500, 2500},
    {"OtherEventsLeaveTheAlternation", "s", 10, "O50 S1000 O1100 S2000 O2100 S3000", "OIOCOI", "",
     "1000/2000:0 3000/-:0", 3, 0, "0/0", 0, 1000},
    {"NoRecords", "s", 10, "", "", "", "", 0, 0, "0/0", 0, 0},
};

// Built by appending: operator+ on short pieces sets off a false
// -Wrestrict in g++ 12.
std::string trialText(const Trial& t) {
  std::string s = std::to_string(t.onset);
  s += '/';
  s += t.hasCross ? std::to_string(t.crossOnset) : std::string(1, '-');
  s += ':';
  s += std::to_string(t.nKeys);
  if (t.nKeys > 0) {
    s += t.firstKey;
    s += '@';
    s += std::to_string(t.firstPressAt);
  }
  return s;
}

std::string pressText(const ob::trials::Press& p) {
  std::string s = std::to_string(p.onset);
  s += '+';
  s += std::to_string(p.interval);
  s += '=';
  s += std::to_string(p.score.value);
  if (p.score.late) s += '!';
  return s;
}

char stepLetter(Step s) {
  switch (s) {
    case Step::image:
      return 'I';
    case Step::cross:
      return 'C';
    case Step::press:
      return 'P';
    case Step::earlyPress:
      return 'E';
    case Step::other:
      break;
  }
  return 'O';
}

void join(std::string& to, const std::string& item) {
  if (!to.empty()) to += ' ';
  to += item;
}

class TrialModelCase : public testing::TestWithParam<Case> {};

TEST_P(TrialModelCase, StepsPressesTrialsAndCounters) {
  const Case& c = GetParam();
  TrialModel model(c.keys, c.viewTime, true);
  std::string steps, presses, trials;
  std::int64_t expectedNumber = 0;
  std::istringstream in(c.records);
  for (std::string token; in >> token;) {
    ob::EventRecord rec;
    EventKind kind = EventKind::other;
    std::size_t at = 1;
    if (token[0] == 'S') kind = EventKind::showSlide;
    if (token[0] == 'K') {
      kind = EventKind::keyboard;
      rec.key = token[1];
      at = 2;
    }
    rec.timeStamp = std::stoi(token.substr(at));
    if (kind != EventKind::keyboard) {
      const Step step = model.record(kind, rec);
      steps += stepLetter(step);
      if (step == Step::image) {
        EXPECT_EQ(model.current().number, ++expectedNumber) << token;
        if (model.completed().number > 0) join(trials, trialText(model.completed()));
      }
      continue;
    }
    // Presses through the scoring step, checked against the pure score.
    const bool early = model.current().number == 0;
    const ob::trials::Press p = model.press(rec.key, rec.timeStamp);
    steps += early ? 'E' : 'P';
    const ob::trials::Score again = model.score(rec.key, p.interval);
    EXPECT_EQ(again.value, p.score.value) << token;
    EXPECT_EQ(again.late, p.score.late) << token;
    join(presses, pressText(p));
  }
  if (model.current().number > 0) join(trials, trialText(model.current()));

  EXPECT_EQ(steps, c.steps);
  EXPECT_EQ(presses, c.presses);
  EXPECT_EQ(trials, c.trials);
  EXPECT_EQ(model.slides(), c.slides);
  EXPECT_EQ(model.lastImageWithoutCross(), c.slides % 2 != 0);
  EXPECT_EQ(model.trials(), expectedNumber);
  EXPECT_EQ(model.pressesBeforeFirstImage(), c.early);
  EXPECT_EQ(model.perPress(), std::string(c.presses).size() > 0);
  std::string counts;
  ASSERT_NE(model.counts(), nullptr);
  for (std::size_t i = 0; i < std::string(c.keys).size(); ++i) {
    const auto k = static_cast<std::int32_t>(i);
    std::string count = std::to_string(model.counts()->presses(k));
    count += '/';
    count += std::to_string(model.counts()->late(k));
    join(counts, count);
  }
  EXPECT_EQ(counts, c.counts);
  EXPECT_EQ(model.observationTime(false), c.pressTime);
  EXPECT_EQ(model.observationTime(true), c.allTime);
}

// The generic step and the press step agree on what a key press is.
TEST(TrialModel, RecordStepTellsEarlyPressesFromTrialPresses) {
  TrialModel model("ab", 1);
  ob::EventRecord rec;
  rec.key = 'a';
  rec.timeStamp = 10;
  EXPECT_EQ(model.record(EventKind::keyboard, rec), Step::earlyPress);
  rec.timeStamp = 20;
  EXPECT_EQ(model.record(EventKind::showSlide, rec), Step::image);
  rec.timeStamp = 30;
  EXPECT_EQ(model.record(EventKind::keyboard, rec), Step::press);
  EXPECT_EQ(model.record(EventKind::none, rec), Step::other);
  EXPECT_EQ(model.presses(), 2);
  EXPECT_EQ(model.pressesBeforeFirstImage(), 1);
  EXPECT_EQ(model.current().nKeys, 1);
  EXPECT_EQ(model.current().firstPressAt, 30);
  // A model that does not count keys keeps no counters.
  EXPECT_EQ(model.counts(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sequences, TrialModelCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
