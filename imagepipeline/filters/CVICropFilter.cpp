/*
 * Allocates crop filters without throwing, giving null when memory runs out.
 */
#include "imagepipeline/filters/CVICropFilter.h"

#include <new>

namespace Corvane {

CVICropFilter* CVICropFilter::create() { return new (std::nothrow) CVICropFilter(); }

}  // namespace Corvane
