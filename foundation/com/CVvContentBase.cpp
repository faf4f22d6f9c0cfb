/*
 * Links content objects into a chain through m_contained and passes raster, decode, source and
 * init calls to the next object down; with nothing contained those calls return E_FAIL.
 * FindInterface searches the same chain from the top, while PushContainedImp and PopContainedImp
 * change it at the top and keep it free of loops. The validate pair checks a decode request
 * against the native layout before pixels are written. CVvDatatypeBase instead holds a data source
 * itself, so source calls that reach it are answered there. The members are counted COM
 * references, released on replacement or destruction.
 */
#include "foundation/com/CVvContentBase.h"

#include <vector>

#include "foundation/com/CVComPtrUtil.h"
#include "foundation/support/CVUrlRedact.h"

namespace Corvane {

namespace {

// Longest chain walked when looking for cycles; a foreign chain longer than
// this is taken to loop.
constexpr int kMaxChain = 4096;

// COM identity of an object: its IUnknown pointer (no reference kept).
IUnknown* identityOf(IUnknown* object) {
  // One object can expose several interface pointers with different addresses, so only the
  // IUnknown pointers can be compared. If the query fails, the pointer passed in stands for the
  // object.
  IUnknown* unknown = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown))) ||
      unknown == nullptr)
    return object;
  // The result serves for comparison only; the object stays alive through references held
  // elsewhere.
  unknown->Release();
  return unknown;
}

// Identities of imp and every imp below it; false when the chain does not
// end within kMaxChain links.
bool collectChain(ICVContentImp* imp, std::vector<IUnknown*>& out) {
  // Holds one reference at a time: the one GetContainedImp gives on the next link replaces the one
  // on the current link. A null imp yields true and adds nothing.
  ICVContentImp* current = imp;
  if (current) current->AddRef();
  for (int n = 0; current != nullptr; ++n) {
    // A chain of exactly 4096 links still passes, because current is null by the time n reaches
    // 4096; a 4097th link makes the result false.
    if (n == kMaxChain) {
      current->Release();
      return false;
    }
    out.push_back(identityOf(current));
    ICVContentImp* next = nullptr;
    if (FAILED(current->GetContainedImp(&next))) next = nullptr;
    current->Release();
    current = next;
  }
  return true;
}

