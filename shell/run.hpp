#pragma once

namespace tovalin::shell {

// The desktop program: start-up, the window's event loop, exit. Returns the
// process's exit status.
int run(int argc, char** argv);

}  // namespace tovalin::shell
