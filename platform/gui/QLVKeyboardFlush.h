// Dropping typed-ahead keys: what the user typed while a check was about to
// run must not reach the windows that follow it.
#pragma once

#include <cstdint>

namespace qlv {

// Delivers the events already queued for this thread with every key press
// and release dropped on the way, and answers how many were dropped. Other
// queued events (paints, timers, mouse) run as usual.
int32_t FlushKeyboardMessages();

}  // namespace qlv
