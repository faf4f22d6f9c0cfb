// Environments, handles, descriptors, error records and attributes.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/oci/ociimpl.h"

namespace cvoci {

// Creates and frees the handles of the OCI layer and keeps their error records and statement
// attributes. Handles derive from Header, whose magic and type isHandle checks before a call uses
// the pointer; ~Header overwrites the magic. An environment owns what is allocated from it: adopt
// enters a handle in env->children, release takes it out, and freeing the environment deletes what
// is left. Errors go from fail through setError into the OCIError handle, where OCIErrorGet reads
// them until they are cleared or replaced.
bool isHandle(const void* h, ub4 type) {
  if (h == nullptr) return false;
  const Header* header = static_cast<const Header*>(h);
  return header->magic == kLiveMagic && header->type == type;
}

void adopt(OCIEnv* env, Header* h) {
  std::lock_guard<std::recursive_mutex> lock(env->mutex);
  env->children.insert(h);
}

// Must run before h is deleted on its own; an entry left in children would be deleted a second
// time with the environment.
void release(Header* h) {
  OCIEnv* env = h->env;
  std::lock_guard<std::recursive_mutex> lock(env->mutex);
  env->children.erase(h);
}

void clearError(OCIError* err) {
  if (isHandle(err, OCI_HTYPE_ERROR)) err->records.clear();
}

// Code 942 without detail becomes "ORA-00942: table or view does not exist". A null err or a
// handle of another type is ignored, so callers may pass their errhp unchecked.
void setError(OCIError* err, sb4 code, const std::string& detail) {
  if (!isHandle(err, OCI_HTYPE_ERROR)) return;
  char head[16];
  std::snprintf(head, sizeof head, "ORA-%05d: ", (int)code);
  std::string text = std::string(head) + oraText(code);
  if (!detail.empty()) text += " (" + detail + ")";
  err->records.assign(1, OCIError::Record{code, text});
}

sword fail(OCIError* err, sb4 code, const std::string& detail) {
  setError(err, code, detail);
  return OCI_ERROR;
}

}  // namespace cvoci

using namespace cvoci;

OCISvcCtx::~OCISvcCtx() {
  if (session == nullptr) return;
  if (session->pool != nullptr) {
    std::lock_guard<std::mutex> lock(session->pool->mutex);
    // The pool must not keep a pointer to a session that is about to go. If the pool went first,
    // ~OCICPool has already set session->pool to null.
    session->pool->busy.erase(session);
  }
  delete session;  // an abandoned session rolls back, as a lost connection does
}

OCICPool::~OCICPool() {
  // closeIdle takes the same non-recursive mutex, so it has to finish before the lock below is
  // taken.
  closeIdle();
  std::lock_guard<std::mutex> lock(mutex);
  for (Session* s : busy) s->pool = nullptr;  // their logoff then closes them
  busy.clear();
}

// Empties the idle list under the lock but deletes the sessions after releasing it, so other users
// of the pool do not wait for the teardown.
void OCICPool::closeIdle() {
  std::vector<Session*> gone;
  {
    std::lock_guard<std::mutex> lock(mutex);
    gone.swap(idle);
  }
  for (Session* s : gone) delete s;
}

extern "C" {

sword OCIEnvCreate(OCIEnv** envp, ub4 mode, void*, void* (*)(void*, size_t), void* (*)(void*, void*, size_t),
                   void (*)(void*, void*), size_t xtramem_sz, void** usrmempp) {
  if (envp == nullptr) return OCI_INVALID_HANDLE;
  *envp = nullptr;
  if (xtramem_sz != 0 || usrmempp != nullptr) return OCI_ERROR;  // no user memory in this layer
  OCIEnv* env = new (std::nothrow) OCIEnv(mode);
  if (env == nullptr) return OCI_ERROR;
  *envp = env;
  return OCI_SUCCESS;
}

sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz, void** usrmempp) {
  if (hndlpp == nullptr || !isHandle(parenth, OCI_HTYPE_ENV)) return OCI_INVALID_HANDLE;
  *hndlpp = nullptr;
  if (xtramem_sz != 0 || usrmempp != nullptr) return OCI_ERROR;
  // The parent is const in the signature, but adopt has to lock its mutex and change its children.
  OCIEnv* env = const_cast<OCIEnv*>(static_cast<const OCIEnv*>(parenth));
  Header* h = nullptr;
  switch (type) {
    case OCI_HTYPE_ERROR:
      h = new (std::nothrow) OCIError(env);
      break;
    case OCI_HTYPE_STMT:
      h = new (std::nothrow) OCIStmt(env);
      break;
    case OCI_HTYPE_CPOOL:
      h = new (std::nothrow) OCICPool(env);
      break;
    default:
      return OCI_ERROR;  // service contexts come from OCILogon2
  }
  if (h == nullptr) return OCI_ERROR;
  adopt(env, h);
  *hndlpp = h;
  return OCI_SUCCESS;
}

