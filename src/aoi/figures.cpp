#include "aoi/figures.h"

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
  for (const auto& [ms, n] : o.ttff) ttff[ms] += n;
}

void AreaFigures::trial(const std::string& image, const AreaSet& set, std::int64_t trialDwell) {
  auto [it, added] = byImage_.try_emplace(image, images_.size());
  if (added) images_.emplace_back();
  at_ = it->second;
  trialDwell_ = trialDwell;
  Image& im = images_[at_];
  if (im.lastSet == &set) return;
  // Another set than this image's last trial's (a trial's own rows): its
  // areas by name, new names after those met before.
  im.lastSet = &set;
  im.lastMap.resize(set.size());
  for (std::size_t i = 0; i < set.size(); ++i) {
    auto [a, fresh] = im.byName.try_emplace(set[i].name, im.areas.size());
    if (fresh) {
      AreaFigure& f = im.areas.emplace_back();
      f.image = image;
      f.area = set[i].name;
    }
    im.lastMap[i] = a->second;
  }
}

void AreaFigures::area(std::size_t i, std::int64_t dwell, std::optional<std::int64_t> ttff) {
  Image& im = images_[at_];
  AreaFigure& f = im.areas[im.lastMap[i]];
  ++f.trials;
  if (const std::optional<double> share = dwellShare(dwell, trialDwell_)) {
    ++f.shareTrials;
    f.shareSum += *share;
  }
  if (ttff) ++f.ttff[*ttff];
}

std::vector<AreaFigure> AreaFigures::figures() const {
  std::vector<AreaFigure> out;
  for (const Image& im : images_) out.insert(out.end(), im.areas.begin(), im.areas.end());
  return out;
}

}  // namespace ob::aoi
