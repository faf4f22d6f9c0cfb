/*
 * Passes log calls on to a held writer and exposes them through a reference-counted COM interface.
 * create makes the wrapper and returns its interface; the destructor deletes the writer only if
 * the wrapper owns it, otherwise the writer must outlive the wrapper.
 */
#include "renderengine/log/CVvLogWriterWrapper.h"

#include <new>

namespace Corvane {

CVvLogWriterWrapper::~CVvLogWriterWrapper() {
  if (m_owns) delete m_writer;
}

HRESULT CVvLogWriterWrapper::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVLogWriter)) return answer(static_cast<ICVLogWriter*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

void CVvLogWriterWrapper::setLevel(uint32_t level) {
  if (m_writer != nullptr) m_writer->setLevel(level);
}

uint32_t CVvLogWriterWrapper::getLevel() { return m_writer != nullptr ? m_writer->getLevel() : 0; }

void CVvLogWriterWrapper::write(uint32_t level, const char* text) {
  if (m_writer != nullptr) m_writer->write(level, text);
}

ICVLogWriter* CVvLogWriterWrapper::create(CVIOLogWriterInf* writer, bool owns) {
  CVvLogWriterWrapper* w = new (std::nothrow) CVvLogWriterWrapper(writer, owns);
  if (w == nullptr) {
    // Ownership passes at the call, so the caller must not delete an owned writer after a null
    // result.
    if (owns) delete writer;
    return nullptr;
  }
  return static_cast<ICVLogWriter*>(w);
}

}  // namespace Corvane
