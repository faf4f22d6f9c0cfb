/*
 * Turns a one-line list file into a decoder that answers from the image the line names. Init reads
 * the URL from the list's own data source, looks up a source and a decoder for it, and pushes the
 * finished decoder as the contained imp. A keychain has to be set before Init to take part in that
 * lookup, while SetPassword reaches only a decoder that is already contained. Lists opened inside
 * one another on a thread share one nesting count, which is what ends a cycle.
 */
#include "renderengine/zel/ZELContentImp.h"

#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVLogger.h"
#include "foundation/support/CVUrlRedact.h"
#include "renderengine/lookup/RengUtils.h"
#include "renderengine/url/CVUrl.h"

namespace Corvane {

namespace {

constexpr const char* kSource = "cvv_zelContentImp";

// How many reference lists this thread is opening inside each other: a
// nested list is opened, synchronously, from its parent's Init.
thread_local int t_nesting = 0;

// Counts one open list for as long as the object lives, so the count falls again on failure
// returns and exceptions too. Copying is deleted because a copy would lower the count a second
// time.
struct NestingLevel {
  NestingLevel() { ++t_nesting; }
  ~NestingLevel() { --t_nesting; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

// The opened stream is closed on every way out.
struct OpenStream {
  // Takes no reference of its own: the CVComRef behind the pointer must outlive this guard, so
  // readReference declares the guard after it.
  explicit OpenStream(CVIOStreamInf* s) : stream(s) {}
  ~OpenStream() {
    if (stream) stream->close();
  }
  CVIOStreamInf* stream;
};

}  // namespace

ZELContentImp::~ZELContentImp() {
  if (m_keychain) m_keychain->Release();
  m_keychain = nullptr;
}

HRESULT ZELContentImp::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVLockable)) return answer(static_cast<ICVLockable*>(this), out);
  return CVvDatatypeBase::queryOwnInterface(iid, out);
}

HRESULT ZELContentImp::readReference(std::string& url) {
  const CVLogger log = logger();
  ICVDataSourceBase* source = dataSource();
  CVComRef<ICVDataAccessorByte> bytes;
  HRESULT hr = logCheckedResult(log, source->QueryInterface(IID_ICVDataAccessorByte, bytes.outVoid()),
                                "pIDataSource->QueryInterface(IID_ICVDataAccessorByte)", kSource, __LINE__);
  if (FAILED(hr)) return hr;
  if (!bytes) return E_NOINTERFACE;
  CVComRef<ICVStream> stream;
  hr = logCheckedResult(log, bytes->GetByteStream(stream.out()), "pByteAccessor->GetByteStream(&pStream)", kSource,
                        __LINE__);
  if (FAILED(hr)) return hr;
  CVIOStreamInf* s = streamOf(stream.get());
  if (s == nullptr || s->open() != CV_OK) return E_FAIL;
  OpenStream opened(s);

  char line[CVV_MAX_REFERENCE_LINE + 2];
  int length = 0;
  for (;;) {
    // A line of exactly 2046 characters passes, because the next read meets its end. A 2047th
    // character is still stored, at index 2046 of the 2048-byte buffer, and this check then
    // refuses the list before another byte is written.
    if (length > CVV_MAX_REFERENCE_LINE) {
      log.log(CV_LOG_ERROR, "reference list %s: first line longer than %d characters", getURL().c_str(),
              CVV_MAX_REFERENCE_LINE);
      return E_FAIL;
    }
    uint8_t c = 0;
    // A failed read counts as the end of the data, so an empty list gives an empty url and S_OK.
    if (s->read(&c, 1) != 1 || c == '\n') break;
    if (c == '\r') {
      uint8_t dropped = 0;
      s->read(&dropped, 1);
      break;
    }
    line[length++] = (char)c;
  }
  url.assign(line, (size_t)length);
  return S_OK;
}

