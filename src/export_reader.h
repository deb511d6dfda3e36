// The reader lives in src/reader/; this name is kept for the units that
// include it.
#pragma once

#include "reader/export_reader.h"
#include "reader/header_names.h"
