/*
 * Opens an Orvix file for the decode-stage base and answers requests for its compressed data. Init
 * runs initLocked under the decode mutex: openExtractor connects the extractor to a byte stream or
 * a named file, the extractor becomes the base's image stage, and a locked file is tried with
 * trialDecode, whose status keychainOutcome may rewrite. Credentials and options must be set
 * before the Init that should use them, since an initialized decoder returns from Init at once.
 * closeFile takes down whatever a failing Init had built. GetWaveletData uses the same extractor
 * under the same mutex.
 */
#include "waveletcodec/component/CVDtOrvixReader.h"

#include <cstring>
#include <new>
#include <string>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "foundation/com/CVvNavigator.h"
#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVISceneBuffer.h"
#include "waveletcodec/component/OrvixFormat.h"

namespace Corvane {

namespace {

// The source name of this component's checked calls.
constexpr const char* kSource = "cv_dtOrvixReader";
// A macro, not a function, so that __LINE__ is the line of the checked call.
#define ORVIX_CHECK(logger, call, text) logCheckedResult((logger), (call), (text), kSource, __LINE__)

constexpr uint32_t kOrvixCaps = CVV_CAP_OCTAVE_MAG | CVV_CAP_WAVELET | CVV_CAP_BITS;
static_assert(kOrvixCaps == 0x800A, "what the wavelet decoder adds to the base's capabilities");

// The format front's memory model for the option's value.
int32_t frontMemoryModel(int32_t option) {
  // SetMemoryModel admits 0 to 3 only, so the default branch serves option 3, which is also the
  // field's initial value.
  switch (option) {
    case 0: return ORVIX_MEMORY_PARTIAL;
    case 1: return ORVIX_MEMORY_FULL;
    case 2: return ORVIX_MEMORY_FULL_CACHED;
    default: return ORVIX_MEMORY_DEFAULT;
  }
}

// The length is tested before any byte is read, so null data with length 0 is simply no match.
// "schema" with length 6 or with its NUL at length 7 matches; "schemas", also 7 bytes, does not.
bool isSchemaRequest(const uint8_t* data, uint32_t length) {
  // Texts travel with their NUL; the bare six bytes are a request too.
  return (length == 6 || (length == 7 && data[6] == 0)) && std::memcmp(data, "schema", 6) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// CVDtOrvixReaderBase
// ---------------------------------------------------------------------------

CVDtOrvixReaderBase::CVDtOrvixReaderBase() : CVDtImageStageBase(true) {}

CVDtOrvixReaderBase::~CVDtOrvixReaderBase() { m_keyProvider.release(); }

HRESULT CVDtOrvixReaderBase::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVLockable)) return answer(static_cast<ICVLockable*>(this), out);
  return CVDtImageStageBase::queryOwnInterface(iid, out);
}

