// Event records read whole from byte masks: the kernel splits the line into
// fields from the masks of its bytes, keeping the places found for the next
// line of the same shape. Anything but a plain ShowSlide or Keyboard record
// is left, with nothing changed yet, to the careful reads.
#include "reader/record_masks.h"

#include "reader/export_reader.h"
#include "reader/kernels/fixation_run.h"
#include "reader/kernels/line_split.h"
#include "reader/sweep.h"
#if defined(OBPARSER_X86_KERNELS)
#include "reader/kernels/sse2_lines.h"
#endif

namespace ob {

using detail::kSpace;
using detail::kSweepMargin;
using detail::Sweep;

namespace {

// The whole-record path reads this far ahead of the cursor: 128 bytes of
// masks, and up to 32 bytes from a field's start for its copy.
static_assert(kSweepMargin >= 64 + 64 + 32, "the byte masks must stay inside the buffer");

// Sets f to the n bytes at p, of which at least TextField::kShort are readable.
[[gnu::always_inline]] inline void setField(TextField& f, const char* p, int n) {
  if (static_cast<std::size_t>(n) <= detail::FieldSetter::kShort) {
    detail::FieldSetter::assignShort(f, p, static_cast<std::size_t>(n));
  } else {
    f.assign(std::string_view(p, static_cast<std::size_t>(n)));
  }
}

}  // namespace

// A plain ShowSlide or Keyboard record is read whole from byte masks;
// anything else, with nothing changed yet, by the head and rest reads. The
// kernel splits the record; where its split is the SSE2 one, that is taken
// inline (see fixrun::Kernel::sse2Splits), its result kept in registers.
EventKind ExportReader::readEvent(EventRecord& r, bool skipOther) {
  if (plain_ || !quickRoom()) return readEventCarefully(r, skipOther);
  const char* const p = cur_;
#if defined(OBPARSER_X86_KERNELS)
  if (kernel_->sse2Splits) {
    fixrun::WholeRecord w;
    if (!fixrun::wholeRecord<fixrun::Sse2Lines>(p, *shapes_, w)) return readEventCarefully(r, skipOther);
    return takeWhole(r, p, w);
  }
#endif
  fixrun::WholeRecord w;
  if (!kernel_->record(p, *shapes_, w)) return readEventCarefully(r, skipOther);
  return takeWhole(r, p, w);
}

// Sets the fields of a record the kernel split at p, and passes its line.
EventKind ExportReader::takeWhole(EventRecord& r, const char* p, const fixrun::WholeRecord& w) {
  if (w.keyboard) {
    r.key = w.key;
  } else {
    setField(r.image, p + w.image, w.imageLength);
    setField(r.imgName, p + w.name, w.nameLength);
  }
  r.timeStamp = w.number[0];
  setField(r.event, p + w.event, w.eventLength);
  r.eventKey = w.number[1];
  r.data1 = w.number[2];
  r.data2 = w.number[3];
  const char* const next = p + w.lineFeed + 1;
  if (kSpace[static_cast<unsigned char>(*next)]) {
    Sweep rest{p + w.lineFeed, end_};
    finishLine(rest, line_);
  } else {
    cur_ = next;
    recordLine_ = fieldLine_ = line_++;
  }
  ++tally_.wholeRecords;
  return w.keyboard ? EventKind::keyboard : EventKind::showSlide;
}

}  // namespace ob
