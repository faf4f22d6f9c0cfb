/*
 * Keeps each message, null as empty, before the level decides about displaying it.
 */
#include "mirror/dialog/Dialogger.h"

namespace Corvane {

void Dialogger::write(uint32_t level, const char* text) {
  m_lastMessage = text != nullptr ? text : "";
  if (level <= m_level && m_dialog != nullptr) m_dialog->SetDlgItemText(m_textId, m_lastMessage.c_str());
}

}  // namespace Corvane
