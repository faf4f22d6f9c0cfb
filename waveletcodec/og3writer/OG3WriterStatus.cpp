/*
 * Maps a status number to a fixed English text through one stateless switch, covering the writer's
 * own codes along with some codec and general ones.
 */
#include "waveletcodec/og3writer/OG3WriterStatus.h"

namespace Corvane {

// The result points to a string literal, so the caller must not free or change it, and must test
// it for null before printing.
const char* og3WriterStatusText(CV_STATUS status) {
  switch (status) {
    case CV_OG3W_UNSUPPORTED_DATATYPE: return "unsupported datatype";
    case CV_OG3W_IMAGE_TOO_SMALL: return "image too small: both sides must be at least 3 pixels";
    case CV_OG3W_INVALID_LEVELS: return "invalid number of levels parameter";
    // Also the answer for a positive target too small to hold any plane data, which the rate
    // optimiser refuses with 50704.
    case CV_OG3W_INVALID_TARGET_SIZE: return "invalid target filesize parameter";
    case CV_OG3W_INVALID_DYNAMIC_RANGE: return "invalid dynamic range parameter";
    case CV_OG3W_INVALID_BLOCK_SIZE: return "invalid block size parameter";
    case CV_OG3W_INVALID_MSE: return "invalid MSE parameter";
    case CV_OG3W_INVALID_OPTIMIZER: return "invalid optimizer type parameter";
    case CV_OG3W_INVALID_FREQ_BALANCE: return "invalid frequency balance parameter";
    case CV_OG3W_INVALID_WEIGHT: return "invalid weight parameter";
    case CV_OG3W_INVALID_KWEIGHT: return "invalid k-weight parameter";
    case CV_OG3W_INVALID_SHARPNESS: return "invalid sharpness parameter";
    case CV_OG3W_INVALID_TEMP_STREAM: return "invalid temp stream parameter";
    case CV_OG3W_INVALID_STRIP_HEIGHT: return "invalid stripheight parameter";
    case CV_OG3W_INVALID_PASSWORD: return "invalid password/locking parameter";
    // Getting a text here does not mean the write failed.
    case CV_OG3W_ROTATION_DROPPED:
      return "the georeferencing record holds no rotation: the rotation terms are kept in the metadata block only";
    case CV_OG3W_UNSUPPORTED_COLORSPACE: return "unsupported colorspace";
    case CV_OG3W_BAD_AOI_SCENE: return "bad aoi scene";
    case CV_OG3W_BAD_AOI_MASK: return "bad aoi mask";
    case CV_OG3W_NOT_STRIPWISE: return "image cannot be written stripwise - use write()";
    case CV_OG3_WRITE: return "og3 write error";
    case CV_OG3_BAD_ARGUMENT: return "og3 bad argument";
    case CV_OG3_BAD_CONTEXT: return "og3 bad context";
    case CV_OG3_SECURITY: return "og3 security error";
    case CV_OG3_INTERNAL: return "og3 NOTREACHED";
    // Two distinct codes share this text, so only the number tells them apart.
    case CV_OG3_OUT_OF_MEMORY: case CV_OUT_OF_MEMORY: return "out of memory";
    // The switch runs on a plain integer type, so a new code added without a case still compiles
    // and ends up here, as 50717 would now.
    default: return nullptr;
  }
}

}  // namespace Corvane
