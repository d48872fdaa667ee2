// A watchdog for a test's child process: SIGALRM ends the child when it is still
// running long after any honest run would have finished, so code that blocks for
// ever (an open that waits for a FIFO's writer, a lock nobody releases) fails its
// test instead of stalling the whole run. It checks no timing.
#ifndef IFHEDGE_TESTS_SUPPORT_HANG_GUARD_H_
#define IFHEDGE_TESTS_SUPPORT_HANG_GUARD_H_

#include <unistd.h>

inline constexpr unsigned kChildHangGuardSeconds = 120;

// Call in the child only: the alarm belongs to the whole process.
inline void ArmHangGuard() { static_cast<void>(::alarm(kChildHangGuardSeconds)); }

#endif  // IFHEDGE_TESTS_SUPPORT_HANG_GUARD_H_
