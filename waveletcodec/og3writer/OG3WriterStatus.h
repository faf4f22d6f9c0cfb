// Statuses of the generation-3 writer (the wavelet writers' range 50700 to
// 50799) and their texts. The encoder tool below the writer answers with the
// codec's statuses (2000-2999); the writer turns a refused parameter into
// the code of that parameter, so a caller can tell which setting was wrong.
#pragma once

#include "foundation/support/CVStatus.h"

namespace Corvane {

enum : CV_STATUS {
  CV_OG3W_UNSUPPORTED_DATATYPE = 50701,   // "unsupported datatype"
  CV_OG3W_IMAGE_TOO_SMALL = 50702,        // "image too small: both sides must be at least 3 pixels"
  CV_OG3W_INVALID_LEVELS = 50703,         // "invalid number of levels parameter"
  CV_OG3W_INVALID_TARGET_SIZE = 50704,    // "invalid target filesize parameter"
  CV_OG3W_INVALID_DYNAMIC_RANGE = 50705,  // "invalid dynamic range parameter"
  CV_OG3W_INVALID_BLOCK_SIZE = 50706,     // "invalid block size parameter"
  CV_OG3W_INVALID_MSE = 50707,            // "invalid MSE parameter"
  CV_OG3W_INVALID_OPTIMIZER = 50708,      // "invalid optimizer type parameter"
  CV_OG3W_INVALID_FREQ_BALANCE = 50709,   // "invalid frequency balance parameter"
  CV_OG3W_INVALID_WEIGHT = 50710,         // "invalid weight parameter"
  CV_OG3W_INVALID_KWEIGHT = 50711,        // "invalid k-weight parameter"
  CV_OG3W_INVALID_SHARPNESS = 50712,      // "invalid sharpness parameter"
  CV_OG3W_INVALID_TEMP_STREAM = 50713,    // "invalid temp stream parameter"
  CV_OG3W_INVALID_STRIP_HEIGHT = 50714,   // "invalid stripheight parameter"
  CV_OG3W_INVALID_PASSWORD = 50715,       // "invalid password/locking parameter"
  CV_OG3W_ROTATION_DROPPED = 50716,       // a warning, never a failure (see OG3ImageWriter::warning)
  CV_OG3W_UNSUPPORTED_COLORSPACE = 50721, // "unsupported colorspace"
  CV_OG3W_BAD_AOI_SCENE = 50726,          // "bad aoi scene"
  CV_OG3W_BAD_AOI_MASK = 50728,           // "bad aoi mask"
  CV_OG3W_NOT_STRIPWISE = 50729,          // "image cannot be written stripwise - use write()"
};

// The text of a writer or codec status; null for a code without one.
const char* og3WriterStatusText(CV_STATUS status);

}  // namespace Corvane
