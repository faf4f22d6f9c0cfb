// The resources of zelFetch (dialog templates, icon, strings); the first
// call adds them to the layer's resources.
#pragma once

#include "platform/mfc/mfcres.h"

namespace Corvane {

const cvmfc::ResourceTable& zelFetchResources();

}  // namespace Corvane
