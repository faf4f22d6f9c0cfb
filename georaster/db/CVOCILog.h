// How the Oracle layer of the GeoRaster component logs: a failing Oracle
// call at level 3 with the call's own source text, Oracle's message and the
// source position ("%s (%s) (file: %s line: %d)", or "%s (file: %s line:
// %d)" without an error handle); a call made in the wrong order at level 3
// as "%s (%s)" with a sentence and the violated condition; allocation
// failures at level 2. Nothing is logged without a writer. The call texts
// name fields (m_password), never their values, so no secret reaches a log.
#pragma once

#include "foundation/support/CVLogger.h"
#include "platform/oci/cvoci.h"

namespace Corvane {

// Oracle's message for the first record of an error handle (OCIErrorGet:
// record 1, no SQL state, a zero-filled 512-byte buffer); empty without one.
struct CVOCIMessage {
  char text[512];
  sb4 code;
  explicit CVOCIMessage(OCIError* err);
};

void logOCICall(CVIOLogWriterInf* writer, OCIError* err, const char* call, const char* file, int line);
void logOCIOrder(CVIOLogWriterInf* writer, const char* sentence, const char* condition);

}  // namespace Corvane

// Logs the call when it answers anything but OCI_SUCCESS; yields its result.
#define CV_OCI_CALL(writer, err, call) \
  ::Corvane::checkOCICall((writer), (err), (call), #call, ::Corvane::logSourceName(__FILE__), __LINE__)

namespace Corvane {
inline sword checkOCICall(CVIOLogWriterInf* writer, OCIError* err, sword result, const char* call, const char* file,
                          int line) {
  if (result != OCI_SUCCESS) logOCICall(writer, err, call, file, line);
  return result;
}
}  // namespace Corvane
