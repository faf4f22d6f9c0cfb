/*
 * Turns a failing Oracle call or a call made out of order into one error line for the log writer.
 * With an error handle, logOCICall first reads Oracle's message through CVOCIMessage.
 */
#include "georaster/db/CVOCILog.h"

#include <cstring>

namespace Corvane {

CVOCIMessage::CVOCIMessage(OCIError* err) : code(0) {
  // Keeps text a valid empty string when OCIErrorGet finds no record to copy.
  std::memset(text, 0, sizeof text);
  if (err != nullptr)
    OCIErrorGet(err, 1, nullptr, &code, reinterpret_cast<OraText*>(text), sizeof text, OCI_HTYPE_ERROR);
}

void logOCICall(CVIOLogWriterInf* writer, OCIError* err, const char* call, const char* file, int line) {
  if (writer == nullptr) return;
  const CVLogger logger(writer);
  if (err != nullptr) {
    const CVOCIMessage message(err);
    logger.log(CV_LOG_ERROR, "%s (%s) (file: %s line: %d)", call, message.text, file, line);
  } else {
    logger.log(CV_LOG_ERROR, "%s (file: %s line: %d)", call, file, line);
  }
}

void logOCIOrder(CVIOLogWriterInf* writer, const char* sentence, const char* condition) {
  if (writer != nullptr) CVLogger(writer).log(CV_LOG_ERROR, "%s (%s)", sentence, condition);
}

}  // namespace Corvane
