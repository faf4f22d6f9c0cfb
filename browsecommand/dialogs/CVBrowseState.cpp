#include "browsecommand/dialogs/CVBrowseState.h"

#include <utility>

#include "platform/win32/windialog.h"

namespace Corvane {

void CVStateText::set(std::string&& text) {
  clear();
  m_text.swap(text);  // no copy of a secret is left behind
  m_set = true;
}

void CVStateText::clear() {
  if (m_secret) cvprompt::wipe(m_text);
  m_text.clear();
  m_set = false;
}

BrowseState& browseState() {
  static BrowseState state;  // lives until the module is unloaded
  return state;
}

}  // namespace Corvane
