// Whether a call may look for signals (Ctrl-C) while it works without the
// interpreter lock.
#pragma once

namespace viroved {

// True on the main interpreter's main thread, the one that runs signal
// handlers. Elsewhere a call is not watched, and never takes the lock back
// while it works: a daemon thread of an interpreter that is finalizing
// would end there. Needs the lock.
bool handles_signals() noexcept;

}  // namespace viroved
