// A broken export as a value: what kind of fault, in which file and line,
// what the reader expected and what it found. It travels as the payload of
// an Error (errors/error.h); its console text is made in errors/render.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace ob {

/// The kinds of fault the reader reports.
enum class ParseErrorKind {
  mismatch,        ///< expected <expected>, found <found>
  endsBefore,      ///< the record ends before its <field>
  endsAfterEvent,  ///< the record ends after its event name '<found>'
  textAfter,       ///< unexpected text '<found>' after the <field>
  outOfRange,      ///< the <field> <found> lies outside the range <expected>
  nulInToken,      ///< a NUL byte inside the <field> '<found>'
  nulAsKey,        ///< a NUL byte as the key
  keyTooLong,      ///< the key '<found>' is longer than one character
  emptyFile,       ///< the file is empty; expected <expected>
  endsInHeader,    ///< the file ends inside its header: expected <expected>, found <found>
  nameMovesFile,   ///< the <field> '<found>' would move the summary file out of the working directory
  nameTooLong,     ///< the <field> '<found>' makes the summary file name too long
};

/// One fault of a broken file.
struct ParseError {
  ParseErrorKind kind = ParseErrorKind::mismatch;
  std::string fileKind{};  ///< names the file in messages, e.g. "EVD file"
  std::string file{};      ///< the file's name as given
  std::int64_t line = 0;
  std::string field{};     ///< the field or header value concerned
  std::string expected{};  ///< what the reader expected (or the range a number must lie in)
  std::string found{};     ///< what stood there, control bytes made visible
  bool carriageReturnsOnly = false;  ///< endsInHeader: the lines end with carriage returns alone
  std::uint64_t valueLength = 0;     ///< nameTooLong: the value's length
  std::uint64_t nameLength = 0;      ///< nameTooLong: the summary file name's length
  std::uint64_t nameMost = 0;        ///< nameTooLong: the longest name the file system takes
};

}  // namespace ob
