/*
 * Reads the fixed header of an export and turns its subject and recording values into names for
 * the summary files. readHeaderNames passes five lines, reads two label/value lines, then passes
 * `linesAfter` more, keeping the text after the first line that begins with "Screen" for
 * readScreenText. Each name is refused if it holds a path separator or a NUL byte, or if it would
 * make a file name longer than the file system allows. Failures name the line the value was read
 * on, and headerEnds words the failure when the file ends inside the header.
 */
#include "reader/header_names.h"

#include <unistd.h>

#include "reader/export_reader.h"
#include "reader/sweep.h"

namespace ob {

using detail::visible;

void checkNameValue(const ExportReader& in, std::string_view what, const std::string& value,
                    std::int64_t line) {
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // stop before it.
  if (value.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos) return;
  throw in.failure(
      {.kind = ParseErrorKind::nameMovesFile, .line = line, .field = std::string(what), .found = visible(value)});
}

namespace {

// Both summary files are named "EVD__<recording>__<subject>.txt" or the
// like: a name longer than the file system takes is told here, where the
// line of the value is known, not as a failure to create the file.
void checkNameLength(const ExportReader& in, const HeaderNames& n, std::int64_t subjectLine,
                     std::int64_t recordingLine) {
  // The fixed parts of the name come to 11 bytes, so names of 100 and 150 bytes give 261; the
  // "FXD" name has the same length.
  const std::size_t length = std::string_view("EVD____.txt").size() + n.recording.size() + n.subject.size();
  const long limit = ::pathconf(".", _PC_NAME_MAX);
  // pathconf returns -1 when there is no limit or the query fails; 255 stands in then.
  const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit) : 255;
  if (length <= most) return;
  // The longer value is blamed, the subject on a tie.
  const bool subjectLonger = n.subject.size() >= n.recording.size();
  const std::string& value = subjectLonger ? n.subject : n.recording;
  std::string shown = visible(value.substr(0, 40));
  if (value.size() > 40) shown += "...";
  throw in.failure({.kind = ParseErrorKind::nameTooLong,
                    .line = subjectLonger ? subjectLine : recordingLine,
                    .field = subjectLonger ? "subject name" : "recording name",
                    .found = shown,
                    .valueLength = value.size(),
                    .nameLength = length,
                    .nameMost = most});
}

}  // namespace

HeaderNames readHeaderNames(ExportReader& in, int linesAfter) {
  // With linesAfter 3 the header is 5 + 2 + 3 = 10 lines.
  const int headerLines = 5 + 2 + linesAfter;
  HeaderNames n;
  std::string screen;
  if (!in.skipLinesNoting(5, "Screen", screen)) {
    // Lines count from 1, so line() - 1 is the number of line feeds passed before the end.
    throw headerEnds(in, headerLines, "5 lines before the subject name", std::to_string(in.line() - 1));
  }
  if (!in.readLabelValue(n.subjectLabel, n.subject)) throw headerEnds(in, headerLines, "the subject name", "the end of the file");
  const std::int64_t subjectLine = in.fieldLine();
  if (!in.readLabelValue(n.recordingLabel, n.recording)) {
    throw headerEnds(in, headerLines, "the recording name", "the end of the file");
  }
  const std::int64_t recordingLine = in.fieldLine();
  // Kept so that the message counts only the lines passed after the recording name.
  const std::int64_t from = in.line();
  if (!in.skipLinesNoting(linesAfter, "Screen", screen)) {
    throw headerEnds(in, headerLines, std::to_string(linesAfter) + " more header lines after the recording name",
                     std::to_string(in.line() - from));
  }
  // A missing or malformed "Screen" line leaves both sizes at zero rather than failing.
  if (!readScreenText(screen, n.screenWidth, n.screenHeight)) n.screenWidth = n.screenHeight = 0;
  n.subjectLine = subjectLine;
  n.recordingLine = recordingLine;
  checkNameValue(in, "subject name", n.subject, subjectLine);
  checkNameValue(in, "recording name", n.recording, recordingLine);
  checkNameLength(in, n, subjectLine, recordingLine);
  return n;
}

Failure headerEnds(const ExportReader& in, int headerLines, std::string_view expected, std::string_view found) {
  if (in.endedEmpty()) {
    return in.failure({.kind = ParseErrorKind::emptyFile,
                       .line = 1,
                       .expected = "a header of " + std::to_string(headerLines) + " lines"});
  }
  return in.failure({.kind = ParseErrorKind::endsInHeader,
                     .line = in.line(),
                     .expected = std::string(expected),
                     .found = std::string(found),
                     .carriageReturnsOnly = in.endedWithCarriageReturnsOnly()});
}

bool readScreenText(std::string_view text, std::int64_t& width, std::int64_t& height) {
  std::size_t i = 0;
  const auto spaces = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  const auto number = [&](std::int64_t& v) {
    const std::size_t from = i;
    v = 0;
    while (i < text.size() && i - from < 6 && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
    return i > from && v > 0 && (i == text.size() || text[i] < '0' || text[i] > '9');
  };
  if (i < text.size() && text[i] == ':') ++i;
  spaces();
  if (!number(width)) return false;
  spaces();
  if (i == text.size() || (text[i] != 'x' && text[i] != 'X')) return false;
  ++i;
  spaces();
  if (!number(height)) return false;
  spaces();
  // A trailing carriage return is accepted, so a line ending in CRLF still reads as a size.
  return i == text.size() || text[i] == '\r';
}

bool labelNames(std::string_view label, std::string_view what) {
  // Only one trailing colon is dropped, and only ASCII letters are folded to lower case.
  if (label.ends_with(':')) label.remove_suffix(1);
  if (label.size() != what.size()) return false;
  for (std::size_t i = 0; i < what.size(); ++i) {
    const char a = label[i] >= 'A' && label[i] <= 'Z' ? static_cast<char>(label[i] - 'A' + 'a') : label[i];
    const char b = what[i] >= 'A' && what[i] <= 'Z' ? static_cast<char>(what[i] - 'A' + 'a') : what[i];
    if (a != b) return false;
  }
  return true;
}

std::string eventSummaryName(const HeaderNames& names) {
  return "EVD__" + names.recording + "__" + names.subject + ".txt";
}

std::string fixationSummaryName(const HeaderNames& names) {
  return "FXD__" + names.recording + "__" + names.subject + ".txt";
}

}  // namespace ob
