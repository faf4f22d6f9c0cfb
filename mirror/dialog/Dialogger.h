// The log writer of a zelFetch run: shows the mirror's messages in the
// status dialog. Every message becomes the last message (the error detail
// the failure box shows); those of the writer's level or below also replace
// the text of the status control. It is written from the worker thread; the
// layer carries the control's text over to the dialog's thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/support/CVLogWriterInf.h"
#include "mirror/dialog/CZelFetchIds.h"
#include "platform/mfc/mfcwnd.h"

namespace Corvane {

class Dialogger : public CVIOLogWriterInf {
 public:
  Dialogger(CDialog* dialog, int textId = IDC_STATUS_TEXT, uint32_t level = CV_LOG_INFO)
      : m_dialog(dialog), m_textId(textId), m_level(level) {}
  ~Dialogger() override {}

  void setLevel(uint32_t level) override { m_level = level; }
  uint32_t getLevel() override { return m_level; }
  void write(uint32_t level, const char* text) override;

  const std::string& lastMessage() const { return m_lastMessage; }

 private:
  CDialog* m_dialog;
  int m_textId;
  uint32_t m_level;
  std::string m_lastMessage;
};

}  // namespace Corvane