bool contains(const std::vector<IUnknown*>& v, IUnknown* p) {
  for (IUnknown* q : v)
    if (q == p) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// CVvContentBase
// ---------------------------------------------------------------------------

CVvContentBase::~CVvContentBase() {
  if (m_contained) m_contained->Release();
  m_contained = nullptr;
  if (m_logWriter) m_logWriter->Release();
  m_logWriter = nullptr;
  if (m_engine) m_engine->Release();
  m_engine = nullptr;
}

HRESULT CVvContentBase::queryOwnInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (IsEqualIID(iid, IID_ICVContentImp)) return answer(static_cast<ICVContentImp*>(this), out);
  // Both ids get the same pointer, which relies on ICVLoggable2 extending ICVLoggable.
  if (IsEqualIID(iid, IID_ICVLoggable) || IsEqualIID(iid, IID_ICVLoggable2))
    return answer(static_cast<ICVLoggable2*>(this), out);
  if (IsEqualIID(iid, IID_ICVRenderingEngineUser)) return answer(static_cast<ICVRenderingEngineUser*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

HRESULT CVvContentBase::GetRasterProps(CVvRasterProps* props) {
  return m_contained ? m_contained->GetRasterProps(props) : E_FAIL;
}

HRESULT CVvContentBase::Decode(CVvDecodeBufConfig* config, int32_t quality, CVvDecodeProgress* reserved) {
  if (m_contained == nullptr) return E_FAIL;
  CVvRasterProps scratch = {};
  scratch.size = sizeof(CVvRasterProps);
  m_contained->GetRasterProps(&scratch);  // lets a lazy content set itself up; its answer is not needed
  return m_contained->Decode(config, quality, reserved);
}

HRESULT CVvContentBase::SetDataSource(ICVDataSourceBase* source) {
  return m_contained ? m_contained->SetDataSource(source) : E_FAIL;
}

HRESULT CVvContentBase::GetDataSource(ICVDataSourceBase** source) {
  return m_contained ? m_contained->GetDataSource(source) : E_FAIL;
}

HRESULT CVvContentBase::Init() { return m_contained ? m_contained->Init() : E_FAIL; }

HRESULT CVvContentBase::FindInterface(REFIID iid, void** out) {
  // This object's own answer wins over any below it. A null out ends the search here.
  HRESULT hr = QueryInterface(iid, out);
  if (FAILED(hr) && m_contained != nullptr && out != nullptr) return m_contained->FindInterface(iid, out);
  return hr;
}

HRESULT CVvContentBase::PushContainedImp(ICVContentImp* imp) {
  if (imp == nullptr) return E_INVALIDARG;
  // A chain must stay a list: imp, the imps below it, this and the imps
  // below this must all differ, or FindInterface and the forwarding
  // operations would never end.
  std::vector<IUnknown*> ours;
  // Including this object's own identity refuses pushing it onto itself, or pushing a chain that
  // already contains it.
  ours.push_back(identityOf(static_cast<ICVContentImp*>(this)));
  if (!collectChain(m_contained, ours)) return E_INVALIDARG;
  std::vector<IUnknown*> theirs;
  if (!collectChain(imp, theirs)) return E_INVALIDARG;
  for (IUnknown* p : theirs)
    if (contains(ours, p)) return E_INVALIDARG;

  if (m_contained != nullptr) {
    // The old chain goes below the whole chain of imp: its last imp takes
    // it (for an imp without a chain, that is imp itself).
    ICVContentImp* last = imp;
    last->AddRef();
    // This ends because collectChain has already reached the end of the same chain; a failing
    // GetContainedImp counts as the end in both walks.
    for (;;) {
      ICVContentImp* next = nullptr;
      if (FAILED(last->GetContainedImp(&next)) || next == nullptr) break;
      last->Release();
      last = next;
    }
    // With A, B below this object and X, Y pushed, last is Y, which takes A, giving X, Y, A, B. On
    // failure m_contained is left as it was.
    HRESULT hr = last->PushContainedImp(m_contained);
    last->Release();
    if (FAILED(hr)) return hr;
  }
  replaceHeld(m_contained, imp);
  return S_OK;
}

HRESULT CVvContentBase::PopContainedImp(ICVContentImp** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // An empty chain is a success with a null result, so callers must test the pointer as well as
  // the code.
  if (m_contained == nullptr) return S_OK;
  ICVContentImp* popped = m_contained;
  // This reference is the caller's.
  popped->AddRef();
  *out = popped;
  ICVContentImp* next = nullptr;
  HRESULT hr = popped->GetContainedImp(&next);
  if (FAILED(hr)) next = nullptr;
  m_contained = next;  // the reference GetContainedImp gave
  popped->Release();   // this object's reference
  return hr;
}

HRESULT CVvContentBase::GetContainedImp(ICVContentImp** out) {
  return handOutHeld(m_contained, out);
}

HRESULT CVvContentBase::SetLogWriter(ICVLogWriter* writer) {
  replaceHeld(m_logWriter, writer);
  return S_OK;
}

HRESULT CVvContentBase::SetRenderingEngine(IUnknown* engine) {
  replaceHeld(m_engine, engine);
  return S_OK;
}

HRESULT CVvContentBase::GetRenderingEngine(IUnknown** engine) {
  return handOutHeld(m_engine, engine);
}

HRESULT CVvContentBase::validate(CVvDecodeBufConfig* config, const CVvPixelLayout& native,
                                 const CVvRasterProps& props) {
  return validateWithLog(config, native, props, logger());
}

HRESULT CVvContentBase::validateWithLog(CVvDecodeBufConfig* config, const CVvPixelLayout& native,
                                        const CVvRasterProps& props, const CVLogger& logger) {
  if (config == nullptr) return E_INVALIDARG;
  const uint32_t reasons = config->check(native, props, logger);
  if (reasons == 0) {
    // Reached only when the layout is compatible, so this code tells the caller that the request
    // fits and just the buffer is absent.
    if (config->buffer == nullptr) return CVV_E_NO_PIXEL_BUFFER;
    return (config->width > 0 && config->height > 0) ? S_OK : E_FAIL;
  }
  logger.log(CV_LOG_DEBUG, "CVvContentBase::validate failed, reason=%d", (int)reasons);
  config->dump("buf is", logger);
  return CVV_E_INCOMPATIBLE_REQUEST;
}

// ---------------------------------------------------------------------------
// CVvDatatypeBase
// ---------------------------------------------------------------------------

CVvDatatypeBase::~CVvDatatypeBase() { releaseSource(); }

void CVvDatatypeBase::releaseSource() {
  if (m_source) m_source->Release();
  m_source = nullptr;
  if (m_sourceInfo) m_sourceInfo->Release();
  m_sourceInfo = nullptr;
}

HRESULT CVvDatatypeBase::SetDataSource(ICVDataSourceBase* source) {
  // Taken before releaseSource, since source may be the one already held and that reference its
  // last. m_source then keeps this reference.
  if (source) source->AddRef();
  releaseSource();
  if (source == nullptr) return S_OK;
  m_source = source;
  void* info = nullptr;
  // The info interface is optional: without it the source is still accepted, and getURL answers
  // "url:unknown".
  if (SUCCEEDED(source->QueryInterface(IID_ICVDataSourceInfo, &info)))
    m_sourceInfo = static_cast<ICVDataSourceInfo*>(info);
  return S_OK;
}

HRESULT CVvDatatypeBase::GetDataSource(ICVDataSourceBase** source) {
  return handOutHeld(m_source, source);
}

std::string CVvDatatypeBase::getURL() const {
  if (m_sourceInfo == nullptr) return "url:unknown";
  return redactUrlPassword(m_sourceInfo->GetName());
}

}  // namespace Corvane
