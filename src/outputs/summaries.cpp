// The two classic summary files, written by the passes themselves in every
// run and never joined by a study.
#include "outputs/registry.h"

namespace ob::outputs {

Output eventSummary() { return Output{.kind = "EVD", .extension = ".txt"}; }

Output fixationSummary() { return Output{.kind = "FXD", .extension = ".txt"}; }

}  // namespace ob::outputs
