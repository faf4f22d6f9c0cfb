// The texts OpenJPEG's handlers report during one call of a codestream
// reader or writer, kept until the call returns and then handed to the
// caller's message sinks (MessageSink, JP2KitCodestream.h). OpenJPEG may report once per code-block of a damaged
// codestream, so a queue holds a bounded number of bounded texts; collecting
// never throws, delivering may (a sink may throw).
#pragma once

#include <string>
#include <vector>

namespace Corvane {
namespace jp2kit {

class MessageSink;

class MessageQueue {
 public:
  // From OpenJPEG's handlers; out of memory loses the text only.
  void collect(bool error, const char* text) noexcept;
  // Warnings (and the errors of a call that still succeeded) to the warning
  // sink, one message each; then, when failed, one message to the error
  // sink: context, then ": " and the errors OpenJPEG gave (either alone when
  // the other is missing). Null sinks are skipped. Returns !failed unless a
  // sink throws. The queue is empty afterwards in every case.
  bool deliver(MessageSink* errorSink, MessageSink* warningSink, bool failed, const char* context);
  void clear() { m_messages.clear(); }

 private:
  struct Message {
    bool error;
    std::string text;
  };
  std::vector<Message> m_messages;
};

}  // namespace jp2kit
}  // namespace Corvane
