// Status codes of the libraries, the exception that carries one, and the rule
// that turns a status into an HRESULT at a component edge.
#pragma once

#include <cstdint>

#include "platform/win32/wintypes.h"

namespace Corvane {

typedef uint32_t CV_STATUS;

// Codes shared across the libraries. Each library owns a range; the numbers
// are stored in logs and compared by callers, so they never change.
enum : CV_STATUS {
  CV_OK = 0,
  CV_FAILURE = 1,
  CV_OUT_OF_MEMORY = 8,

  // generation-3 wavelet codec
  CV_OG3_READ = 2001,
  CV_OG3_WRITE = 2002,
  CV_OG3_OPEN = 2003,
  CV_OG3_IO = 2004,
  CV_OG3_FORMAT = 2005,
  CV_OG3_BAD_VERSION = 2006,
  CV_OG3_INTERRUPT = 2007,
  CV_OG3_BAD_ARGUMENT = 2009,
  CV_OG3_BAD_CONTEXT = 2010,
  CV_OG3_SECURITY = 2011,
  CV_OG3_OUT_OF_MEMORY = 2012,
  CV_OG3_UNHANDLED_EXCEPTION = 2013,
  CV_OG3_INTERNAL = 2014,
  CV_OG3_STATUS_INVALID = 2015,
  CV_OG3_NO_MSES = 2016,
  CV_OG3_BAD_CLIENT_REQUEST = 2017,
  CV_OG3_SERVER_ERROR = 2018,
  CV_OG3_IMAGE_NOT_COMPATIBLE = 2019,
  CV_OG3_INTEGER_OVERFLOW = 2020,

  // platform utilities
  CV_UTIL_NULL_POINTER = 3001,
  CV_UTIL_RESOURCE_NOT_FOUND = 3002,
  CV_UTIL_CRITSEC_INIT = 3010,
  CV_UTIL_MUTEX_CLOSE = 3020,
  CV_UTIL_MUTEX_LOCK = 3021,
  CV_UTIL_MUTEX_UNLOCK = 3022,
  CV_UTIL_FILE_DELETE = 3030,
  CV_UTIL_FILE_MOVE = 3031,
  CV_UTIL_CREATE_DIRECTORY = 3032,
  CV_UTIL_INVALID_FILE_SPEC = 3033,
  CV_UTIL_TEMP_NAME = 3034,
  CV_UTIL_FILE_NOT_FOUND = 3035,
  CV_UTIL_DIRECTORY_NOT_FOUND = 3036,
  CV_UTIL_TEMP_FILE = 3037,
  CV_UTIL_STAT = 3038,
  CV_UTIL_CHMOD = 3039,
  CV_UTIL_REGISTRY_TEXT = 3040,
  CV_UTIL_INVALID_PROTOCOL = 3050,
  CV_UTIL_STATUSDATA_INIT = 3070,
  CV_UTIL_STATUSDATA_TYPE = 3071,
  CV_UTIL_THREAD_RUNNING = 3110,

  // image locking
  CV_LOCK_SECURITY_DISABLED = 4001,
  CV_LOCK_KEY_INVALID = 4009,
  CV_LOCK_WRONG_KEY = 4012,

  // component layer
  CV_COM_REGISTRY_WRITE = 33002,
  CV_COM_CATEGORY_WRITE = 33101,

  // imaging core
  CV_IMG_UNSUPPORTED_DATA_TYPE = 50001,
  CV_IMG_INVALID_ARGUMENT = 50003,
  CV_IMG_FILE_OPEN = 50004,
  CV_IMG_FILE_WRITE = 50005,
  CV_IMG_FILE_READ = 50006,
  CV_IMG_MEMORY = 50008,
  CV_IMG_SCENE_TOO_LARGE = 50012,
  CV_IMG_EMPTY_SCENE = 50013,
  CV_IMG_SCENE_OUTSIDE = 50014,
  CV_IMG_MAG_OUT_OF_RANGE = 50015,
  CV_IMG_DATA_TYPE_MISMATCH = 50016,
  CV_IMG_COLOR_SPACE_MISMATCH = 50017,
  CV_IMG_BAND_COUNT_MISMATCH = 50018,
  CV_IMG_WRONG_RECORD_TYPE = 50021,
  CV_IMG_DATA_SIZE_MISMATCH = 50025,
  CV_IMG_SCENE_BUFFER_SIZE = 50027,
  CV_IMG_BAD_RECORD_SHAPE = 50028,
  CV_IMG_AOI_NOT_RECTANGLE = 50112,

  // metadata
  CV_META_NULL_RECORD = 50501,
  CV_META_TAG_NOT_FOUND = 50503,
  CV_META_DUPLICATE_TAG = 50504,
  CV_META_BAD_FORMAT = 50507,

  // wavelet readers
  CV_WAV_INVALID_MEMORY_MODEL = 50603,
  CV_WAV_INVALID_STRIP_HEIGHT = 50606,
  CV_WAV_NOT_WAVELET_FILE = 50607,
  CV_WAV_INVALID_EXTRACT = 50611,
  CV_WAV_UNKNOWN_TILE_FORMAT = 50612,

  // georeferencing
  CV_GEO_NO_GDAL_DATA = 51306,
  CV_GEO_NO_PROJ_LIB = 51307,

  // byte streams
  CV_IO_NOT_INITIALIZED = 145003,
  CV_IO_UNSUPPORTED = 145010,
  CV_IO_INVALID_ARGS = 145011,
  CV_IO_INVALID_STATE = 145012,
  CV_IO_OUT_OF_MEMORY = 145013,
};

// A status as an HRESULT: 0 is S_OK, anything else s is s | 0x80040000. Codes
// above 0xFFFF spill into the facility bits; callers depend on these exact
// values, so there is no table and no range check.
constexpr HRESULT statusToHResult(CV_STATUS s) {
  return s == 0 ? S_OK : (HRESULT)(s | 0x80040000u);
}

// An HRESULT failure reported back as a status keeps its low 16 bits.
constexpr CV_STATUS hresultToStatus(HRESULT hr) { return (CV_STATUS)((uint32_t)hr & 0xFFFFu); }

// Carries a status out of code that cannot return one (allocation failures and
// a few unrecoverable conditions). Thrown by value, caught by const reference;
// never crosses a module boundary.
class CVUtilException {
 public:
  explicit CVUtilException(CV_STATUS status) : m_status(status) {}
  virtual ~CVUtilException() {}
  CV_STATUS getStatus() const { return m_status; }

 private:
  CV_STATUS m_status;
};

// Throws CVUtilException(8) when an allocation returned null.
inline void throwIfNull(const void* p) {
  if (p == nullptr) throw CVUtilException(CV_OUT_OF_MEMORY);
}

}  // namespace Corvane
