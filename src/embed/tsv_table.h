// A table the command line writes as a file (tab-separated, "n/a" for a
// missing value, a field holding '"' quoted), read back into columns; each
// column's type from the file's sidecar where it gives one, else from its values.
#pragma once

#include <string>
#include <string_view>

#include "embed/embed.h"

namespace ob::embed::detail {

/// The table `name` from its file's text and its sidecar's text (empty when
/// none). Columns named in `categorical` are marked so; a column named there
/// is text whatever its values look like.
Table readTsvTable(std::string name, std::string_view text, std::string_view sidecar,
                   std::initializer_list<std::string_view> categorical);

}  // namespace ob::embed::detail
