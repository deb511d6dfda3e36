/*
 * Owns two zero-filled counter vectors indexed 0 to keys, freeing them with the same bounds when
 * construction fails or on destruction.
 */
#include "trials/trial_model.h"

#include <utility>

#include "errors/failure.h"

namespace ob::trials {

KeyCounts::KeyCounts(std::int32_t keys)
    : high_(keys), presses_(talloc::iallocation1(0, high_)), late_(talloc::iallocation1(0, high_)) {
  if (!presses_ || !late_) {
    // The destructor never runs when the constructor throws, so whichever vector was obtained is
    // given back here.
    release();
    throw Failure(Error::of(ErrorCode::noMemoryForKeys));
  }
}

KeyCounts::~KeyCounts() { release(); }

void KeyCounts::release() {
  // Nulling each handle as it is freed makes a second release do nothing.
  if (presses_) talloc::freeiallocation1(std::exchange(presses_, {}), 0, high_);
  if (late_) talloc::freeiallocation1(std::exchange(late_, {}), 0, high_);
}

}  // namespace ob::trials
