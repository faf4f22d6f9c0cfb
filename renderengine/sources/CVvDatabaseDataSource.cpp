#include "renderengine/sources/CVvDatabaseDataSource.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "foundation/support/CVUtils.h"
#include "platform/oci/cvoci.h"
#include "renderengine/com/CVvMemoryObject.h"
#include "renderengine/db/CVvPasswordCipher.h"
#include "renderengine/lookup/RengUtils.h"
#include "renderengine/url/CVUrl.h"

namespace Corvane {

namespace {

// Frees a cipher's text when it goes out of scope.
struct CipherText {
  char* text = nullptr;
  ~CipherText() { CVvPasswordCipher::freeText(text); }
};

}  // namespace

CVvDatabaseDataSource::~CVvDatabaseDataSource() { clearTexts(); }

void CVvDatabaseDataSource::set(Text& t, const std::string& value) {
  clear(t);
  t.value = value;
  t.held = true;
}

void CVvDatabaseDataSource::clear(Text& t) {
  if (!t.value.empty()) secureWipe(&t.value[0], t.value.size());
  t.value.clear();
  t.held = false;
}

void CVvDatabaseDataSource::clearTexts() {
  for (Text* t : {&m_url, &m_extension, &m_user, &m_password, &m_host, &m_instance, &m_connect}) clear(*t);
  m_port = 0;
  m_database = std::string::npos;
}

bool CVvDatabaseDataSource::refreshContext() {
  if (m_poolName.empty()) return false;
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCICPool* pool = nullptr;
  void* guard = nullptr;
  if (CVOCIFindSharedEnvironment(m_poolName.c_str(), &env, &err, &pool, &guard) != OCI_SUCCESS || env == nullptr) {
    // Withdrawn, or freed by its maker: the handles must not be used.
    m_env = nullptr;
    m_err = nullptr;
    m_pool = nullptr;
    m_mutex = nullptr;
    return false;
  }
  m_env = env;
  m_err = err;
  m_pool = pool;
  m_mutex = static_cast<CVMutex*>(guard);
  return true;
}

HRESULT CVvDatabaseDataSource::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVDataSourceBase)) return answer(static_cast<ICVDataSourceBase*>(this), out);
  if (IsEqualIID(iid, IID_ICVDataSourceInfo)) return answer(static_cast<ICVDataSourceInfo*>(this), out);
  if (IsEqualIID(iid, IID_ICVContentType)) return answer(static_cast<ICVContentType*>(this), out);
  if (IsEqualIID(iid, IID_ICVDatabaseSpecifier)) return answer(static_cast<ICVDatabaseSpecifier*>(this), out);
  if (IsEqualIID(iid, IID_ICVOracleContext)) {
    if (!refreshContext()) return E_NOINTERFACE;
    return answer(static_cast<ICVOracleContext*>(this), out);
  }
  return E_NOINTERFACE;
}

HRESULT CVvDatabaseDataSource::Init(const char* url, ICVMemoryObject** extension) {
  if (extension != nullptr) *extension = nullptr;
  if (url == nullptr) return E_INVALIDARG;
  clearTexts();
  HRESULT answer = S_OK;
  try {
    set(m_url, url);
    const CVUrl parsed(url);
    const char* v = parsed.getParameter("v");
    if (v == nullptr || std::atoi(v) != 1) return E_FAIL;

    const std::string& file = parsed.getFileName();
    const size_t dot = file.rfind('.');
    if (dot != std::string::npos) set(m_extension, file.substr(dot + 1));
    if (extension != nullptr && m_extension.held) {
      answer = CVvMemoryObject::createTextByClassId(m_extension.value.c_str(), extension);
      if (FAILED(answer)) return answer;
    }

    // "no.host" (and no host at all) leaves the instance to name the database.
    if (parsed.getHost() != "no.host" && !parsed.getHost().empty()) set(m_host, parsed.getHost());
    set(m_user, parsed.getUser());
    if (parsed.getPort() >= 0) m_port = (uint32_t)parsed.getPort();
    if (const char* i = parsed.getParameter("i")) set(m_instance, i);

    if (const char* p = parsed.getParameter("p")) {
      const std::string rasterId = file.substr(0, file.find('.'));
      CVvPasswordCipher cipher;
      CipherText password;
      if (cipher.setKey(text(m_host), m_port, text(m_instance), text(m_user), parsed.getPath().c_str(),
                        rasterId.c_str()) != CV_OK ||
          cipher.decrypt(p, &password.text) != CV_OK)
        return E_FAIL;
      set(m_password, password.text);
    } else if (!parsed.getPassword().empty()) {
      set(m_password, parsed.getPassword());
    }

    if (parsed.getScheme() == "oracle" && m_user.held && m_instance.held) {
      std::string c = m_user.value;
      if (m_password.held) c += "/" + m_password.value;
      c += "@";
      const size_t database = c.size();
      if (m_host.held) c += m_host.value;
      if (m_port != 0) c += ":" + std::to_string(m_port);
      if (m_host.held) c += "/";
      c += m_instance.value;
      set(m_connect, c);
      secureWipe(&c[0], c.size());
      // After the last '@': a password may hold one too, but never the part
      // that follows it.
      m_database = database;
    }

    if (const char* pool = parsed.getParameter("pool")) {
      m_poolName = pool;
      if (!refreshContext()) {
        m_poolName.clear();
        return E_FAIL;  // names no environment of this process
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const CVUtilException&) {
    return E_OUTOFMEMORY;
  }
  return answer;
}

const char* CVvDatabaseDataSource::GetDatabase() {
  if (!m_connect.held || m_database == std::string::npos) return nullptr;
  return m_connect.value.c_str() + m_database;
}

HRESULT CVvDatabaseDataSource::GetURL(ICVMemoryObject** url) {
  if (url == nullptr) return E_INVALIDARG;
  *url = nullptr;
  if (!m_url.held) return S_OK;
  return CVvMemoryObject::createTextByClassId(m_url.value.c_str(), url);
}

HRESULT CVvDatabaseDataSource::GetSize(uint32_t* low, uint32_t* high) {
  if (low == nullptr || high == nullptr) return E_INVALIDARG;
  *low = 0;
  *high = 0;
  return S_OK;
}

HRESULT CVvDatabaseDataSource::GetCreationTime(uint32_t* time) {
  if (time == nullptr) return E_INVALIDARG;
  *time = 0;
  return S_OK;
}

HRESULT CVvDatabaseDataSource::GetModificationTime(uint32_t* time) {
  if (time == nullptr) return E_INVALIDARG;
  *time = 0;
  return S_OK;
}

const char* CVvDatabaseDataSource::GetMimeType() { return RengUtils::ExtToMimeType(text(m_extension)); }

}  // namespace Corvane
