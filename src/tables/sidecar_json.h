// The parts every table's JSON sidecar shares, for the sidecars of the
// tables other outputs write: a column's entry, and the program and the
// parameters that made the table.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "tables/tables.h"

namespace ob::tables::detail {

using Json = nlohmann::ordered_json;

/// A column's entry: its description, units (none when null) and type
/// ("string", "integer", "number" or "boolean").
Json sidecarColumn(const char* type, const char* description, const char* units = nullptr);

/// The parameters a recording's tables were made with: keys, viewTime, the
/// options on the trials, the exports' names, sizes and digests, and the
/// areas' file with its digest when there is one.
Json sidecarParameters(const Provenance& p);

/// The sidecar's text: `j`, then GeneratedBy and `params` as Parameters.
std::string sidecarText(Json j, Json params);

}  // namespace ob::tables::detail