HRESULT CVDtOrvixReaderBase::install(KeyProvider* provider) {
  // A nothrow new that ran out of memory in SetPassword or SetKeychain arrives here as null, and
  // the provider held before stays in place.
  if (provider == nullptr) return E_FAIL;
  try {
    // Init and GetWaveletData hold this mutex too, so the provider cannot change in the middle of
    // either.
    CVMutexLock lock(decodeMutex());
    m_keyProvider.reset(provider);
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CVDtOrvixReaderBase::SetPassword(const char* password) {
  try {
    return install(new (std::nothrow) KeyProviderPwdBuf(password));
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CVDtOrvixReaderBase::SetKeychain(ICVKeychain* keychain) {
  if (keychain == nullptr) return E_INVALIDARG;
  try {
    return install(new (std::nothrow) KeyProviderKeychain(keychain));
  } catch (...) {
    return E_FAIL;
  }
}

// ---------------------------------------------------------------------------
// CVDtOrvixReader
// ---------------------------------------------------------------------------

HRESULT CVDtOrvixReader::create(IUnknown* outer, IUnknown** out) { return comCreateInstance<CVDtOrvixReader>(outer, out); }

CVDtOrvixReader::CVDtOrvixReader() {}

CVDtOrvixReader::~CVDtOrvixReader() { closeFile(); }

// Runs after a failure at any point of initLocked and from the destructor, so each pointer may
// still be null. The order matters: the base's stage and the extractor go first, because they may
// read from the stream that is closed last.
void CVDtOrvixReader::closeFile() {
  setImageStage(nullptr);
  setInitialized(false);
  m_singleImage = false;
  if (m_extractor != nullptr) m_extractor->release();
  m_extractor = nullptr;
  // The readers are gone, so nothing reads the stream now.
  if (m_stream != nullptr) {
    CVIOStreamInf* stream = streamOf(m_stream);
    // openExtractor stores the stream before opening it, so after a failed open there is a
    // reference to release but nothing to close.
    if (stream->isOpen()) stream->close();
    m_stream->Release();
  }
  m_stream = nullptr;
}

HRESULT CVDtOrvixReader::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVOrvixOptions)) return answer(static_cast<ICVOrvixOptions*>(this), out);
  // The flag is false until an Init has opened a file and again after a failed one, so a client
  // has to ask for this interface after Init.
  if (IsEqualIID(iid, IID_ICVWaveletSource))
    return m_singleImage ? answer(static_cast<ICVWaveletSource*>(this), out) : E_NOINTERFACE;
  return CVDtOrvixReaderBase::queryOwnInterface(iid, out);
}

HRESULT CVDtOrvixReader::SetMemoryModel(int32_t model) {
  if (model < 0 || model > 3) return E_INVALIDARG;
  m_memoryModelOption = model;
  return S_OK;
}

HRESULT CVDtOrvixReader::SetStreamFlag(uint8_t flag) {
  m_streamFlag = flag;
  return S_OK;
}

HRESULT CVDtOrvixReader::Init() {
  CVMutexLock lock(decodeMutex());
  if (isInitialized()) return S_OK;
  HRESULT hr;
  try {
    hr = initLocked();
  } catch (const CVUtilException& e) {
    // Out of memory keeps its own result whether it comes as a status or as bad_alloc; every other
    // exception becomes E_FAIL, and none leaves this COM method.
    hr = e.getStatus() == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  // Nothing half-made stays: Init may be called again (after credentials).
  if (FAILED(hr)) closeFile();
  return hr;
}

HRESULT CVDtOrvixReader::openExtractor(int32_t memoryModel, int32_t streamMode) {
  const CVLogger log = logger();
  ICVDataSourceBase* raw = nullptr;
  HRESULT hr = ORVIX_CHECK(log, GetDataSource(&raw), "GetDataSource(&pIDataSource)");
  CVComRef<ICVDataSourceBase> source(raw);
  if (FAILED(hr)) return hr;
  if (!source) return E_FAIL;

  m_extractor = OrvixImageExtractor::create();
  if (m_extractor == nullptr) {
    log.log(CV_LOG_CRITICAL, "Allocation error (OrvixImageExtractor::create())");
    return E_OUTOFMEMORY;
  }
  // Set ahead of both initialize calls, so the extractor has the provider before it touches the
  // file. Without credentials the pointer passed is null, which initLocked checks for after
  // opening.
  m_extractor->setKeyProvider(m_keyProvider);

  CVComRef<ICVDataAccessorByte> bytes;
  // A source without this interface is no error, so the query is not a checked call; control falls
  // through to opening by name. Once the interface is there, any failure is final and the name is
  // not tried.
  if (SUCCEEDED(source->QueryInterface(IID_ICVDataAccessorByte, bytes.outVoid())) && bytes) {
    // The stream goes into the member because the extractor goes on using it after this method
    // returns; closeFile gives the reference back, also when one of the next steps fails.
    hr = ORVIX_CHECK(log, bytes->GetByteStream(&m_stream), "pByteAccessor->GetByteStream(&m_stream)");
    if (FAILED(hr)) return hr;
    if (m_stream == nullptr) return E_FAIL;
    CVIOStreamInf* stream = streamOf(m_stream);
    hr = ORVIX_CHECK(log, statusToHResult(stream->open()), "m_stream->open()");
    if (SUCCEEDED(hr))
      hr = ORVIX_CHECK(log, statusToHResult(m_extractor->initialize(stream, nullptr, memoryModel, streamMode)),
                       "m_orvixExtractor->initialize(m_stream, NULL, mm, sm)");
    return hr;
  }

  CVComRef<ICVSimpleDataSource> simple;
  hr = ORVIX_CHECK(log, source->QueryInterface(IID_ICVSimpleDataSource, simple.outVoid()),
                   "pIDataSource->QueryInterface(IID_ICVSimpleDataSource, (void **) &pISimpleSource)");
  if (FAILED(hr)) return hr;
  if (!simple) return E_NOINTERFACE;
  // For a source of this kind the content is the name of a local file, not the image bytes.
  // m_stream stays null on this path.
  CVComRef<ICVMemoryObject> name;
  hr = ORVIX_CHECK(log, simple->GetContent(name.out()), "pISimpleSource->GetContent(&pIMemObj)");
  if (FAILED(hr)) return hr;
  if (!name) return E_FAIL;
  const std::string path = memoryObjectText(name.get());
  return ORVIX_CHECK(log,
                     statusToHResult(m_extractor->initialize(CVFileSpec(path.c_str()), false, memoryModel, streamMode)),
                     "m_orvixExtractor->initialize(ovxFileSpec, false, mm, sm)");
}

HRESULT CVDtOrvixReader::initLocked() {
  const int32_t memoryModel = frontMemoryModel(m_memoryModelOption);
  const int32_t streamMode = m_streamFlag == 0 ? ORVIX_STREAM_REOPEN : ORVIX_STREAM_KEEP_OPEN;
  HRESULT hr = openExtractor(memoryModel, streamMode);
  if (FAILED(hr)) return hr;

  m_singleImage = !m_extractor->hasMosaic();
  setImageStage(m_extractor);
  CV_STATUS s = initRasterProps(false);
  if (s != CV_OK) return statusToHResult(s);
  // Added with |= after initRasterProps, so that filling the record cannot drop these bits.
  rasterProps().caps |= kOrvixCaps;
  initNativeLayout();
  // The flag is set before the lock check. When that check fails, closeFile in Init clears it
  // again, so the next Init opens the file anew instead of returning S_OK early.
  setInitialized(true);

  if (!m_extractor->isLocked()) return S_OK;
  // A locked file needs credentials before anything of it is served.
  if (m_keyProvider.isNull()) return E_ACCESSDENIED;
  return keychainOutcome(trialDecode());
}

// When a keychain gave the key, a cancelled dialog ends the open (E_ABORT),
// and a password that did not unlock the image asks for credentials
// (E_ACCESSDENIED): the host's one retry then asks its keychain again,
// which tells the user the authentication failed, instead of the open
// failing on the first mistyped password. Every other provider and
// failure keeps its status.
HRESULT CVDtOrvixReader::keychainOutcome(HRESULT trial) const {
  if (SUCCEEDED(trial)) return trial;
  // The cast gives null for a password provider, whose trial status is then passed on unchanged.
  const KeyProviderKeychain* keychain = dynamic_cast<const KeyProviderKeychain*>(m_keyProvider.get());
  if (keychain == nullptr) return trial;
  // Tested before the refused-key statuses, since a cancelled dialog can also leave the trial
  // without a key: with lastAnswer E_ABORT and a trial of CV_LOCK_NO_KEY the answer is E_ABORT,
  // not E_ACCESSDENIED.
  if (keychain->lastAnswer() == E_ABORT) return E_ABORT;
  const bool keyRefused = trial == statusToHResult(CV_OG3_SECURITY) || trial == statusToHResult(CV_LOCK_NO_KEY) ||
                          trial == statusToHResult(CV_LOCK_KEY_MISMATCH);
  return keyRefused ? E_ACCESSDENIED : trial;
}

// Asks for a 1 x 1 pixel area at the record's minMag. Only the status counts; the pixel goes into
// a local buffer and is dropped. Exceptions are left to Init's handlers.
HRESULT CVDtOrvixReader::trialDecode() {
  CVvNavigator navigator;
  navigator.init(getRasterPropsRecord());
  navigator.setMag(getRasterPropsRecord().minMag, CVV_SPACE_NORMALIZED, 0.5);
  navigator.setSize(1.0, 1.0, CVV_SPACE_MAG);
  CVvDecodeBufConfig request;
  request.initFromNavigator(navigator, false);
  if (request.alloc() == 0) return E_OUTOFMEMORY;
  // The stage is read directly so that a key that does not open the image
  // answers the lock check's own status.
  CVIImageStage* stage = getImageStage();
  const CVIScene scene(request.x, request.y, request.width, request.height, request.mag);
  // Sized from the scene's own column and row counts and the stage's pixel layout, so that the
  // buffer fits exactly what read is asked for.
  CVISceneBuffer buffer(stage->getPixelProps(), (uint32_t)scene.getNumCols(), (uint32_t)scene.getNumRows());
  return statusToHResult(stage->read(scene, buffer));
}

HRESULT CVDtOrvixReader::GetWaveletData(ICVMemoryObject* request, ICVMemoryObject** reply) {
  if (reply == nullptr) return E_INVALIDARG;
  *reply = nullptr;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  if (request != nullptr) {
    void* p = nullptr;
    if (FAILED(request->GetData(&p, &length))) return E_INVALIDARG;
    data = static_cast<const uint8_t*>(p);
    // Keeps the pair consistent for the code below: null data always has length 0, so it is taken
    // as an empty request text, while a null request object asks for the description.
    if (data == nullptr) length = 0;
  }
  CVMutexLock lock(decodeMutex());
  if (m_extractor == nullptr || !isInitialized()) return E_FAIL;
  std::unique_ptr<CVIODynamicMemStream> out(openDynamicMemStream());
  if (!out) return E_OUTOFMEMORY;
  CV_STATUS s;
  try {
    if (request == nullptr || isSchemaRequest(data, length)) {
      s = m_extractor->writeDescription(*out);
    } else {
      // The text ends at its NUL.
      const size_t n = data ? strnlen(reinterpret_cast<const char*>(data), length) : 0;
      CVIOMemStream text;
      std::vector<uint8_t> copy(data, data + n);
      // The NUL is stored behind the text but not counted in the stream's length: the bytes "abc",
      // NUL, "xy" give n = 3, a copy of 4 bytes and a stream of 3.
      copy.push_back(0);
      s = text.initialize(copy.data(), (uint32_t)n);
      if (s == CV_OK) s = text.open();
      if (s == CV_OK) s = m_extractor->handleRequestText(text, *out);
    }
  } catch (...) {
    s = CV_FAILURE;
  }
  if (s != CV_OK) {
    // The caller sees only E_FAIL, so the log is the one place where the status itself is kept.
    logger().logStatus(s, "CVDtOrvixReader::GetWaveletData %s", getURL().c_str());
    return E_FAIL;
  }
  CVComRef<ICVMemoryObject> object;
  HRESULT hr = CVComAdaptor::CreateInstance(CLSID_CVMemoryObject, nullptr, IID_ICVMemoryObject, object.outVoid());
  if (FAILED(hr)) return hr;
  if (!object) return E_FAIL;
  // The reply is assigned only after this succeeds, so on every failure the caller finds null
  // there; detach then hands over the reference.
  hr = object->SetData(out->getBuffer(), out->getLength());
  if (FAILED(hr)) return hr;
  *reply = object.detach();
  return S_OK;
}

}  // namespace Corvane
