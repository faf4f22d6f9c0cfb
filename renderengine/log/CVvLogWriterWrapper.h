// A log sink as a COM object, so that it crosses component boundaries as an
// ICVLogWriter: the sink's CVIOLogWriterInf part sits directly behind the
// interface pointer (logWriterOf), and every call goes to the held writer.
#pragma once

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/support/CVLogWriterInf.h"

namespace Corvane {

class CVvLogWriterWrapper : public CVComUnknown, public ICVLogWriter, public CVIOLogWriterInf {
 public:
  // owns: the writer is deleted with the wrapper.
  CVvLogWriterWrapper(CVIOLogWriterInf* writer, bool owns) : m_writer(writer), m_owns(owns) {}
  explicit CVvLogWriterWrapper(CVIOLogWriterInf* writer) : CVvLogWriterWrapper(writer, false) {}
  ~CVvLogWriterWrapper() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // Without a writer: level 0, and writes are dropped.
  void setLevel(uint32_t level) override;
  uint32_t getLevel() override;
  void write(uint32_t level, const char* text) override;

  CVIOLogWriterInf* heldWriter() const { return m_writer; }

  // A new wrapper's ICVLogWriter with one reference; null when out of memory
  // (an owned writer is deleted then).
  static ICVLogWriter* create(CVIOLogWriterInf* writer, bool owns);

 private:
  CVIOLogWriterInf* m_writer;
  bool m_owns;
};

}  // namespace Corvane
