// What the browse command keeps for the life of the process: one Oracle
// login, re-initialised by every click and left logged on after it. The
// error boxes read Oracle's last message from it and the .aux writer reads
// the GeoRaster objects through it.
//
// Contract: used from the host's user-interface thread only (the command
// runs nowhere else); it is made on first use and logs off when the
// process or the module ends.
#pragma once

#include "georaster/db/CVOCIConnection.h"

namespace Corvane {

CVOCIConnection& browseConnection();

}  // namespace Corvane
