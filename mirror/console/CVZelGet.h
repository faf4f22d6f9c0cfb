// The console mirror tool (zelGet): mirrors a Tessel Server, one catalog or
// one folder of a catalog from the command line, logging to standard
// output. Message boxes of the catalog client go to standard error (the
// dialog layer's terminal back-end) and never wait without a terminal.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "mirror/console/CVCmdLine.h"

namespace Corvane {

// The program's exit code for a mirror status: 0 for success, the status
// itself when it fits, else its low byte, and 1 when that byte is 0, so
// that no failure ever reads as success.
int zelGetExitCode(CV_STATUS status);

// The whole program; exitFunction (null: the C library's exit) ends it on a
// command-line error or a built-in option.
int zelGetMain(int argc, char** argv, CVCmdLine::ExitFunction exitFunction = nullptr);

}  // namespace Corvane
