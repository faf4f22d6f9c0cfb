// Status codes of the JPEG 2000 component (50900 to 50999). Stored in logs
// and compared by callers, so the numbers never change.
#pragma once

#include "foundation/support/CVStatus.h"

namespace Corvane {

enum : CV_STATUS {
  // Writing: the image's colour space and data type cannot be coded (the
  // reader's numbers for too many components and too many bits).
  CV_J2K_BAD_COLOR_SPACE = 50902,
  CV_J2K_BAD_DATA_TYPE = 50903,
  CV_J2K_TOO_MANY_COMPONENTS = 50902,
  CV_J2K_TOO_MANY_BITS = 50903,     // a component of more than 16 bits
  CV_J2K_UNEXPECTED = 50904,        // an unexpected exception
  CV_J2K_KIT_ERROR = 50905,         // the kit failed; its text is the reader's last message
  CV_J2K_SCENE_OUTSIDE = 50906,     // nothing of the scene lies on the codestream at its level
  CV_J2K_UUID_READ = 50910,         // a uuid box could not be read
  CV_J2K_UUID_NOT_FOUND = 50911,    // no uuid box with the id
  CV_J2K_BAD_PROGRESSION = 50920,   // a progression order the reader does not know
  CV_J2K_BAD_CODE_BLOCK = 50921,    // a code-block size that cannot be coded
  CV_J2K_MERGE_MISMATCH = 50923,    // stages that cannot be merged into one codestream
  CV_J2K_BAD_COMPONENT = 50925,     // a component index outside the codestream
  CV_J2K_COMPONENTS_DIFFER = 50926, // components of different sizes, depths or signs
  CV_J2K_UNSUPPORTED_CODING = 50930,  // a coding choice the codec cannot make
  CV_J2K_WRITE_OPEN = 50940,        // writing failed while the targets were opened
  CV_J2K_WRITE_CONTENTS = 50941,    // writing failed while the contents were written
  CV_J2K_WRITE_FINISH = 50942,      // writing failed while the targets were closed
  CV_J2K_NO_STAGES = 50943,         // a write with no stage added
  CV_J2K_FILE_MISSING = 50950,      // the input file does not exist
  CV_J2K_OPEN_FAILED = 50951,       // the input cannot be opened or its start read
  CV_J2K_NOT_JPEG2000 = 50952,      // not a JPEG 2000 input, or its boxes are malformed
  CV_J2K_SECOND_READ = 50953,       // a second read of a codestream opened for one
  CV_J2K_BAD_CODESTREAM_INDEX = 50954,
  CV_J2K_WORLD_BOX_SIZE = 50982,    // a world-file box did not serialise to its size
  CV_J2K_BAD_WORLD_BOX = 50983,     // a world-file box that does not parse
};

}  // namespace Corvane
