// What a test process makes its own before it starts: its network, its X display.
#pragma once

#include <string>
#include <sys/types.h>

namespace testenv {

// Does what CTest asks for in V5_TEST_OWN (a comma-separated list, set by v5_add_test):
// - "network" (FIXED_PORTS): moves this process into a new network namespace with its
//   loopback up, so that the fixed ports (the built-in site port, the packaged launcher's
//   update port) are free whatever else runs on the machine;
// - "display" (OWN_DISPLAY): starts an Xvfb of its own and points DISPLAY at it, so that
//   the keyboard focus and the windows on screen are this test's alone. The Xvfb ends with
//   the process.
// The programs the test starts inherit both. Call it first in main(): only the calling
// thread changes namespace, so no other thread may run yet. Ends the process with a
// message when either cannot be made.
void isolate_as_asked();

// An X server of the caller's own: Xvfb with one screen of `width` x `height` (at `dpi`
// when above 0), on a display number it picks itself among those whose lock and socket
// files are free, so that it never takes over a display in use, also from inside a network
// namespace. It ends with the process that started it. `pid` is -1 when none came up, and
// `why` says why.
struct OwnXvfb {
    pid_t pid = -1;
    std::string display; // ":N"
    std::string why;
};
OwnXvfb start_xvfb(int width, int height, int dpi);
void stop_xvfb(OwnXvfb &xvfb);

} // namespace testenv
