#include "recording/pipeline.h"

#include <stdexcept>
#include <utility>

#include "quality/warnings.h"
#include "recording/recording.h"
#include "tables/tables.h"

namespace ob::recording {

Pipeline::Pipeline(const Options& options, quality::Warnings* warnings, std::string evd, std::string fxd)
    : options_(options), warnings_(warnings), evd_(std::move(evd)), fxd_(std::move(fxd)) {
  events_.add(warnings);
  fixations_.add(warnings);
}

Pipeline::~Pipeline() {
  // The rows' formatting thread may be telling rows to parts made after the
  // builder: it ends before any part goes.
  if (rows_ != nullptr) rows_->stop();
  // The parts made last may hold on to those made before them.
  while (!parts_.empty()) parts_.pop_back();
}

tables::TableBuilder& Pipeline::rows(bool writeTables) {
  if (rows_ == nullptr) {
    rows_ = &make<tables::TableBuilder>(options_, writeTables);
    rowsWriteTables_ = writeTables;
    addEvents(rows_);
    addFixations(rows_);
    atEnd([rows = rows_](const EventOutcome&, RecordingRun& run) {
      run.trials = rows->trialCount();
      run.excluded = rows->excludedCount();
    });
  } else if (writeTables && !rowsWriteTables_) {
    throw std::logic_error("an output that writes the tables is registered after one that reads their rows");
  }
  return *rows_;
}

const std::vector<std::string>& Pipeline::keepWarnings() {
  if (warnings_ != nullptr) warnings_->collectInto(&told_);
  return told_;
}

void Pipeline::finish(const EventOutcome& events, RecordingRun& run) {
  for (const auto& step : atEnd_) step(events, run);
}

void Pipeline::warn(const std::string& text) {
  if (warnings_ != nullptr) warnings_->tell(text);
}

}  // namespace ob::recording