HRESULT ZELContentImp::passSideFile(ICVContentImp* decoder) {
  CVComRef<ICVSideFileConsumer> consumer;
  if (FAILED(decoder->QueryInterface(IID_ICVSideFileConsumer, consumer.outVoid())) || !consumer) return S_OK;
  CVComRef<ICVSimpleDataSource> local;
  if (FAILED(dataSource()->QueryInterface(IID_ICVSimpleDataSource, local.outVoid())) || !local) return S_OK;
  CVComRef<ICVMemoryObject> text;
  if (FAILED(local->GetURL(text.out())) || !text || text->GetDataPtr() == nullptr) return E_FAIL;
  const std::string listUrl = memoryObjectText(text.get());
  CVFileSpec sideFile;
  if (CVUrl(listUrl.c_str()).toFileSpec(sideFile, false) != CV_OK || sideFile.getPath() == nullptr) return E_FAIL;
  sideFile.replaceExtension("tmd");
  if (!fileExists(sideFile)) return S_OK;
  return logCheckedResult(logger(), consumer->SetSideFile(sideFile.getPath()), "pSideFileConsumer->SetSideFile(path)",
                          kSource, __LINE__);
}

HRESULT ZELContentImp::open(const std::string& url) {
  const CVLogger log = logger();
  ICVLogWriter* writer = GetLogWriter();
  char ext[RengUtils::EXTENSION_BUFFER_SIZE];
  CVComRef<ICVDataSourceBase> imageSource;
  HRESULT hr = RengUtils::GetInitializedDataSource(url.c_str(), m_keychain, imageSource.out(), ext, sizeof ext,
                                                   writer);
  if (FAILED(hr)) return hr;
  CVComRef<IUnknown> engine;
  GetRenderingEngine(engine.out());
  CVComRef<ICVContentImp> decoder;
  hr = RengUtils::GetContentImpForContentType(imageSource.get(), decoder.out(), engine.get(), writer);
  if (FAILED(hr)) return hr;
  // Must come before InitializeContentImp, so that the decoder already has the side file while it
  // initialises.
  hr = passSideFile(decoder.get());
  if (FAILED(hr)) return hr;
  hr = RengUtils::InitializeContentImp(decoder.get(), m_keychain, writer);
  if (FAILED(hr)) return hr;
  // Pushed last, so a decoder that failed to initialise does not become the contained imp.
  return logCheckedResult(log, PushContainedImp(decoder.get()), "PushContainedImp(pIImageSource)", kSource,
                          __LINE__);
}

HRESULT ZELContentImp::Init() {
  if (m_initialized) return S_OK;
  if (dataSource() == nullptr) return E_FAIL;
  try {
    std::string url;
    HRESULT hr = readReference(url);
    if (FAILED(hr)) return hr;
    // The outermost list sees 0 here and the eighth sees 7, so eight lists may be open at once and
    // a ninth, which sees 8, is refused. The URL is read before the check so that the log can name
    // it.
    if (t_nesting >= CVV_MAX_REFERENCE_NESTING) {
      logger().log(CV_LOG_ERROR, "reference lists nested deeper than %d at %s (a list that names itself?)",
                   CVV_MAX_REFERENCE_NESTING, redactUrlPassword(url.c_str()).c_str());
      return CVV_E_REFERENCE_NESTING;
    }
    NestingLevel level;
    hr = open(url);
    if (FAILED(hr)) return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const CVUtilException&) {
    return E_OUTOFMEMORY;
  }
  // Set only after full success: a failed Init can be called again and reads the list anew.
  m_initialized = true;
  return S_OK;
}

HRESULT ZELContentImp::SetPassword(const char* password) {
  ICVContentImp* decoder = containedImp();
  if (decoder == nullptr) return S_OK;
  CVComRef<ICVLockable> lockable;
  if (FAILED(decoder->FindInterface(IID_ICVLockable, lockable.outVoid())) || !lockable) return S_OK;
  return lockable->SetPassword(password);
}

HRESULT ZELContentImp::SetKeychain(ICVKeychain* keychain) {
  if (ICVContentImp* decoder = containedImp()) {
    CVComRef<ICVLockable> lockable;
    if (SUCCEEDED(decoder->FindInterface(IID_ICVLockable, lockable.outVoid())) && lockable)
      lockable->SetKeychain(keychain);
  }
  // The member holds a reference, which the destructor gives back; open() later hands this pointer
  // to the lookup.
  replaceHeld(m_keychain, keychain);
  return S_OK;
}

}  // namespace Corvane
