/*
 * Turns a ParseError into the message shown for it: problem picks a sentence by the error's kind,
 * filled from that error's fields, and render wraps that sentence with the file kind, the file
 * name and the line, then ends it with the exit notice.
 */
#include "reader/parse_error.h"

namespace ob {
namespace {

// Each kind reads only some fields; nameTooLong, for one, turns valueLength, nameLength and
// nameMost into numbers with std::to_string.
std::string problem(const ParseError& e) {
  // Built before the switch, so kinds that never quote the found text still pay for it.
  const std::string quoted = "'" + e.found + "'";
  switch (e.kind) {
    case ParseErrorKind::mismatch:
      return "expected " + e.expected + ", found " + e.found;
    case ParseErrorKind::endsBefore:
      return "the record ends before its " + e.field;
    case ParseErrorKind::endsAfterEvent:
      return "the record ends after its event name " + quoted;
    case ParseErrorKind::textAfter:
      return "unexpected text " + quoted + " after the " + e.field;
    case ParseErrorKind::outOfRange:
      return "the " + e.field + " " + e.found + " lies outside the range " + e.expected;
    case ParseErrorKind::nulInToken:
      return "a NUL byte inside the " + e.field + " " + quoted;
    case ParseErrorKind::nulAsKey:
      return "a NUL byte as the key";
    case ParseErrorKind::keyTooLong:
      return "the key " + quoted + " is longer than one character";
    case ParseErrorKind::emptyFile:
      return "the file is empty; expected " + e.expected;
    case ParseErrorKind::endsInHeader:
      return "the file ends inside its header: expected " + e.expected + ", found " + e.found +
             (e.carriageReturnsOnly ? " (the lines end with carriage returns alone)" : "");
    case ParseErrorKind::nameMovesFile:
      return "the " + e.field + " " + quoted +
             " holds a path separator or a NUL byte; it would move the summary file out of the working directory";
    case ParseErrorKind::nameTooLong:
      return "the " + e.field + " " + quoted + " (" + std::to_string(e.valueLength) +
             " characters) makes the summary file name " + std::to_string(e.nameLength) +
             " characters long; a file name may have at most " + std::to_string(e.nameMost);
  }
  // Reached only for a kind value outside the cases above; it yields an empty sentence.
  return {};
}

}  // namespace

std::string render(const ParseError& e) {
  return "Error in " + e.fileKind + " '" + e.file + "' at line " + std::to_string(e.line) + ": " + problem(e) +
         ".\nExiting...\n";
}

}  // namespace ob
