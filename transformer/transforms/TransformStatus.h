// Statuses of the transform library. They travel inside CVUtilException
// (the library returns no status of its own) and have no message texts; the
// transformer component turns them into HRESULTs at its edge.
#pragma once

#include "foundation/support/CVStatus.h"

namespace Corvane {

enum : CV_STATUS {
  CV_XFORM_COLOR_SPACE_PAIR = 15001,    // a colour transformer set up for another pair of spaces
  CV_XFORM_SAMPLE_SIZE = 15002,         // a description's sample size differs from the transformer's type
  CV_XFORM_EMPTY_RANGE = 15003,         // a value range whose maximum lies below its minimum
  CV_XFORM_COLOR_SPACE_COPY = 15004,    // a copier between spaces it cannot copy between
  CV_XFORM_NO_BUFFER = 15005,           // transform without an input or an output buffer
  CV_XFORM_COLOR_TABLE = 15006,         // a colour table that cannot be used with its raster
  CV_XFORM_ORIENTATION = 15008,         // a transposer made for an orientation code it does not know
};

}  // namespace Corvane
