/*
 * Builds the console text for every ErrorCode. render switches on the code. Parse errors go
 * through renderParse, which puts the file kind, name and line before problem()'s description. The
 * three folder-work codes go to renderFolderWork, which gives one line with no Exiting. Most other
 * messages end with kExiting, while openFile and zeroStimuli spell out their own ending after
 * "!!!". renderLine takes render's text and flattens it to one line for a table cell.
 */
#include "errors/render.h"

#include <system_error>

namespace ob {
namespace {

// Appended to most messages: it closes the sentence with a period and adds the Exiting line.
constexpr const char* kExiting = ".\nExiting...\n";

// The system's text for an errno value (strerror's, made thread-safe).
std::string reason(int errnum) { return std::generic_category().message(errnum); }

// The text is wrapped without escaping, so a quote inside stays as it is: a'b becomes 'a'b'.
std::string quoted(const std::string& s) {
  std::string q(1, '\'');
  q += s;
  q += '\'';
  return q;
}

// What is wrong in a broken export, after "at line <line>: ".
std::string problem(const ParseError& e) {
  // Built once up front, although mismatch, outOfRange and endsInHeader print e.found bare and
  // several kinds do not use it at all.
  const std::string found = quoted(e.found);
  switch (e.kind) {
    case ParseErrorKind::mismatch:
      return "expected " + e.expected + ", found " + e.found;
    case ParseErrorKind::endsBefore:
      return "the record ends before its " + e.field;
    case ParseErrorKind::endsAfterEvent:
      return "the record ends after its event name " + found;
    case ParseErrorKind::textAfter:
      return "unexpected text " + found + " after the " + e.field;
    case ParseErrorKind::outOfRange:
      return "the " + e.field + " " + e.found + " lies outside the range " + e.expected;
    case ParseErrorKind::nulInToken:
      return "a NUL byte inside the " + e.field + " " + found;
    case ParseErrorKind::nulAsKey:
      return "a NUL byte as the key";
    case ParseErrorKind::keyTooLong:
      return "the key " + found + " is longer than one character";
    case ParseErrorKind::emptyFile:
      return "the file is empty; expected " + e.expected;
    case ParseErrorKind::endsInHeader:
      // The note on carriage returns is added only when the reader flagged lines ending in
      // carriage returns alone.
      return "the file ends inside its header: expected " + e.expected + ", found " + e.found +
             (e.carriageReturnsOnly ? " (the lines end with carriage returns alone)" : "");
    case ParseErrorKind::nameMovesFile:
      return "the " + e.field + " " + found +
             " holds a path separator or a NUL byte; it would move the summary file out of the working directory";
    case ParseErrorKind::nameTooLong:
      return "the " + e.field + " " + found + " (" + std::to_string(e.valueLength) +
             " characters) makes the summary file name " + std::to_string(e.nameLength) +
             " characters long; a file name may have at most " + std::to_string(e.nameMost);
  }
  // Reached only for a kind outside the enumerators, which gives an empty description.
  return {};
}

std::string renderParse(const ParseError& e) {
  return "Error in " + e.fileKind + " " + quoted(e.file) + " at line " + std::to_string(e.line) + ": " + problem(e) +
         kExiting;
}

// The errors of the study's own folder work: one line, no "Exiting".
std::string renderFolderWork(const Error& e) {
  switch (e.code) {
    case ErrorCode::folderNotSynced:
      return "cannot flush the folder " + quoted(e.path) + " to the disk\n";
    case ErrorCode::folderNotMade:
      return "cannot make the folder " + quoted(e.path) + ": " + reason(e.errnum) + "\n";
    case ErrorCode::fileNotMoved:
      return "cannot move " + quoted(e.path) + " into " + quoted(e.argument) + ": " + reason(e.errnum) + "\n";
    // Any other code gives an empty string; render sends only the three folder codes here.
    default:
      return {};
  }
}

}  // namespace

std::string render(const Error& e) {
  switch (e.code) {
    case ErrorCode::openFile:
      // errnum is carried but not shown; this message names only the path.
      return "Error opening file " + quoted(e.path) + "!!!\nExiting...\n";
    case ErrorCode::readFile:
      return "Error reading file " + quoted(e.path) + ": " + reason(e.errnum) + kExiting;
    case ErrorCode::writeFile:
      return "Error writing file " + quoted(e.path) + ": " + reason(e.errnum) + kExiting;
    case ErrorCode::writeFolderNames:
      return "Error writing a folder's names to the disk: " + reason(e.errnum) + kExiting;
    case ErrorCode::changedWhileRead:
      return "Error in " + e.fileKind + " " + quoted(e.path) +
             ": the file changed while it was read (its size, modification time or change time is not what it "
             "was when the run began); nothing was saved from that reading" +
             kExiting;
    case ErrorCode::pipeReadTwice:
      return "Error in EVD file " + quoted(e.path) + ": it is a pipe, but the EVD file is read twice; give it as a file" +
             kExiting;
    case ErrorCode::zeroStimuli:
      return "Error in EVD file " + quoted(e.path) + ". Zero stimuli found. !!!\nExiting...\n";
    case ErrorCode::parse:
      // A parse code without its ParseError payload renders as an empty string.
      return e.parse ? renderParse(*e.parse) : std::string();
    case ErrorCode::imageNameTooLong:
      return "Error in EVD file " + quoted(e.path) + " at line " + std::to_string(e.line) + ": the image name is " +
             std::to_string(e.size) + " bytes long; --tables and --report take image names of at most " +
             std::to_string(e.most) + " bytes" + kExiting;
    case ErrorCode::viewTimeRange:
      // The range in the text is fixed to the bounds of a 32-bit signed integer, not taken from
      // the payload.
      return "Error in argument viewTime " + quoted(e.argument) +
             ": the value lies outside the range -2147483648 to 2147483647" + kExiting;
    case ErrorCode::keysTooLong:
      return std::string("Error: the keys argument is too long") + kExiting;
    case ErrorCode::noMemoryForKeys:
      return std::string("Error: not enough memory for the key counters") + kExiting;
    case ErrorCode::noMemory:
      return std::string("Error: not enough memory") + kExiting;
    case ErrorCode::summaryIsInput:
      return "Error: the summary file " + quoted(e.path) + " is the " + e.fileKind + " " + quoted(e.argument) +
             " itself (the same file); writing it would destroy the export. Rename the export or run in another "
             "folder" +
             kExiting;
    case ErrorCode::inputContent:
      return "Error in " + e.fileKind + " " + quoted(e.path) +
             (e.line > 0 ? " at line " + std::to_string(e.line) : std::string()) +
             (e.size > 0 ? ", column " + std::to_string(e.size) : std::string()) + ": " + e.argument + kExiting;
    case ErrorCode::folderNotSynced:
    case ErrorCode::folderNotMade:
    case ErrorCode::fileNotMoved:
      return renderFolderWork(e);
  }
  // Reached only for a code value outside the enumerators.
  return {};
}

// Trailing line ends are popped before the others are replaced, so no space is left at the end:
// "…x.\nExiting...\n" becomes "…x. Exiting...".
std::string renderLine(const Error& e) {
  std::string s = render(e);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  for (char& c : s) {
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace ob
