// The headers of the exports and the names of the summary files built from
// them: both passes (and the study) read the names here, so that a header
// value that cannot become part of a file name is refused in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/failure.h"

namespace ob {

class ExportReader;

/// The subject's and the recording's names from an export's header.
struct HeaderNames {
  std::string subject;
  std::string recording;
  // The header is read by position; what labels its two lines carry, and
  // where they are, is kept so that a wrong line can be told about.
  std::string subjectLabel;
  std::string recordingLabel;
  std::int64_t subjectLine = 0;
  std::int64_t recordingLine = 0;
  /// The screen's size from a "Screen: 1280x1024" header line, if any.
  std::int64_t screenWidth = 0;
  std::int64_t screenHeight = 0;
};

/// Reads "1280x1024" (or "1280 x 1024", after an optional colon) into
/// `width` and `height`; false when the text is not such a size.
bool readScreenText(std::string_view text, std::int64_t& width, std::int64_t& height);

/// Whether `label` names `what` ("Subject" or "Recording"), with or
/// without a colon, in any case.
bool labelNames(std::string_view label, std::string_view what);

/// Passes 5 lines, reads the subject's and the recording's label/value, passes
/// `linesAfter` lines, and checks both names for use in a file name.
HeaderNames readHeaderNames(ExportReader& in, int linesAfter);

/// Refuses a header value holding a path separator or a NUL byte, naming `line`.
void checkNameValue(const ExportReader& in, std::string_view what, const std::string& value,
                    std::int64_t line);

/// The message for an export that ends inside its header of `headerLines` lines.
[[nodiscard]] Failure headerEnds(const ExportReader& in, int headerLines, std::string_view expected,
                            std::string_view found);

/// "EVD__<recording>__<subject>.txt".
std::string eventSummaryName(const HeaderNames& names);

/// "FXD__<recording>__<subject>.txt".
std::string fixationSummaryName(const HeaderNames& names);

}  // namespace ob
