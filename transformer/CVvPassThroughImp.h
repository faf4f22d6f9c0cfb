// What a row of the class table creates until its class is built: a content
// filter that forwards every call to its contained content (the content
// base's behaviour), so that the class id is registered and creatable and a
// chain through it decodes unchanged. Each such row's creator has a source
// file of its own (CVvPassThrough<Class>.cpp), which the class's own source
// replaces.
#pragma once

#include "foundation/com/CVvContentBase.h"

namespace Corvane {

class CVvPassThroughImp : public CVvContentBase {};

}  // namespace Corvane
