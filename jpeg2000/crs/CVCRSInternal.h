// Shared by the CRS model's readers and writers: the logging idiom with its
// fixed texts, and UTF-16 to UTF-8 text reading.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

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

inline std::string narrowOf(const XMLCh* text) { return xmlUtf8String(text); }

// Runs a reader; an allocation failure answers 8 (or the status it carried).
template <class Fn>
CV_STATUS guardedRead(Fn fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

// What every use of a projected CRS needs: its name (3) and its base (3).
inline CV_STATUS checkNameAndBase(const CVProjectedCRS& projCRS, CVIOLogWriterInf* logWriter) {
  if (projCRS.getSRSName() == nullptr) {
    CV_CRS_NULL(logWriter, "projCRS.getSRSName()");
    return CV_CRS_MISSING_NODE;
  }
  if (projCRS.getBaseCRS() == nullptr) {
    CV_CRS_NULL(logWriter, "projCRS.getBaseCRS()");
    return CV_CRS_MISSING_NODE;
  }
  return CV_OK;
}

}  // namespace crsdetail
}  // namespace Corvane
