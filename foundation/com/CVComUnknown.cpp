/*
 * Implements the reference counting and interface lookup of COM objects, and turns class table
 * rows into factories and instances. A lookup enters NonDelegatingQueryInterface, which answers
 * IUnknown itself and hands other ids to the queryOwnInterface chain, where the root refuses what
 * is left. Module-wide atomic counters of live objects and server locks decide whether the module
 * may unload.
 */
#include "foundation/com/CVComUnknown.h"

#include "foundation/support/CVUtils.h"

namespace Corvane {

namespace {
int32_t g_liveObjects = 0;
int32_t g_serverLocks = 0;
}  // namespace

int32_t comLiveObjectCount() { return __atomic_load_n(&g_liveObjects, __ATOMIC_SEQ_CST); }
int32_t comServerLockCount() { return __atomic_load_n(&g_serverLocks, __ATOMIC_SEQ_CST); }

CVComUnknown::CVComUnknown() : m_controlling(nullptr), m_inner(this) {
  // Until setOuter supplies an outer object, the interface parts delegate to this object's own
  // inner unknown.
  m_controlling = &m_inner;
  atomicIncrement(&g_liveObjects);
}

CVComUnknown::~CVComUnknown() { atomicDecrement(&g_liveObjects); }

// The outer pointer is kept without a reference: the outer object already holds this one, and
// counting back would form a cycle that never frees.
HRESULT CVComUnknown::setOuter(IUnknown* outer) {
  if (outer != nullptr) m_controlling = outer;
  return S_OK;
}

HRESULT CVComUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IUnknown)) {
    if (out == nullptr) return E_INVALIDARG;
    NonDelegatingAddRef();
    *out = &m_inner;
    return S_OK;
  }
  return queryOwnInterface(iid, out);
}

ULONG CVComUnknown::NonDelegatingAddRef() { return (ULONG)atomicIncrement(&m_refCount); }

ULONG CVComUnknown::NonDelegatingRelease() {
  int32_t count = atomicDecrement(&m_refCount);
  if (count != 0) return (ULONG)count;
  // Runs before delete because a virtual call from the base destructor would no longer reach the
  // derived class's override.
  finalReleaseHook();
  delete this;
  return 0;
}

HRESULT CVComUnknown::queryOwnInterface(REFIID, void** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT CVComClassFactory::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IClassFactory)) return answer(static_cast<IClassFactory*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

HRESULT CVComClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  // An aggregating caller must ask for the inner unknown, which it then owns.
  if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  IUnknown* created = nullptr;
  HRESULT hr = m_entry->create(outer, &created);
  if (FAILED(hr)) return hr;
  // The count is 1 after creation, 2 after a successful query and 1 after the release below,
  // leaving the caller's reference alone.
  hr = created->QueryInterface(iid, out);
  created->Release();  // a failed query thus destroys the object
  return hr;
}

HRESULT CVComClassFactory::LockServer(BOOL lock) {
  if (lock)
    atomicIncrement(&g_serverLocks);
  else
    atomicDecrement(&g_serverLocks);
  return S_OK;
}

HRESULT comGetClassObject(const CVComClassEntry* table, REFCLSID clsid, REFIID iid, void** out) {
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  const CVComClassEntry* row = table;
  while (row != nullptr && row->clsid != nullptr && !IsEqualCLSID(*row->clsid, clsid)) ++row;
  if (row == nullptr || row->clsid == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  CVComClassFactory* factory = new (std::nothrow) CVComClassFactory(row);
  if (factory == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = factory->NonDelegatingQueryInterface(iid, out);
  // Drops the construction reference; if the query failed, this deletes the factory.
  factory->NonDelegatingRelease();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT comCanUnloadNow() { return (comLiveObjectCount() != 0 || comServerLockCount() > 0) ? S_FALSE : S_OK; }


}  // namespace Corvane
