#include "jpeg2000/codestream/J2KErrorHandler.h"

#include <algorithm>
#include <new>

#include "foundation/support/CVStatusData.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"

namespace Corvane {

namespace {

// Longer texts are cut: a message is for a log line, not a dump.
constexpr size_t kMaxText = 4096;

}  // namespace

void J2KErrorHandler::putText(const char* text) {
  if (text == nullptr || m_text.size() >= kMaxText) return;
  try {
    m_text.append(text, std::min(std::char_traits<char>::length(text), kMaxText - m_text.size()));
  } catch (const std::bad_alloc&) {
    throw CVUtilException(CV_OUT_OF_MEMORY);
  }
}

void J2KErrorHandler::flush(bool endOfMessage) {
  if (!endOfMessage) return;
  // The running text becomes the last message; the next one starts empty.
  m_last.swap(m_text);
  m_text.clear();
  while (!m_last.empty() && (m_last.back() == '\n' || m_last.back() == '\r')) m_last.pop_back();
  if (m_warning) return;
  try {
    statusDataBegin(CV_J2K_KIT_ERROR);
    statusDataAddString(m_last.c_str());
    statusDataEnd();
  } catch (const CVUtilException&) {
    // The status data only adds detail; the failure itself is thrown below.
  }
  throw CVUtilException(CV_J2K_KIT_ERROR);
}

}  // namespace Corvane