sword OCIHandleFree(void* hndlp, ub4 type) {
  if (!isHandle(hndlp, type)) return OCI_INVALID_HANDLE;
  Header* h = static_cast<Header*>(hndlp);
  // An environment takes its error handles and pools along, and every entry
  // naming it goes with them.
  if (type == OCI_HTYPE_ENV || type == OCI_HTYPE_ERROR || type == OCI_HTYPE_CPOOL) forgetSharedHandle(h);
  if (type != OCI_HTYPE_ENV) {
    if (type == OCI_HTYPE_CPOOL) {
      OCICPool* pool = static_cast<OCICPool*>(h);
      std::lock_guard<std::recursive_mutex> lock(h->env->mutex);
      auto it = h->env->pools.find(pool->name);
      // Only the entry for this very pool is removed; a different pool registered under the same
      // name keeps its place.
      if (it != h->env->pools.end() && it->second == pool) h->env->pools.erase(it);
    }
    release(h);
    delete h;
    return OCI_SUCCESS;
  }
  // An environment takes everything made from it along: sessions first (a
  // pooled one still refers to its pool), then pools, then the rest.
  OCIEnv* env = static_cast<OCIEnv*>(h);
  std::set<Header*> children;
  {
    std::lock_guard<std::recursive_mutex> lock(env->mutex);
    children.swap(env->children);
    env->pools.clear();
  }
  // Pass 0 takes whatever the first two left, such as error handles, statements and locators.
  // Service contexts must go before pools because ~OCISvcCtx locks the mutex of its session's
  // pool.
  for (ub4 pass : {(ub4)OCI_HTYPE_SVCCTX, (ub4)OCI_HTYPE_CPOOL, 0u})
    for (auto it = children.begin(); it != children.end();) {
      if (pass == 0 || (*it)->type == pass) {
        delete *it;
        it = children.erase(it);
      } else {
        ++it;
      }
    }
  delete env;
  return OCI_SUCCESS;
}

sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type, size_t xtramem_sz, void** usrmempp) {
  if (descpp == nullptr || !isHandle(parenth, OCI_HTYPE_ENV)) return OCI_INVALID_HANDLE;
  *descpp = nullptr;
  if (type != OCI_DTYPE_LOB || xtramem_sz != 0 || usrmempp != nullptr) return OCI_ERROR;
  OCIEnv* env = const_cast<OCIEnv*>(static_cast<const OCIEnv*>(parenth));
  OCILobLocator* loc = new (std::nothrow) OCILobLocator(env);
  if (loc == nullptr) return OCI_ERROR;
  adopt(env, loc);
  *descpp = loc;
  return OCI_SUCCESS;
}

// Frees the locator only; the large object it names stays on the server.
sword OCIDescriptorFree(void* descp, ub4 type) {
  if (!isHandle(descp, type) || type != OCI_DTYPE_LOB) return OCI_INVALID_HANDLE;
  Header* h = static_cast<Header*>(descp);
  release(h);
  delete h;
  return OCI_SUCCESS;
}

sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4 type) {
  // The outputs are reset before any check, so a caller who ignores the return code finds code 0
  // and empty text.
  if (errcodep != nullptr) *errcodep = 0;
  if (bufp != nullptr && bufsiz > 0) bufp[0] = 0;
  if (sqlstate != nullptr) sqlstate[0] = 0;
  if (type == OCI_HTYPE_ENV) return isHandle(hndlp, OCI_HTYPE_ENV) ? OCI_NO_DATA : OCI_INVALID_HANDLE;
  if (type != OCI_HTYPE_ERROR || !isHandle(hndlp, OCI_HTYPE_ERROR)) return OCI_INVALID_HANDLE;
  OCIError* err = static_cast<OCIError*>(hndlp);
  // Record numbers start at 1. setError keeps a single record, so asking for record 2 ends a
  // caller's loop with OCI_NO_DATA.
  if (recordno == 0 || recordno > err->records.size()) return OCI_NO_DATA;
  const OCIError::Record& r = err->records[recordno - 1];
  if (errcodep != nullptr) *errcodep = r.code;
  if (bufp == nullptr || bufsiz == 0) return OCI_SUCCESS;
  // One byte is kept for the terminator: with bufsiz 10 and a 30-byte text, 9 bytes are copied and
  // OCI_ERROR reports the cut. The error code has already been stored by then.
  const size_t n = r.text.size() < bufsiz - 1 ? r.text.size() : bufsiz - 1;
  std::memcpy(bufp, r.text.data(), n);
  bufp[n] = 0;
  return n < r.text.size() ? OCI_ERROR : OCI_SUCCESS;
}

sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype, OCIError* errhp) {
  if (!isHandle(trgthndlp, trghndltyp) || attributep == nullptr) return OCI_INVALID_HANDLE;
  clearError(errhp);
  if (trghndltyp != OCI_HTYPE_STMT) return fail(errhp, ORA_BAD_ATTRIBUTE);
  const OCIStmt* stmt = static_cast<const OCIStmt*>(trgthndlp);
  auto put4 = [&](ub4 v) {
    std::memcpy(attributep, &v, sizeof v);
    if (sizep != nullptr) *sizep = sizeof v;
    return OCI_SUCCESS;
  };
  switch (attrtype) {
    case OCI_ATTR_ROW_COUNT:
      return put4(stmt->scanned.query ? (ub4)stmt->maxRow : stmt->rowCount);
    case OCI_ATTR_PARAM_COUNT:
      return put4(stmt->result ? (ub4)PQnfields(stmt->result.get()) : 0);
    case OCI_ATTR_PREFETCH_ROWS:
      return put4(stmt->prefetchRows);
    case OCI_ATTR_PREFETCH_MEMORY:
      return put4(stmt->prefetchMemory);
    // The statement type is a ub2, so this case writes two bytes and must not go through put4.
    case OCI_ATTR_STMT_TYPE: {
      const ub2 kind = stmt->scanned.kind;
      std::memcpy(attributep, &kind, sizeof kind);
      if (sizep != nullptr) *sizep = sizeof kind;
      return OCI_SUCCESS;
    }
    default:
      return fail(errhp, ORA_BAD_ATTRIBUTE);
  }
}

sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4, ub4 attrtype, OCIError* errhp) {
  if (!isHandle(trgthndlp, trghndltyp) || attributep == nullptr) return OCI_INVALID_HANDLE;
  clearError(errhp);
  if (trghndltyp != OCI_HTYPE_STMT) return fail(errhp, ORA_BAD_ATTRIBUTE);
  OCIStmt* stmt = static_cast<OCIStmt*>(trgthndlp);
  ub4 v;
  // The value is read as a ub4 before attrtype is looked at, so attributep must point at that many
  // readable bytes.
  std::memcpy(&v, attributep, sizeof v);
  // Prefetching tunes round trips in Oracle; results arrive whole here, so
  // the values are kept and answered back, nothing more.
  switch (attrtype) {
    case OCI_ATTR_PREFETCH_ROWS:
      stmt->prefetchRows = v;
      return OCI_SUCCESS;
    case OCI_ATTR_PREFETCH_MEMORY:
      stmt->prefetchMemory = v;
      return OCI_SUCCESS;
    default:
      return fail(errhp, ORA_BAD_ATTRIBUTE);
  }
}

}  // extern "C"
