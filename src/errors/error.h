// Why a run ends early, as a value: a code and what it concerns (a path, a
// line, the argument given, the system's errno). The console text is made
// from it in one place (errors/render.h); hints and the study's recordings
// table look at the value itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors/parse_error.h"

namespace ob {

/// What ended the run; the payload each code fills is listed beside it.
/// New codes go before the last, which tests walk up to.
enum class ErrorCode {
  openFile,          ///< path, errnum: a file could not be opened (or created)
  readFile,          ///< path, errnum: reading a file failed
  writeFile,         ///< path, errnum: writing or naming a file failed
  writeFolderNames,  ///< errnum: a folder's entries could not be put on the disk
  changedWhileRead,  ///< fileKind, path: the input changed while it was read
  pipeReadTwice,     ///< path: the EVD file is a pipe, but it is read twice
  zeroStimuli,       ///< path: the EVD file shows no stimulus
  parse,             ///< parse: a broken export
  imageNameTooLong,  ///< path, line, size, most: an image name too long for the tables
  viewTimeRange,     ///< argument: viewTime does not fit 32 bits
  keysTooLong,       ///< the keys argument is too long to count
  noMemoryForKeys,   ///< the key counters could not be allocated
  noMemory,          ///< memory ran out
  summaryIsInput,    ///< path, fileKind, argument: a summary file would replace the input named by argument
  inputContent,      ///< fileKind, path, line, size (the column, 0 when none), argument (what is wrong):
                     ///< a file given to an option holds what it cannot take
  folderNotSynced,   ///< path: a folder could not be flushed to the disk
  folderNotMade,     ///< path, errnum: a folder could not be made
  fileNotMoved,      ///< path, argument (the folder), errnum: a file could not be moved into a folder (the last)
};

/// One error: its code and payload (fields a code does not use stay empty).
struct Error {
  ErrorCode code = ErrorCode::noMemory;
  std::string path{};      ///< the file or folder concerned, as given
  std::string fileKind{};  ///< how messages name the file ("EVD file")
  std::string argument{};  ///< the argument given, or the second name concerned
  int errnum = 0;          ///< the system's reason (an errno value), 0 when none
  std::int64_t line = 0;   ///< the line concerned
  std::uint64_t size = 0;  ///< the size found
  std::uint64_t most = 0;  ///< the largest size allowed
  std::optional<ParseError> parse{};  ///< the fault of a broken export

  /// A file that could not be opened, with errno of the open.
  static Error openFile(std::string_view path, int errnum) {
    return Error{.code = ErrorCode::openFile, .path = std::string(path), .errnum = errnum};
  }
  /// A failed read of `path`.
  static Error readFile(std::string_view path, int errnum) {
    return Error{.code = ErrorCode::readFile, .path = std::string(path), .errnum = errnum};
  }
  /// A failed write (or naming) of `path`.
  static Error writeFile(std::string_view path, int errnum) {
    return Error{.code = ErrorCode::writeFile, .path = std::string(path), .errnum = errnum};
  }
  /// A fault of a broken export; its file and line stay in the payload.
  static Error fromParse(ParseError e) {
    return Error{.code = ErrorCode::parse, .path = e.file, .fileKind = e.fileKind, .line = e.line,
                 .parse = std::move(e)};
  }
  /// A fault in a file an option reads (`column` 0 when the fault is the whole line).
  static Error inputContent(std::string_view kind, std::string_view path, std::int64_t line, std::uint64_t column,
                            std::string_view what) {
    return Error{.code = ErrorCode::inputContent, .path = std::string(path), .fileKind = std::string(kind),
                 .argument = std::string(what), .line = line, .size = column};
  }
  /// An error with no payload beyond its code.
  static Error of(ErrorCode code) { return Error{.code = code}; }
};

}  // namespace ob
