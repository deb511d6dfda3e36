/*
 * Gathers per-image, per-area counts trial by trial and turns them into the report's figures.
 * trial() picks or adds the image and, when a trial brings a set other than the image's first,
 * maps that set's areas onto the image's columns by name. area() then adds one trial's values to
 * the mapped column and keeps each first-fixation time as its own record. take() sorts those
 * records, folds them into ascending (ms, trials) runs per area and clears everything.
 */
#include "aoi/figures.h"

#include <algorithm>

#include "aoi/areas.h"

namespace ob::aoi {

std::int64_t AreaFigure::fixated() const {
  std::int64_t n = 0;
  for (const auto& [ms, trials] : ttff) n += trials;
  return n;
}

std::optional<double> AreaFigure::meanShare() const {
  if (shareTrials == 0) return std::nullopt;
  return shareSum / static_cast<double>(shareTrials);
}

std::optional<double> AreaFigure::medianTtff() const {
  const std::int64_t n = fixated();
  if (n == 0) return std::nullopt;
  // The values at ranks (n - 1) / 2 and n / 2 (from 0): one value for an
  // odd count, the two middle ones for an even count.
  const std::int64_t lo = (n - 1) / 2, hi = n / 2;
  // One pass keeps the value at rank lo and returns at the run that passes rank hi. With runs
  // (100,1),(300,1): n=2, lo=0, hi=1, the first run sets a=100, the second passes hi and gives
  // 200. With (100,1),(200,2): n=3, lo=hi=1, both fall in the second run and give 200.
  std::optional<std::int64_t> a;
  std::int64_t seen = 0;
  for (const auto& [ms, trials] : ttff) {
    seen += trials;
    if (!a && seen > lo) a = ms;
    if (seen > hi) return (static_cast<double>(*a) + static_cast<double>(ms)) / 2;
  }
  return std::nullopt;
}

void AreaFigure::pool(const AreaFigure& o) {
  recordings += o.recordings;
  trials += o.trials;
  shareTrials += o.shareTrials;
  shareSum += o.shareSum;
  // Both run lists are ascending by ms, so one merge pass keeps the result ascending, and equal
  // times add their trial counts.
  std::vector<std::pair<std::int64_t, std::int64_t>> both;
  both.reserve(ttff.size() + o.ttff.size());
  auto a = ttff.cbegin();
  auto b = o.ttff.cbegin();
  while (a != ttff.cend() || b != o.ttff.cend()) {
    if (b == o.ttff.cend() || (a != ttff.cend() && a->first < b->first)) {
      both.push_back(*a++);
    } else if (a == ttff.cend() || b->first < a->first) {
      both.push_back(*b++);
    } else {
      both.emplace_back(a->first, a->second + b->second);
      ++a, ++b;
    }
  }
  ttff = std::move(both);
}

AreaFigures::AreaFigures() = default;
AreaFigures::~AreaFigures() = default;

void AreaFigures::trial(const std::string& image, const AreaSet& set, std::int64_t trialDwell) {
  const auto [it, added] = byImage_.try_emplace(image, static_cast<std::uint32_t>(images_.size()));
  at_ = it->second;
  trialDwell_ = trialDwell;
  if (added) {
    Image& im = images_.emplace_back();
    im.name = image;
    im.firstSet = im.lastSet = &set;
    im.counts.resize(set.size());
    for (std::size_t i = 0; i < set.size(); ++i) im.names.push_back(&set[i].name);
    return;
  }
  Image& im = images_[at_];
  if (im.lastSet == &set) return;
  im.lastSet = &set;
  im.lastMap.clear();
  // An empty lastMap means area i of the set is counts[i].
  if (&set == im.firstSet) return;
  // Another set than the image's first (a trial's own rows): its areas by
  // name, names not met before after the others.
  if (!im.byName) {
    im.byName = std::make_unique<std::unordered_map<std::string_view, std::uint32_t>>();
    for (std::size_t i = 0; i < im.names.size(); ++i) im.byName->emplace(*im.names[i], static_cast<std::uint32_t>(i));
  }
  for (std::size_t i = 0; i < set.size(); ++i) {
    // A known name, including one repeated within the set, reuses its column; a new name gets a
    // column at the end.
    const auto [a, fresh] = im.byName->try_emplace(set[i].name, static_cast<std::uint32_t>(im.counts.size()));
    if (fresh) {
      im.counts.emplace_back();
      im.names.push_back(&set[i].name);
    }
    im.lastMap.push_back(a->second);
  }
}

void AreaFigures::area(std::size_t i, std::int64_t dwell, std::optional<std::int64_t> ttff) {
  Image& im = images_[at_];
  const std::uint32_t at = im.lastMap.empty() ? static_cast<std::uint32_t>(i) : im.lastMap[i];
  Counts& c = im.counts[at];
  ++c.trials;
  // A trial whose image-phase fixations sum to no time counts in trials but not in the share mean.
  if (const std::optional<double> share = dwellShare(dwell, trialDwell_)) {
    ++c.shareTrials;
    c.shareSum += *share;
  }
  if (ttff) firsts_.push_back({at_, at, *ttff});
}

std::vector<ImageFigures> AreaFigures::take() {
  // Sorting by image, then area, then ms matches the loop below, which visits images and areas in
  // index order and consumes each stretch of records with one cursor; equal ms within a stretch
  // become one run.
  std::sort(firsts_.begin(), firsts_.end(), [](const FirstFixation& a, const FirstFixation& b) {
    return a.image != b.image ? a.image < b.image : a.area != b.area ? a.area < b.area : a.ms < b.ms;
  });
  std::vector<ImageFigures> out;
  out.reserve(images_.size());
  auto first = firsts_.begin();
  for (std::uint32_t k = 0; k < images_.size(); ++k) {
    Image& im = images_[k];
    ImageFigures& f = out.emplace_back();
    f.image = std::move(im.name);
    f.areas.resize(im.counts.size());
    for (std::uint32_t i = 0; i < im.counts.size(); ++i) {
      AreaFigure& a = f.areas[i];
      a.area = *im.names[i];
      a.trials = im.counts[i].trials;
      a.shareTrials = im.counts[i].shareTrials;
      a.shareSum = im.counts[i].shareSum;
      for (; first != firsts_.end() && first->image == k && first->area == i; ++first) {
        if (a.ttff.empty() || a.ttff.back().first != first->ms) a.ttff.emplace_back(first->ms, 0);
        ++a.ttff.back().second;
      }
    }
    im = Image{};  // what it held is in `out` now
  }
  images_.clear();
  byImage_.clear();
  firsts_.clear();
  firsts_.shrink_to_fit();
  return out;
}

}  // namespace ob::aoi
