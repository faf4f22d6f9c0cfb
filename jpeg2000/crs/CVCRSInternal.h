// Shared by the CRS model's readers and writers: the logging idiom with its
// fixed texts, and UTF-16 to UTF-8 text reading.
#pragma once

#include <cstdlib>
#include <memory>

#include "foundation/support/CVLogger.h"
#include "foundation/xml/CVXMLPlatform.h"
#include "jpeg2000/crs/CVCoordinateReferenceSystem.h"

namespace Corvane {
namespace crsdetail {

// "null pointer %s in file %s at line %d" at level 2.
#define CV_CRS_NULL(logWriter, what) CV_LOG_NULL_POINTER(::Corvane::CVLogger(logWriter), what)
// "%s (%s)" at level 3: what went wrong and the condition that failed.
#define CV_CRS_INVALID(logWriter, message, condition) \
  ::Corvane::CVLogger(logWriter).error("%s (%s)", (message), (condition))
// A failed step: "[status] <call text> (file: x line: n)" at level 3.
#define CV_CRS_STEP(logWriter, status, callText)                                                        \
  ::Corvane::logCheckedStatus(::Corvane::CVLogger(logWriter), (status), (callText),                    \
                              ::Corvane::logSourceName(__FILE__), __LINE__)

// The UTF-8 form of a text of the XML layer; false (and out cleared) for
// none or for text that does not convert.
inline bool readText(const XMLCh* text, CVCRSText& out) {
  out.clear();
  if (text == nullptr) return false;
  if (*text == 0) {
    out.set("");
    return true;
  }
  std::unique_ptr<char, void (*)(void*)> narrow(xmlWideToUtf8(text), std::free);
  if (!narrow) return false;
  out.set(narrow.get());
  return true;
}

inline std::string narrowOf(const XMLCh* text) {
  CVCRSText t;
  readText(text, t);
  return t ? std::string(t.get()) : std::string();
}

}  // namespace crsdetail
}  // namespace Corvane
