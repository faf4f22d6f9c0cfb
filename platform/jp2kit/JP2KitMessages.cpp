/*
 * Copies the texts reported during a call into m_messages, then deliver hands them on in order of
 * arrival: the errors of a failed call merge into one text, the rest go out singly.
 */
#include "platform/jp2kit/JP2KitMessages.h"

#include <algorithm>
#include <cstring>

#include "platform/jp2kit/JP2KitCodestream.h"

namespace Corvane {
namespace jp2kit {

namespace {

constexpr size_t kMaxMessages = 32;
constexpr size_t kMaxMessageBytes = 2048;

}  // namespace

void MessageQueue::collect(bool error, const char* text) noexcept {
  // Once 32 texts are held, later ones are dropped; a longer text keeps its first 2048 bytes.
  if (text == nullptr || m_messages.size() >= kMaxMessages) return;
  try {
    m_messages.push_back(Message{error, std::string(text, std::min(std::strlen(text), kMaxMessageBytes))});
  } catch (...) {
    // The call's result still tells.
  }
}

bool MessageQueue::deliver(MessageSink* errorSink, MessageSink* warningSink, bool failed, const char* context) {
  // Taken out first: a sink that throws leaves nothing behind.
  std::vector<Message> messages;
  messages.swap(m_messages);
  std::string errors;
  for (const Message& m : messages) {
    if (m.error && failed) {
      errors += m.text;
      continue;
    }
    if (warningSink != nullptr) {
      warningSink->putText(m.text.c_str());
      warningSink->flush(true);
    }
  }
  if (!failed) return true;
  std::string text = context != nullptr ? context : "";
  // The context loses its line ends so that the errors follow on the same line: "read failed\n"
  // and "bad marker" give "read failed: bad marker".
  if (!errors.empty()) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    text = text.empty() ? errors : text + ": " + errors;
  }
  if (errorSink != nullptr) {
    errorSink->putText(text.c_str());
    errorSink->flush(true);
  }
  return false;
}

}  // namespace jp2kit
}  // namespace Corvane
