// The message sinks of a JPEG 2000 reader: one for the kit's errors, one for
// its warnings. Each reader owns its pair and sets it on the kit codestream
// it works on, so a message always lands with the reader it concerns and no
// sink is ever called after its reader is gone.
//
// A message arrives in pieces and ends with flush. At the end of a message
// the text becomes the sink's last message and the running text is cleared,
// so nothing accumulates over many messages. The error sink then records
// status 50905 with the text in the status data and throws
// CVUtilException(50905); the kit layer calls sinks only after OpenJPEG has
// returned, so the exception never crosses OpenJPEG's C frames.
#pragma once

#include <string>

#include "platform/jp2kit/JP2KitCodestream.h"

namespace Corvane {

class J2KErrorHandler : public jp2kit::MessageSink {
 public:
  explicit J2KErrorHandler(bool warning) : m_warning(warning) {}

  // Appends the piece; CVUtilException(8) when it cannot be kept.
  void putText(const char* text) override;
  void flush(bool endOfMessage) override;

  bool isWarning() const { return m_warning; }
  // The text of the last message that ended (empty before the first one).
  const std::string& getLastMessage() const { return m_last; }
  void clearLastMessage() { m_last.clear(); }

 private:
  std::string m_text;
  std::string m_last;
  bool m_warning;
};

}  // namespace Corvane
