// Dropping typed-ahead keys: what the user typed while a check was about to
// run must not reach the windows that follow it.
#pragma once

#include <cstdint>

namespace qlv {

// Delivers the events already queued for this thread with every key press
// and release dropped on the way, and answers how many were dropped. Mouse,
// wheel and touch input waiting for a window is put back in the queue, to
// arrive after the call as it would have: a click queued behind the keys
// must not run inside the caller. Other events (paints, timers) run.
int32_t FlushKeyboardMessages();

}  // namespace qlv
