// The base of every COM object of the system, aggregation included, and the
// class table with its class factory and the DLL entry points' cores.
#pragma once

#include <new>

#include "foundation/support/CVStatus.h"
#include "platform/win32/wintypes.h"

namespace Corvane {

// Counters of this module (each shared module compiles in its own copy):
// every CVComUnknown alive, factories included, and IClassFactory locks.
int32_t comLiveObjectCount();
int32_t comServerLockCount();

// The non-delegating unknown: the object's own reference count and interface
// lookup, which an aggregating outer object holds.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

class CVComUnknown : public INonDelegatingUnknown {
 public:
  CVComUnknown();
  CVComUnknown(const CVComUnknown&) = delete;
  CVComUnknown& operator=(const CVComUnknown&) = delete;

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;
  virtual ~CVComUnknown();
  // Answers the interfaces a class adds (after an AddRef through the part),
  // else asks its base class; the root answers E_NOINTERFACE.
  virtual HRESULT queryOwnInterface(REFIID iid, void** out);
  // Called by the creator right after construction; a failure destroys it.
  virtual HRESULT initHook() { return S_OK; }
  // Called just before the object is deleted by its last release.
  virtual void finalReleaseHook() {}

  // Aggregation: every interface part delegates to this outer unknown.
  HRESULT setOuter(IUnknown* outer);
  IUnknown* controllingUnknown() const { return m_controlling; }
  // What an outer object holds, and what IID_IUnknown answers.
  IUnknown* nonDelegatingUnknown() { return &m_inner; }
  int32_t refCount() const { return m_refCount; }

 protected:
  // Hands out an interface part of this object with a reference.
  template <class I>
  HRESULT answer(I* part, void** out) {
    part->AddRef();
    *out = part;
    return S_OK;
  }

 private:
  // The non-delegating unknown as a real IUnknown: a separate small object, so
  // that the delegating QueryInterface/AddRef/Release of the interface parts
  // (which override every IUnknown base of the class) never reach it.
  struct Inner : IUnknown {
    explicit Inner(CVComUnknown* owner) : m_owner(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
      return m_owner->NonDelegatingQueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_owner->NonDelegatingAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_owner->NonDelegatingRelease(); }
    CVComUnknown* m_owner;
  };

  int32_t m_refCount = 1;
  IUnknown* m_controlling;
  Inner m_inner;
};

// The IUnknown operations of the interface parts: all three forward to the
// controlling unknown. Put it in the public section of each concrete class.
#define CV_COM_DELEGATING_UNKNOWN                                                   \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid_, void** out_) override {    \
    return controllingUnknown()->QueryInterface(iid_, out_);                       \
  }                                                                                 \
  ULONG STDMETHODCALLTYPE AddRef() override { return controllingUnknown()->AddRef(); } \
  ULONG STDMETHODCALLTYPE Release() override { return controllingUnknown()->Release(); }

// A row of a class table; the table ends with an all-zero row.
typedef HRESULT (*CVComCreator)(IUnknown* outer, IUnknown** out);
struct CVComClassEntry {
  const CLSID* clsid;
  CVComCreator create;
  const char* name;
  uintptr_t reserved0;
  uintptr_t reserved1;
};

// The creator of a class table row for class T (default-constructible):
// E_INVALIDARG for a null out, E_OUTOFMEMORY when the object cannot be made
// (its constructor may throw CVUtilException, of status 8 for memory, which
// never leaves the module), E_FAIL when its post-construction check fails.
template <class T>
HRESULT comCreateInstance(IUnknown* outer, IUnknown** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  T* object = nullptr;
  try {
    object = new (std::nothrow) T();
  } catch (const CVUtilException& e) {
    return e.getStatus() == CV_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (object == nullptr) return E_OUTOFMEMORY;
  object->setOuter(outer);
  if (FAILED(object->initHook())) {
    delete object;
    return E_FAIL;
  }
  *out = object->nonDelegatingUnknown();
  return S_OK;
}

// The class object of one class table row.
class CVComClassFactory : public CVComUnknown, public IClassFactory {
 public:
  explicit CVComClassFactory(const CVComClassEntry* entry) : m_entry(entry) {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  const CVComClassEntry* m_entry;
};

// Core of DllGetClassObject: a factory for the row of clsid.
HRESULT comGetClassObject(const CVComClassEntry* table, REFCLSID clsid, REFIID iid, void** out);
// Core of DllCanUnloadNow: S_FALSE while objects or server locks are alive.
HRESULT comCanUnloadNow();

// Creates objects of other components by class id (in-process servers).
class CVComAdaptor {
 public:
  static HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out);
  // COM for the calling thread (CoInitializeEx, no concurrency flags): what a
  // host calls once when creating a component failed, before trying again.
  static HRESULT Initialize();
};

}  // namespace Corvane
