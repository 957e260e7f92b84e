#pragma once

// How long a test waits for something that must happen: an answer, a
// signal, a process's start or end, a line of output. The wait ends as soon
// as it happens, so the limit only bounds a test that has already gone wrong.
// It is generous on purpose: a sanitized build on a machine at load 50 runs
// many times slower than a quiet one, and a red run for a slow machine lands
// nothing. (ctest's own limit per test still ends a test that hangs.)
//
// A wait for something that must NOT happen is another matter: it waits as
// long as it takes the thing to happen if it were going to, and keeps its own
// short limit.

namespace zarv::test {

inline constexpr int kEventWaitMs = 60000;

// A wait that takes in the start of the application's own program (its
// libraries, the toolkit, the stores, the first window and the desktop
// services), in a test that runs it: a sanitized build at load 50 can take
// longer than the limit above for that alone. The waits after the start
// keep the limit above.
inline constexpr int kProgramStartWaitMs = 4 * kEventWaitMs;

} // namespace zarv::test
