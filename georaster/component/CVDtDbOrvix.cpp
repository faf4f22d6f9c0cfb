/*
 * Presents a raster stored in an Oracle database as an image stage that can be decoded. Init finds
 * user, database and raster in the data source, logs on with a password from the caller, the data
 * source or a keychain, loads the raster's properties and makes the recomposer that fits its
 * compression, which becomes the stage the base class decodes from. The logon is not kept: a
 * CVOCILogonGuard ends it after Init, and DecodeBands logs on again for each call. Both hold
 * m_lock while they work. A failed Init gives back the stage, image and connection it made.
 */
#include "georaster/component/CVDtDbOrvix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/com/CVvMallocMemoryObject.h"
#include "foundation/support/CVLogger.h"
#include "georaster/component/CVOCILogonGuard.h"
#include "georaster/db/CVOCIConnection.h"
#include "georaster/db/CVOCILog.h"
#include "georaster/model/GeoRasterImage.h"
#include "georaster/jp2/JP2Recomposer.h"
#include "georaster/recompose/RawRecomposer.h"
#include "georaster/recompose/OG2Recomposer.h"
#include "georaster/recompose/OG3Recomposer.h"
#include "imagepipeline/core/CVIScene.h"
#include "renderengine/url/CVUrl.h"

namespace Corvane {

namespace {

constexpr const char* kSource = logSourceName(__FILE__);
// Oracle's "invalid username/password; logon denied": the one logon failure
// that another password may mend.
constexpr sb4 kOraInvalidLogon = 1017;

// Macros and not functions, so that __LINE__ is the line of the checked call. Both need a local
// called log where they are used and give the call's result back.
#define DB_RESULT(call, text) logCheckedResult(log, (call), (text), kSource, __LINE__)
#define DB_STATUS(call, text) logCheckedStatus(log, (call), (text), kSource, __LINE__)

// The raster id of a file name: its leading decimal digits (0 when it has
// none); false when they do not fit 64 bits.
bool rasterIdOf(const std::string& fileName, int64_t& id) {
  id = 0;
  for (char c : fileName) {
    if (c < '0' || c > '9') break;
    // The largest id is 9223372036854775807; one more overflows in the addition and is refused.
    // "42.x" gives 42, as the loop ends at the first other character.
    if (__builtin_mul_overflow(id, (int64_t)10, &id) || __builtin_add_overflow(id, (int64_t)(c - '0'), &id))
      return false;
  }
  return true;
}

// A memory object made by class id holding the bytes, as the keychain
// takes its keys and tokens.
HRESULT newMemoryObject(const CVLogger& log, const void* bytes, uint32_t length, CVComRef<ICVMemoryObject>& out) {
  HRESULT hr = DB_RESULT(CVComAdaptor::CreateInstance(CLSID_CVMemoryObject, nullptr, IID_ICVMemoryObject, out.outVoid()),
                         "CVComAdaptor::CreateInstance(CLSID_CVMemoryObject, NULL, IID_ICVMemoryObject, (void **)&pImem)");
  if (FAILED(hr)) return hr;
  if (!out) return E_FAIL;
  return DB_RESULT(out->SetData(bytes, length), "pImem->SetData(m, len)");
}

}  // namespace

HRESULT CVDtDbOrvix::create(IUnknown* outer, IUnknown** out) { return comCreateInstance<CVDtDbOrvix>(outer, out); }

CVDtDbOrvix::CVDtDbOrvix() : CVDtImageStageBase(true) {}

CVDtDbOrvix::~CVDtDbOrvix() {
  // m_recomposer is only borrowed from the reference the base class holds, so it is cleared before
  // the stage is let go.
  m_recomposer = nullptr;
  setImageStage(nullptr);
  wipePassword();
  if (m_keychain != nullptr) m_keychain->Release();
  m_keychain = nullptr;
  // The image (and its delegate) refer to the connection: they go first.
  if (m_gri != nullptr) m_gri->release();
  m_gri = nullptr;
  delete m_cnx;  // logs off when still logged on
  m_cnx = nullptr;
}

HRESULT CVDtDbOrvix::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVLockable)) return answer(static_cast<ICVLockable*>(this), out);
  if (IsEqualIID(iid, IID_ICVContentType)) return answer(static_cast<ICVContentType*>(this), out);
  return CVDtImageStageBase::queryOwnInterface(iid, out);
}

