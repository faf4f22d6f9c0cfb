/*
 * Logs one Oracle session on and off, either on an environment created here or through a pool on
 * the caller's environment. Both initialize forms first tear down the previous state, then copy
 * the logon texts that connect reads later. connect fills m_svc and disconnect clears it, so a
 * null m_svc means disconnected. Logon and logoff run under m_mutex, and the ownership flags tell
 * cleanup what it may free.
 */
#include "georaster/db/CVOCIConnection.h"

#include <cstdlib>
#include <cstring>

#include "foundation/support/CVLogger.h"
#include "georaster/db/CVOCILog.h"

namespace Corvane {

namespace {

// Null comes back both for a null text and for a failed malloc, so copyLogonTexts reports the two
// alike as out of memory.
char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// The pointer is taken by reference and nulled, so a second cleanup finds nothing left to free.
void freeText(char*& text, bool secret) {
  if (text != nullptr && secret) {
    // Going through a volatile pointer keeps the compiler from dropping these writes as dead
    // stores ahead of the free.
    volatile char* p = text;
    while (*p) *p++ = 0;
  }
  std::free(text);
  text = nullptr;
}

ub4 textLength(const char* text) { return (ub4)std::strlen(text); }

}  // namespace

CV_STATUS CVOCIConnection::setLogWriter(CVIOLogWriterInf* writer) {
  m_logWriter = writer;
  return CV_OK;
}

// Stops at the first text that cannot be copied; the copies made before it stay in the members
// until the next cleanup. instanceName is only the label for the log, because m_instance holds
// either an instance or a pool name.
CV_STATUS CVOCIConnection::copyLogonTexts(const char* user, const char* password, const char* instance,
                                          const char* instanceName) {
  const CVLogger logger(m_logWriter);
  if ((m_username = copyText(user)) == nullptr) {
    CV_LOG_ALLOCATION_ERROR(logger, "user");
    return CV_OUT_OF_MEMORY;
  }
  if ((m_password = copyText(password)) == nullptr) {
    CV_LOG_ALLOCATION_ERROR(logger, "pass");
    return CV_OUT_OF_MEMORY;
  }
  if ((m_instance = copyText(instance)) == nullptr) {
    CV_LOG_ALLOCATION_ERROR(logger, instanceName);
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

CV_STATUS CVOCIConnection::initialize(const char* user, const char* password, const char* instance) {
  cleanup();
  const CV_STATUS status = copyLogonTexts(user, password, instance, "inst");
  if (status != CV_OK) return status;
  // No error handle exists yet, so a failure here or in the handle allocation below is logged
  // without Oracle's message.
  if (CV_OCI_CALL(m_logWriter, nullptr,
                  OCIEnvCreate(&m_env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr)) !=
      OCI_SUCCESS)
    return CV_OCI_ENV_CREATE;
  m_ownenv = true;  // from here cleanup frees it, also when the next step fails
  if (CV_OCI_CALL(m_logWriter, nullptr,
                  OCIHandleAlloc(m_env, reinterpret_cast<void**>(&m_err), OCI_HTYPE_ERROR, 0, nullptr)) != OCI_SUCCESS)
    return CV_OCI_HANDLE_ALLOC;
  m_owncnx = true;
  m_pooled = false;
  return CV_OK;
}

CV_STATUS CVOCIConnection::initialize(OCIEnv* env, OCIError* err, const char* user, const char* password,
                                      const char* pool) {
  // Must come before the new handles are stored: logging off a session that is still open needs
  // the old m_err.
  cleanup();
  m_env = env;
  m_err = err;
  const CV_STATUS status = copyLogonTexts(user, password, pool, "pool");
  if (status != CV_OK) return status;
  m_pooled = true;
  m_owncnx = true;
  m_ownenv = false;
  return CV_OK;
}

void CVOCIConnection::setMutex(CVMutex* mutex, bool owned) {
  if (mutex == m_mutex && owned == m_ownmutex) return;
  CVMutex* old = m_mutex;
  const bool oldOwned = m_ownmutex;
  if (old != nullptr) old->lock();
  m_mutex = mutex;
  // Released before the delete below, because a mutex must not be destroyed while it is locked.
  if (old != nullptr) old->unlock();
  // Passing the present mutex with a different owned value changes only who frees it, hence the
  // old != mutex test.
  if (oldOwned && old != nullptr && old != mutex) delete old;
  m_ownmutex = owned;
}

CV_STATUS CVOCIConnection::connect() {
  if (!m_owncnx) {
    logOCIOrder(m_logWriter, "cannot connect(); handle externally created", "m_owncnx");
    return CV_OCI_ORDER;
  }
  if (m_svc != nullptr) {
    logOCIOrder(m_logWriter, "connect() called when already connected", "!m_svc");
    return CV_OCI_ORDER;
  }
  if (m_username == nullptr || m_password == nullptr || m_instance == nullptr) {
    logOCIOrder(m_logWriter, "connect() called but connection info missing",
                "(m_username && m_password && m_instance)");
    return CV_OCI_ORDER;
  }
  CVMutexLock hold(m_mutex);
  // With OCI_LOGON2_CPOOL Oracle reads m_instance as the name of a connection pool, otherwise as a
  // connect string.
  if (CV_OCI_CALL(m_logWriter, m_err,
                  OCILogon2(m_env, m_err, &m_svc, reinterpret_cast<const OraText*>(m_username), textLength(m_username),
                            reinterpret_cast<const OraText*>(m_password), textLength(m_password),
                            reinterpret_cast<const OraText*>(m_instance), textLength(m_instance),
                            m_pooled ? OCI_LOGON2_CPOOL : OCI_DEFAULT)) != OCI_SUCCESS) {
    // connect refuses to run while m_svc is set, so clearing it is what permits another try.
    m_svc = nullptr;
    return CV_OCI_LOGON;
  }
  return CV_OK;
}

CV_STATUS CVOCIConnection::disconnect() {
  if (!m_owncnx) {
    logOCIOrder(m_logWriter, "cannot disconnect(); handle externally created", "m_owncnx");
    return CV_OCI_ORDER;
  }
  if (m_svc == nullptr) {
    logOCIOrder(m_logWriter, "disconnect() called when already disconnected", "m_svc");
    return CV_OCI_ORDER;
  }
  sword result;
  {
    CVMutexLock hold(m_mutex);
    result = CV_OCI_CALL(m_logWriter, m_err, OCILogoff(m_svc, m_err));
    m_svc = nullptr;
  }
  return result == OCI_SUCCESS ? (CV_STATUS)CV_OK : (CV_STATUS)CV_OCI_LOGOFF;
}

void CVOCIConnection::cleanup() {
  // Logoff comes first because it uses the mutex, the error handle and the environment that are
  // released below. Its status is dropped, and m_svc is null afterwards even if the logoff failed.
  if (m_owncnx && m_svc != nullptr) disconnect();
  if (m_ownmutex) {
    delete m_mutex;
    m_mutex = nullptr;
    m_ownmutex = false;
  }
  if (m_ownenv && m_env != nullptr) {
    OCIHandleFree(m_env, OCI_HTYPE_ENV);  // the error handle goes with it
    m_env = nullptr;
    m_err = nullptr;
  }
  freeText(m_username, false);
  freeText(m_password, true);
  freeText(m_instance, false);
}

void CVOCIConnection::forgetPassword() { freeText(m_password, true); }

CV_STATUS CVOCIConnection::getLastErrorText(sb4* code, char** text) const {
  if (code != nullptr) *code = 0;
  if (text != nullptr) *text = nullptr;
  // Oracle answers OCI_ERROR while the buffer is too small for the message.
  constexpr ub4 kStep = 512, kLimit = 32768;
  sb4 found = 0;
  char* buffer = nullptr;
  sword result = OCI_ERROR;
  // Tries 512, 1024, 1536 and so on up to 32768 bytes while Oracle answers OCI_ERROR: a 700-byte
  // message fails the first round and fits in the second. A different answer, such as OCI_NO_DATA
  // when no error is pending, ends the loop at once.
  for (ub4 size = kStep; size <= kLimit && result == OCI_ERROR; size += kStep) {
    char* grown = static_cast<char*>(std::realloc(buffer, size));
    if (grown == nullptr) {
      // A failed realloc leaves the old block allocated, so it still has to be freed.
      std::free(buffer);
      CV_LOG_ALLOCATION_ERROR(CVLogger(m_logWriter), "errbuf");
      return CV_OUT_OF_MEMORY;
    }
    buffer = grown;
    result = OCIErrorGet(m_err, 1, nullptr, &found, reinterpret_cast<OraText*>(buffer), size, OCI_HTYPE_ERROR);
  }
  if (result != OCI_SUCCESS) {
    std::free(buffer);
    CVLogger(m_logWriter).logStatusText(CV_OCI_ERROR_GET, "unable to retrieve last error message");
    return CV_OCI_ERROR_GET;
  }
  if (code != nullptr) *code = found;
  if (text != nullptr)
    *text = buffer;
  else
    std::free(buffer);
  return CV_OK;
}

}  // namespace Corvane
