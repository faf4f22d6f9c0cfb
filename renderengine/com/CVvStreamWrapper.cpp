/*
 * Wraps a CVIOStreamInf in a COM object, either one handed in through create or one that the file
 * and memory variants build for themselves. Both variants take the same path: refuse when a stream
 * is already held, build and initialise a new one, pass it over with setStream, then call
 * checkStream. That last call matters, because a wrapper starts with CV_IO_NOT_INITIALIZED as its
 * own error and would go on reporting it in place of the held stream's.
 */
#include "renderengine/com/CVvStreamWrapper.h"

#include <cstdlib>
#include <new>

namespace Corvane {

// ------------------------------------------------------------ CVvStreamWrapper

HRESULT CVvStreamWrapper::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // The cast picks the ICVStream part: with several bases its address differs from that of other
  // parts, and the caller receives it as an untyped pointer.
  if (IsEqualIID(iid, IID_ICVStream)) return answer(static_cast<ICVStream*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

CV_STATUS CVvStreamWrapper::getLastError() {
  if (m_lastError != CV_OK) return m_lastError;
  return m_stream != nullptr ? m_stream->getLastError() : CV_OK;
}

CV_STATUS CVvStreamWrapper::setStream(CVIOStreamInf* stream) {
  if (m_stream != nullptr) return CV_FAILURE;
  // m_lastError is left alone here, so getLastError keeps its former answer until checkStream
  // runs.
  m_stream = stream;
  return CV_OK;
}

CV_STATUS CVvStreamWrapper::checkStream() {
  m_lastError = m_stream != nullptr ? CV_OK : CV_IO_NOT_INITIALIZED;
  return m_lastError;
}

HRESULT CVvStreamWrapper::create(CVIOStreamInf* stream, ICVStream** out) {
  if (out == nullptr) {
    // Ownership passed with the call, so the stream is deleted even when there is nowhere to put
    // the wrapper.
    delete stream;
    return E_INVALIDARG;
  }
  *out = nullptr;
  CVvStreamWrapper* w = new (std::nothrow) CVvStreamWrapper(stream);
  if (w == nullptr) {
    delete stream;
    return E_OUTOFMEMORY;
  }
  w->checkStream();
  *out = w;
  return S_OK;
}

// --------------------------------------------------------------- CVvFileStream

HRESULT CVvFileStream::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVFileStreamInitializer))
    return answer(static_cast<ICVFileStreamInitializer*>(this), out);
  return CVvStreamWrapper::queryOwnInterface(iid, out);
}

HRESULT CVvFileStream::initializeWith(const CVFileSpec& spec, const char* mode) {
  if (heldStream() != nullptr) return E_FAIL;
  CVIOFileStream* file = new (std::nothrow) CVIOFileStream();
  if (file == nullptr) return E_OUTOFMEMORY;
  // setStream runs only after a successful initialize and takes nothing when it refuses, so on
  // either failure file is still this method's to delete.
  if (file->initialize(spec, mode) != CV_OK || setStream(file) != CV_OK) {
    delete file;
    return E_FAIL;
  }
  checkStream();
  return S_OK;
}

HRESULT CVvFileStream::InitializeA(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return E_FAIL;
  try {
    return initializeWith(CVFileSpec(path), mode);
  } catch (const CVUtilException&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CVvFileStream::InitializeUtf8(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return E_FAIL;
  // Both texts go to UTF-16 so that InitializeW can do the rest; the mode is converted back there.
  CVMallocBlock widePath(utf8ToUtf16(path)), wideMode(utf8ToUtf16(mode));
  if (widePath.block == nullptr || wideMode.block == nullptr) return E_OUTOFMEMORY;
  return InitializeW(static_cast<WCHAR*>(widePath.block), static_cast<WCHAR*>(wideMode.block));
}

HRESULT CVvFileStream::InitializeW(const WCHAR* path, const WCHAR* mode) {
  if (path == nullptr || mode == nullptr) return E_FAIL;
  try {
    CVFileSpec spec(path);
    CVMallocBlock utf8Mode(utf16ToUtf8(mode));
    if (utf8Mode.block == nullptr) return E_OUTOFMEMORY;
    // initializeWith takes a narrow mode, hence the two steps from UTF-16 through UTF-8 to ANSI;
    // the path stays wide in spec.
    CVMallocBlock ansiMode(utf8ToAnsi(static_cast<char*>(utf8Mode.block)));
    if (ansiMode.block == nullptr) return E_OUTOFMEMORY;
    return initializeWith(spec, static_cast<char*>(ansiMode.block));
  } catch (const CVUtilException&) {
    return E_OUTOFMEMORY;
  }
}

// ---------------------------------------------------------------- CVvMemStream

HRESULT CVvMemStream::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVMemStreamInitializer)) return answer(static_cast<ICVMemStreamInitializer*>(this), out);
  return CVvStreamWrapper::queryOwnInterface(iid, out);
}

HRESULT CVvMemStream::Initialize(uint32_t initialSize) {
  if (heldStream() != nullptr) return E_FAIL;
  CVIODynamicMemStream* mem = new (std::nothrow) CVIODynamicMemStream();
  if (mem == nullptr) return E_OUTOFMEMORY;
  if (mem->initialize(initialSize, 2.0f) != CV_OK || setStream(mem) != CV_OK) {
    delete mem;
    return E_FAIL;
  }
  checkStream();
  return S_OK;
}

}  // namespace Corvane