// ---------------------------------------------------------------------------
// Credentials
// ---------------------------------------------------------------------------

void CVDtDbOrvix::wipePassword() {
  // Overwritten before clear(), which only sets the length to 0 and leaves the characters in the
  // buffer.
  if (!m_password.empty()) secureWipe(&m_password[0], m_password.size());
  m_password.clear();
  m_hasPassword = false;
}

void CVDtDbOrvix::setPasswordText(const char* text, size_t length) {
  // The old text is wiped first, since assign() may move to a larger buffer and free the old one
  // with the password still in it. If assign() throws, m_hasPassword stays false.
  wipePassword();
  m_password.assign(text, length);
  m_hasPassword = true;
}

HRESULT CVDtDbOrvix::SetPassword(const char* password) {
  CVMutexLock lock(&m_lock);
  try {
    // Null forgets the password, so that the next logon looks to the data source or the keychain;
    // "" is an empty password that will be tried.
    if (password == nullptr)
      wipePassword();
    else
      setPasswordText(password, std::strlen(password));
  } catch (const std::bad_alloc&) {
    wipePassword();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CVDtDbOrvix::SetKeychain(ICVKeychain* keychain) {
  CVMutexLock lock(&m_lock);
  replaceHeld(m_keychain, keychain);
  return S_OK;
}

// Gets the password for the key into m_password. A keychain with ICVKeychain2 is given the key in
// a memory object, and the password is then read from that same object; a keychain without it is
// asked with no key at all, and reprompt has no effect on it.
HRESULT CVDtDbOrvix::askKeychain(const std::string& key, bool reprompt) {
  const CVLogger log = logger();
  if (m_keychain == nullptr) {
    CV_LOG_NULL_POINTER(log, "m_keychain");
    return E_FAIL;
  }
  CVComRef<ICVKeychain2> keychain2;
  HRESULT hr = DB_RESULT(m_keychain->QueryInterface(IID_ICVKeychain2, keychain2.outVoid()),
                         "m_keychain->QueryInterface(IID_ICVKeychain2, (void **)&pIkc2)");
  if (FAILED(hr) && hr != E_NOINTERFACE) return hr;
  CVComRef<ICVMemoryObject> credentials;
  if (keychain2) {
    // The size includes the closing zero: "user@db" goes in as 8 bytes.
    hr = newMemoryObject(log, key.c_str(), (uint32_t)key.size() + 1, credentials);
    if (FAILED(hr)) return hr;
    ICVMemoryObject* inOut = credentials.get();
    hr = DB_RESULT(keychain2->GetCredentials(&inOut, KCQM_DATABASE | (reprompt ? KCQM_REPROMPT : 0u)),
                   "pIkc2->GetCredentials(&pICredentials, KCQM_DATABASE | reprompt)");
    if (hr == E_ACCESSDENIED) return E_ABORT;  // stored as "no password"
    if (hr == E_ABORT) {
      // The user gave up on this key: whatever the keychain held for it did
      // not log on, so it is cleared and the next open asks again.
      HRESULT step = DB_RESULT(credentials->SetData(key.c_str(), (uint32_t)key.size() + 1),
                               "pICredentials->SetData((cv_uint8 *)key, strlen(key) + 1)");
      if (SUCCEEDED(step))
        step = DB_RESULT(keychain2->SetCredentials(credentials.get(), nullptr),
                         "pIkc2->SetCredentials(pICredentials, NULL)");
      return FAILED(step) ? step : E_ABORT;
    }
    if (FAILED(hr)) return hr;
  } else {
    ICVMemoryObject* answer = nullptr;
    hr = DB_RESULT(m_keychain->GetCredentials(&answer), "m_keychain->GetCredentials(&pICredentials)");
    credentials.reset(answer);
    if (FAILED(hr)) return hr;
  }
  if (!credentials || credentials->GetDataPtr() == nullptr || credentials->GetDataSize() == 0) {
    CV_LOG_NULL_POINTER(log, "m_password");
    return E_FAIL;
  }
  try {
    const char* text = static_cast<const char*>(credentials->GetDataPtr());
    // The keychain's bytes need not end in a zero, so the length is bounded by the data size: 8
    // bytes without a zero give 8 characters, "abc" and a zero give 3.
    setPasswordText(text, strnlen(text, credentials->GetDataSize()));
  } catch (const std::bad_alloc&) {
    wipePassword();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CVDtDbOrvix::storeInKeychain(const std::string& key) {
  const CVLogger log = logger();
  // Nothing to store into is a success: the logon has already worked and needs no keychain.
  if (m_keychain == nullptr) return S_OK;
  CVComRef<ICVKeychain2> keychain2;
  HRESULT hr = DB_RESULT(m_keychain->QueryInterface(IID_ICVKeychain2, keychain2.outVoid()),
                         "m_keychain->QueryInterface(IID_ICVKeychain2, (void **)&pIkc2)");
  if (FAILED(hr)) return hr == E_NOINTERFACE ? S_OK : hr;
  CVComRef<ICVMemoryObject> keyObject, token;
  hr = newMemoryObject(log, key.c_str(), (uint32_t)key.size() + 1, keyObject);
  if (SUCCEEDED(hr)) hr = newMemoryObject(log, m_password.c_str(), (uint32_t)m_password.size() + 1, token);
  if (FAILED(hr)) return hr;
  // A keychain keeps the first password stored for a key: the one that
  // logged on takes the place of whatever it held, under its lock.
  keychain2->Lock();
  hr = DB_RESULT(keychain2->SetCredentials(keyObject.get(), nullptr), "pIkc2->SetCredentials(pIkey, NULL)");
  if (SUCCEEDED(hr))
    hr = DB_RESULT(keychain2->SetCredentials(keyObject.get(), token.get()), "pIkc2->SetCredentials(pIkey, pItoken)");
  // No return stands between Lock() and here, so the lock is given up also when a SetCredentials
  // failed.
  keychain2->Unlock();
  return hr;
}

// ---------------------------------------------------------------------------
// Init
// ---------------------------------------------------------------------------

HRESULT CVDtDbOrvix::makeConnection(ICVDatabaseSpecifier* spec) {
  const CVLogger log = logger();
  // The password is handed over in initialize(), so each logon attempt gets a new connection. The
  // guard must have let go of the old one by now; logOnLoop sees to it with guard.end().
  delete m_cnx;
  m_cnx = new (std::nothrow) CVOCIConnection();
  if (m_cnx == nullptr) {
    log.log(CV_LOG_CRITICAL, "Allocation error: %s (file: %s line: %d)", "CVOCIConnection", kSource, __LINE__);
    return E_OUTOFMEMORY;
  }
  if (DB_STATUS(m_cnx->setLogWriter(log.writer()), "m_cnx->setLogWriter(m_pILogWriter)") != CV_OK) return E_FAIL;
  CVComRef<ICVOracleContext> context;
  // The result is not checked: the context is optional, and without it the connection is
  // initialised from the names and password alone.
  DB_RESULT(spec->QueryInterface(IID_ICVOracleContext, context.outVoid()),
            "pIDBSpec->QueryInterface(IID_ICVOracleContext, (void **)&pIOCtx)");
  CV_STATUS s;
  if (context) {
    // The handles passed below belong to the context, so its mutex comes with them.
    m_cnx->setMutex(context->GetMutex(), false);
    s = DB_STATUS(m_cnx->initialize(context->GetEnvH(), context->GetErrorH(), spec->GetUsername(),
                                    m_password.c_str(), spec->GetDatabase()),
                  "m_cnx->initialize(pIOCtx->GetEnvH(), pIOCtx->GetErrorH(), pIDBSpec->GetUsername(), m_password, "
                  "pIDBSpec->GetDatabase())");
  } else {
    s = DB_STATUS(m_cnx->initialize(spec->GetUsername(), m_password.c_str(), spec->GetDatabase()),
                  "m_cnx->initialize(pIDBSpec->GetUsername(), m_password, pIDBSpec->GetDatabase())");
  }
  if (s != CV_OK) {
    delete m_cnx;
    m_cnx = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

// Tries passwords in turn: the one already set, else the one in the data source, else the
// keychain's. If the data source's password is refused with ORA-01017, the second round skips the
// data source, since reprompt is set, and asks the keychain. Another logon error ends the loop at
// once. On success the guard still holds the logon for the caller.
HRESULT CVDtDbOrvix::logOnLoop(ICVDatabaseSpecifier* spec, const std::string& key, CVOCILogonGuard& guard) {
  const CVLogger log = logger();
  bool reprompt = false;
  for (int attempt = 1;; ++attempt) {
    if (!reprompt && !m_hasPassword) {
      if (const char* fromUrl = spec->GetPassword()) setPasswordText(fromUrl, std::strlen(fromUrl));
    }
    HRESULT hr = S_OK;
    if (!m_hasPassword && FAILED(hr = askKeychain(key, reprompt))) return hr;
    if (FAILED(hr = makeConnection(spec))) return hr;
    guard.reset(m_cnx);
    if (DB_STATUS(guard.logOn(), "m_cnx->connect()") == CV_OK) break;
    // Read before guard.end(), because the error handle holds the latest error and ending the
    // logon may replace it.
    const sb4 code = CVOCIMessage(m_cnx->getErrorH()).code;
    guard.end();
    if (code != kOraInvalidLogon) {
      // Not a refused password (the server cannot be reached, the database
      // is unknown, the account is locked): another password would not help.
      log.error("logon of %s failed (ORA-%05d); no other password is asked for", key.c_str(), (int)code);
      return E_FAIL;
    }
    // Also clears m_hasPassword, without which the next round would try the same password again.
    wipePassword();
    if (attempt >= kMaxLogonAttempts) {
      log.error("logon of %s refused %d times; no other password is asked for", key.c_str(), attempt);
      return E_FAIL;
    }
    reprompt = true;
  }
  // The password is stored only now that it has logged on, wherever it came from. A storing
  // failure is returned and makes Init fail.
  return storeInKeychain(key);
}

HRESULT CVDtDbOrvix::openObject(ICVDataSourceBase* source) {
  const CVLogger log = logger();
  CVComRef<ICVMemoryObject> url;
  HRESULT hr = DB_RESULT(source->GetURL(url.out()), "pIDataSource->GetURL(&pIMemURL)");
  if (FAILED(hr)) return hr;
  if (!url) {
    CV_LOG_NULL_POINTER(log, "pIMemURL");
    return E_FAIL;
  }
  const CVUrl parsed(memoryObjectText(url.get()).c_str());
  m_rasterDataTable = parsed.getPath();
  if (!rasterIdOf(parsed.getFileName(), m_rasterId)) {
    log.error("the raster id of %s does not fit 64 bits", parsed.getFileName().c_str());
    m_rasterId = 0;
    return E_FAIL;
  }
  if (m_gri != nullptr) m_gri->release();
  m_gri = GeoRasterImage::create();
  if (m_gri == nullptr) return E_OUTOFMEMORY;
  const char* rdt = m_rasterDataTable.c_str();
  const int64_t rid = m_rasterId;
  if (DB_STATUS(m_gri->initialize(*m_cnx, rdt, rid, 0), "m_gri->initialize(*m_cnx, rdt, rid, 0)") != CV_OK)
    return E_FAIL;
  // Must run before makeRecomposer, which chooses by the compression it finds in m_gri.
  if (DB_STATUS(m_gri->loadProperties(), "m_gri->loadProperties()") != CV_OK) return E_FAIL;
  return S_OK;
}

namespace {

// The wavelet recomposers' reader settings: the default memory model, the
// stream closed between reads.
constexpr int32_t kWaveletMemoryModel = 1;
constexpr int32_t kWaveletStreamMode = 3;

}  // namespace

HRESULT CVDtDbOrvix::makeRecomposer() {
  const CVLogger log = logger();
  // The recomposer becomes the decode stage once its initialize succeeded
  // (the logged call text names that initialize).
  auto adopt = [&](auto* r, auto initialize, const char* call) -> HRESULT {
    if (r == nullptr) return E_OUTOFMEMORY;
    if (DB_STATUS(initialize(r), call) != CV_OK) {
      r->release();
      return E_FAIL;
    }
    // The base class has to hold the recomposer before the reference from create() is given up; in
    // the other order the object could be gone before it becomes the stage.
    setImageStage(r);
    r->release();  // the base holds it now
    m_recomposer = r;
    return S_OK;
  };
  switch (m_gri->getCompression()) {
    case GeoRasterCompression::None:
      return adopt(RawRecomposer::create(), [&](RawRecomposer* r) { return r->initialize(m_gri); },
                   "rr->initialize(m_gri)");
    case GeoRasterCompression::OG3:
      return adopt(
          OG3Recomposer::create(),
          [&](OG3Recomposer* r) { return r->initialize(m_gri, kWaveletMemoryModel, kWaveletStreamMode); },
          "og3r->initialize(m_gri, mdef, sdef)");
    case GeoRasterCompression::OG2:
      return adopt(
          OG2Recomposer::create(),
          [&](OG2Recomposer* r) { return r->initialize(m_gri, kWaveletMemoryModel, kWaveletStreamMode); },
          "og2r->initialize(m_gri, mdef, sdef)");
    case GeoRasterCompression::JP2:
      return adopt(JP2Recomposer::create(), [&](JP2Recomposer* r) { return r->initialize(m_gri, true); },
                   "jr->initialize(m_gri, true)");
    default:
      return E_FAIL;  // loadProperties refuses other compressions
  }
}

// Undoes a full or partly done Init, users before what they use: stage, image, connection. The
// password and the keychain stay, so a later Init can try again with them.
void CVDtDbOrvix::releaseObject() {
  setInitialized(false);
  m_recomposer = nullptr;
  setImageStage(nullptr);
  if (m_gri != nullptr) m_gri->release();
  m_gri = nullptr;
  delete m_cnx;
  m_cnx = nullptr;
  m_rasterDataTable.clear();
  m_rasterId = 0;
}

HRESULT CVDtDbOrvix::Init() {
  CVMutexLock lock(&m_lock);
  if (isInitialized()) return S_OK;
  HRESULT hr;
  try {
    hr = initLocked();
  } catch (const CVUtilException& e) {
    hr = e.getStatus() == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // initLocked has returned or been unwound by now, so its guard is gone before the connection it
  // pointed to is deleted.
  if (FAILED(hr)) releaseObject();
  return hr;
}

HRESULT CVDtDbOrvix::initLocked() {
  const CVLogger log = logger();
  CVComRef<ICVDataSourceBase> source;
  HRESULT hr = DB_RESULT(GetDataSource(source.out()), "GetDataSource(&pIDataSource)");
  if (FAILED(hr)) return hr;
  if (!source) {
    CV_LOG_NULL_POINTER(log, "pIDataSource");
    return E_FAIL;
  }
  CVComRef<ICVDatabaseSpecifier> spec;
  hr = DB_RESULT(source->QueryInterface(IID_ICVDatabaseSpecifier, spec.outVoid()),
                 "pIDataSource-> QueryInterface(IID_ICVDatabaseSpecifier, (void **) &pIDBSpec)");
  if (FAILED(hr)) return hr;
  if (!spec) return E_NOINTERFACE;
  // Checked here because both names go into the key string below, which must not be built from
  // null.
  if (spec->GetUsername() == nullptr) {
    CV_LOG_NULL_POINTER(log, "(pIDBSpec->GetUsername())");
    return E_FAIL;
  }
  if (spec->GetDatabase() == nullptr) {
    CV_LOG_NULL_POINTER(log, "(pIDBSpec->GetDatabase())");
    return E_FAIL;
  }
  const std::string key = std::string(spec->GetUsername()) + "@" + spec->GetDatabase();

  // The guard goes before the connection it holds (declared after it, the
  // connection being the object's), on every way out.
  CVOCILogonGuard guard;
  if (FAILED(hr = logOnLoop(spec.get(), key, guard))) return hr;
  if (FAILED(hr = openObject(source.get()))) return hr;
  if (FAILED(hr = makeRecomposer())) return hr;
  if (initRasterProps(false) != CV_OK) return E_FAIL;
  initNativeLayout();
  rasterProps().caps |= CVV_CAP_OCTAVE_MAG;
  setInitialized(true);
  // What the recomposer opened while it initialised is not kept.
  m_recomposer->prepareForScene(nullptr);
  guard.end();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Decoding and the content type
// ---------------------------------------------------------------------------

HRESULT CVDtDbOrvix::DecodeBands(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                                 CVvDecodeProgress* reserved) {
  CVMutexLock lock(&m_lock);
  const CVLogger log = logger();
  if (!isInitialized() || m_recomposer == nullptr) {
    CV_LOG_NULL_POINTER(log, "m_recomposer");
    return E_INVALIDARG;
  }
  if (m_cnx == nullptr) {
    CV_LOG_NULL_POINTER(log, "m_cnx");
    return E_INVALIDARG;
  }
  if (config == nullptr) return E_INVALIDARG;
  // Declared first, so that the blocks are released while still logged on.
  CVOCILogonGuard guard;
  try {
    const CVIScene scene(config->x, config->y, config->width, config->height, config->mag);
    m_cnx->setLogWriter(log.writer());  // the writer may have changed since Init
    guard.reset(m_cnx);
    if (DB_STATUS(guard.logOn(), "m_cnx->connect()") != CV_OK) return E_FAIL;
    HRESULT hr = E_FAIL;
    // The base class decodes through the stage, which is this same recomposer, so it has to be
    // prepared for the scene first. If that fails, hr keeps E_FAIL.
    if (DB_STATUS(m_recomposer->prepareForScene(&scene), "m_recomposer->prepareForScene(&scene)") == CV_OK)
      hr = CVDtImageStageBase::DecodeBands(config, quality, bandMap, reserved);
    // Null lets go of the scene's blocks; done whether or not the decoding worked, and while the
    // guard still holds the logon.
    m_recomposer->prepareForScene(nullptr);
    return hr;
  } catch (const CVUtilException& e) {
    // The guard stands outside the try block, so it is still alive here and the blocks are let go
    // before the logon ends.
    m_recomposer->prepareForScene(nullptr);
    return e.getStatus() == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    m_recomposer->prepareForScene(nullptr);
    return E_OUTOFMEMORY;
  }
}

const char* CVDtDbOrvix::GetExtension() {
  CVMutexLock lock(&m_lock);
  const CVLogger log = logger();
  // Null also stands for an object that is not open, not only for a failed logon.
  if (m_gri == nullptr || m_cnx == nullptr) return nullptr;
  CVOCILogonGuard guard;
  guard.reset(m_cnx);
  if (DB_STATUS(guard.logOn(), "m_cnx->connect()") != CV_OK) return nullptr;
  return compressionToString(m_gri->getCompression());
}

}  // namespace Corvane
