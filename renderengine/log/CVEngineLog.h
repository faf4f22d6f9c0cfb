// The rendering engine's own log, as the environment asks for it.
//
// CV_GLIMMER_LOG names the log file: lines are appended (the file is made
// readable by its owner only, since URLs and names of the user's images go
// into it), each with the local time and a level word, written out line by
// line. CV_GLIMMER_LOG_LEVEL sets the level (read as atoi reads it: a
// non-numeric text gives 0, emergencies only); 7, debug, when unset.
#pragma once

#include "foundation/com/CVInterfaces.h"

namespace Corvane {

constexpr const char* CV_ENGINE_LOG_VARIABLE = "CV_GLIMMER_LOG";
constexpr const char* CV_ENGINE_LOG_LEVEL_VARIABLE = "CV_GLIMMER_LOG_LEVEL";

// The log writer with one reference; null when CV_GLIMMER_LOG is unset or its
// file cannot be opened. Throws CVUtilException(8) when out of memory.
ICVLogWriter* openEngineLog();

}  // namespace Corvane
