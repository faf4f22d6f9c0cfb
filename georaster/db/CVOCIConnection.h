// The Oracle login of one GeoRaster decoder or of the browse command.
//
// Two forms: with an environment of its own (initialize(user, password,
// instance)) the connection creates its environment and error handle and
// logs on directly to the instance ("host:port/instance" or "instance");
// with a shared environment (setMutex, then initialize(env, err, user,
// password, pool)) it logs on through the connection pool of that name, and
// the caller's mutex serialises every logon and logoff made on that
// environment. Statements, BLOB streams, the GeoRaster object and the raster
// data table take their handles from here.
//
// Calling order: construct, setLogWriter, initialize (either form), then
// any number of connect / work / disconnect rounds; the destructor runs
// cleanup. connect and disconnect answer 4 when called out of order (not
// initialized, already connected, already disconnected, logon data
// missing); a failed connect leaves the connection initialized and
// disconnected, ready for another try. The mutex (CVMutex) may be locked
// again by the thread that holds it, so a caller may hold it around a whole
// connect / work / disconnect span.
//
// The password is never logged: logged call texts name the field.
#pragma once

#include <cstdint>

#include "foundation/support/CVLogWriterInf.h"
#include "foundation/support/CVStatus.h"
#include "foundation/support/CVUtils.h"
#include "platform/oci/cvoci.h"

namespace Corvane {

// Status codes of the Oracle layer (the catalogue texts say which call).
enum : CV_STATUS {
  CV_OCI_ORDER = 4,  // an operation called in the wrong order or state
  CV_OCI_NOT_PREPARED = 53301,
  CV_OCI_LOB_WRITE = 53302,
  CV_OCI_LOB_FLUSH = 53303,
  CV_OCI_LOB_CLOSE = 53304,
  CV_OCI_LOB_OPEN = 53305,
  CV_OCI_LOB_CHUNK_SIZE = 53306,
  CV_OCI_DEFINE = 53315,
  CV_OCI_ATTR_GET = 53316,
  CV_OCI_EXECUTE = 53318,
  CV_OCI_BIND = 53320,
  CV_OCI_HANDLE_ALLOC = 53322,
  CV_OCI_PREPARE = 53323,
  CV_OCI_LOB_READ = 53325,
  CV_OCI_STREAM_SEEK = 53326,
  CV_OCI_SET_BUFFERING = 53327,
  CV_OCI_LOB_LENGTH = 53328,
  CV_OCI_PLUGIN_MISSING = 53333,  // a GeoRaster compression plug-in is not registered
  CV_OCI_ENV_CREATE = 53336,
  CV_OCI_LOGON = 53337,
  CV_OCI_LOGOFF = 53338,
  CV_OCI_NUMBER_TO_INT = 53342,
  CV_OCI_FETCH = 53344,
  CV_OCI_ATTR_SET = 53345,
  CV_OCI_ERROR_GET = 53346,
  CV_OCI_NO_MORE_DATA = 53347,
};

class CVOCIConnection {
 public:
  CVOCIConnection() {}
  ~CVOCIConnection() { cleanup(); }
  CVOCIConnection(const CVOCIConnection&) = delete;
  CVOCIConnection& operator=(const CVOCIConnection&) = delete;

  // Always 0; the writer is not owned and may be null.
  CV_STATUS setLogWriter(CVIOLogWriterInf* writer);
  // Own environment: 8 (a null or uncopyable text), 53336, 53322.
  CV_STATUS initialize(const char* user, const char* password, const char* instance);
  // Shared environment: the handles stay the caller's; 8 for a text.
  CV_STATUS initialize(OCIEnv* env, OCIError* err, const char* user, const char* password, const char* pool);
  // Replaces the mutex that guards logon and logoff, waiting for a logon or
  // logoff in progress; an owned mutex is freed with the connection.
  void setMutex(CVMutex* mutex, bool owned);
  CV_STATUS connect();     // 4, 53337
  CV_STATUS disconnect();  // 4, 53338 (the service context is dropped all the same)
  // Logs off when connected and frees what the connection owns.
  void cleanup();
  // Wipes and drops the password kept for connect: the session stays as it
  // is, and a later connect answers 4 until the next initialize.
  void forgetPassword();

  // Oracle's code and message for the first record of the error handle (the
  // last failing call's). *code is 0 unless the message was read; *text (text
  // may be null for the code alone) is a new text the caller frees (free),
  // null after a failure. 0; 8 when the text cannot be allocated; 53346
  // (logged) when no message can be read: no pending error, no error
  // handle, or a message longer than 32767 bytes.
  CV_STATUS getLastErrorText(sb4* code, char** text) const;

  OCIEnv* getEnvH() const { return m_env; }
  OCIError* getErrorH() const { return m_err; }
  OCISvcCtx* getSvcCtxH() const { return m_svc; }
  CVMutex* getMutex() const { return m_mutex; }
  CVIOLogWriterInf* getLogWriter() const { return m_logWriter; }

 private:
  CV_STATUS copyLogonTexts(const char* user, const char* password, const char* instance, const char* instanceName);

  OCIEnv* m_env = nullptr;
  OCIError* m_err = nullptr;
  OCISvcCtx* m_svc = nullptr;
  CVMutex* m_mutex = nullptr;
  char* m_username = nullptr;
  char* m_password = nullptr;
  char* m_instance = nullptr;
  bool m_ownenv = false;
  bool m_owncnx = false;
  bool m_ownmutex = false;
  bool m_pooled = false;
  CVIOLogWriterInf* m_logWriter = nullptr;
};

}  // namespace Corvane
