// The compiled half of the Python package: runs a recording or a study
// through the in-process interface with the interpreter's lock released, and
// hands each column back as NumPy arrays that own the C++ vectors (no copy).
// The package's Python half (obparser/__init__.py) makes the data frames.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "embed/embed.h"
#include "run/options.h"

namespace py = pybind11;
using namespace ob::embed;

namespace {

// An array over `v`'s storage, which the array then owns.
template <class T>
py::array own(std::vector<T>&& v) {
  // Moves the vector into a heap copy of the vector object (its elements are not copied) that the
  // capsule deletes. The array takes the capsule as its base, so the data pointer stays valid for
  // as long as any NumPy array refers to it.
  auto* held = new std::vector<T>(std::move(v));
  py::capsule free(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(held->size()), held->data(), free);
}

py::dict columnDict(Column&& c) {
  py::dict d;
  // The type name is looked up by the enum's integer value, so this list must stay in the order of
  // ColumnType's values, which the switch below also follows.
  static const char* const kTypes[] = {"string", "integer", "number", "boolean"};
  d["name"] = c.name;
  d["type"] = kTypes[static_cast<int>(c.type)];
  d["nullable"] = c.nullable;
  d["categorical"] = c.categorical;
  switch (c.type) {
    case ColumnType::string:
      // A string column travels as integer codes plus its `levels`. The levels are cast into a
      // Python list, while the codes are moved into an array like the other value vectors.
      d["values"] = own(std::move(c.codes));
      d["levels"] = py::cast(c.levels);
      break;
    case ColumnType::integer:
      d["values"] = own(std::move(c.integers));
      break;
    case ColumnType::number:
      d["values"] = own(std::move(c.numbers));
      break;
    case ColumnType::boolean:
      d["values"] = own(std::move(c.booleans));
      break;
  }
  // An empty `missing` vector is handed over as None rather than as a zero-length array.
  d["missing"] = c.missing.empty() ? py::object(py::none()) : py::object(own(std::move(c.missing)));
  return d;
}

// Each table as (name, rows, [column dicts]).
py::list tablesList(std::vector<Table>&& tables) {
  py::list out;
  // Each column is moved out as it is converted, so the caller's `tables` is left holding emptied
  // columns; the function therefore takes an rvalue.
  for (Table& t : tables) {
    py::list columns;
    for (Column& c : t.columns) columns.append(columnDict(std::move(c)));
    out.append(py::make_tuple(t.name, t.rows, columns));
  }
  return out;
}

// The options a command line would give before its four arguments; a word
// it refuses raises ValueError with the command line's message.
ob::Options optionsOf(const std::vector<std::string>& words) {
  // Builds a full command line: a program name, then the option words, then four placeholder
  // arguments so that the parser accepts the line. Only the options it yields are used. For the
  // words {"-a"} the parser sees "OBparser -a evd fxd keys 1".
  std::vector<const char*> argv{"OBparser"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  for (const char* arg : {"evd", "fxd", "keys", "1"}) argv.push_back(arg);
  ob::CommandLine line = ob::parseCommandLine(static_cast<int>(argv.size()), argv.data());
  if (line.kind == ob::CommandLine::Kind::error) {
    // The message is formatted for a console. Trailing newlines are stripped so the Python
    // exception text ends cleanly: "bad word\n\n" becomes "bad word".
    std::string m = line.message;
    while (!m.empty() && m.back() == '\n') m.pop_back();
    throw py::value_error(m);
  }
  // A help request yields no options to run with, so it is refused like an error.
  if (line.kind == ob::CommandLine::Kind::help) throw py::value_error("--help is not an option of a run");
  return std::move(line.options);
}

py::dict statisticsDict(const Statistics& s) {
  py::dict d;
  d["images"] = s.images;
  d["responses"] = s.responses;
  d["average_observation"] = s.averageObservation;
  py::dict keys;
  for (const KeyStatistics& k : s.keys) {
    py::dict one;
    one["presses"] = k.presses;
    one["late"] = k.late;
    // Each key becomes a one-character string in the dict. If `s.keys` holds a key twice, the
    // later entry replaces the earlier one.
    keys[py::str(std::string(1, k.key))] = one;
  }
  d["keys"] = keys;
  d["fixations"] = s.fixations;
  return d;
}

py::dict readRecordingPy(const std::string& evd, const std::string& fxd, const std::string& keys,
                         const std::string& viewTime, const std::vector<std::string>& words,
                         const std::optional<std::string>& folder) {
  // optionsOf runs while the interpreter lock is still held, so a refused option raises ValueError
  // before any work starts.
  Request q{.evd = evd, .fxd = fxd, .keys = keys, .viewTime = viewTime, .options = optionsOf(words),
            .summariesFolder = folder};
  RecordingResult r;
  {
    // The lock is released only around the C++ run. Building the result dict below creates Python
    // objects and needs the lock again, which the scope's end restores, also when readRecording
    // throws.
    py::gil_scoped_release unlocked;
    r = readRecording(q);
  }
  py::dict d;
  d["recording"] = r.recording;
  d["subject"] = r.subject;
  d["statistics"] = statisticsDict(r.statistics);
  d["warnings"] = py::cast(r.warnings);
  d["console"] = r.console;
  d["tables"] = tablesList(std::move(r.tables));
  return d;
}

py::dict readStudyPy(const std::string& study, const std::string& keys, const std::string& viewTime,
                     const std::vector<std::string>& words, int jobs) {
  StudyRequest q{.study = study, .keys = keys, .viewTime = viewTime, .options = optionsOf(words), .jobs = jobs};
  StudyResult r;
  {
    py::gil_scoped_release unlocked;
    // Same pattern as readRecordingPy: the study runs with the lock released, and conversion
    // happens after it is retaken.
    r = readStudy(q);
  }
  py::dict d;
  d["warnings"] = py::cast(r.warnings);
  d["tables"] = tablesList(std::move(r.tables));
  return d;
}

}  // namespace

PYBIND11_MODULE(_obparser, m) {
  m.doc() = "The compiled half of obparser: use the functions of the obparser package.";
  // RunFailure is a subclass of ValueError, so Python code that catches ValueError also catches a
  // failed run.
  static py::exception<RunError> failure(m, "RunFailure", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // Exceptions of any other type leave this translator uncaught and go on to pybind11's other
      // translators.
      if (p) std::rethrow_exception(p);
    } catch (const RunError& e) {
      // The exception's args are (message, path, line, warnings), which carry where the run
      // stopped and the warnings collected before it.
      py::tuple args = py::make_tuple(std::string(e.what()), e.path(), e.line(), py::cast(e.warnings()));
      PyErr_SetObject(failure.ptr(), args.ptr());
    } catch (const std::invalid_argument& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });
  // The keyword names here are the ones Python callers must use, in this positional order.
  m.def("read_recording", &readRecordingPy, py::arg("evd"), py::arg("fxd"), py::arg("keys"), py::arg("view_time"),
        py::arg("options"), py::arg("folder"),
        "Runs one recording; returns its tables as columns, its statistics and warnings.");
  m.def("read_study", &readStudyPy, py::arg("study"), py::arg("keys"), py::arg("view_time"), py::arg("options"),
        py::arg("jobs"), "Runs a study's recordings in parallel; returns the pooled tables as columns.");
  m.attr("version") = version();
}
