#pragma once
// The process's millisecond clock: the wall-clock time taken once at start-up, carried forward
// by the monotonic clock, so it never jumps when the system time is changed while we run.
// Safe from any thread.

#include <cstdint>

namespace Clock {

// Milliseconds since 1970-01-01 00:00:00 UTC.
int64_t NowMs();

// For tests: NowMs returns what `source` returns until it is set back to null. Returns the
// previous source.
using Source = int64_t (*)();
Source SetTestSource(Source source);

}  // namespace Clock
