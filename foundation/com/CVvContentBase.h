// The bases of every content implementation. CVvContentBase forwards the
// content operations to the content it contains, so that contents (filters,
// caches, decoders) form a chain searched top-down; it keeps the host's log
// writer and rendering engine. CVvDatatypeBase, the base of decoders, owns
// the data source instead of forwarding it.
#pragma once

#include <string>

#include "foundation/com/CVComUnknown.h"
#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvDecodeBufConfig.h"
#include "foundation/support/CVLogger.h"

namespace Corvane {

// Results of validate.
constexpr HRESULT CVV_E_INCOMPATIBLE_REQUEST = (HRESULT)0x80040401;  // reasons logged
constexpr HRESULT CVV_E_NO_PIXEL_BUFFER = (HRESULT)0x80040402;

class CVvContentBase : public CVComUnknown,
                       public ICVContentImp,
                       public ICVLoggable2,
                       public ICVRenderingEngineUser {
 public:
  CVvContentBase() {}
  ~CVvContentBase() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVContentImp: forwarded to the contained imp; E_FAIL without one.
  HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) override;
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality,
                                   CVvDecodeProgress* reserved) override;
  HRESULT STDMETHODCALLTYPE SetDataSource(ICVDataSourceBase* source) override;
  HRESULT STDMETHODCALLTYPE GetDataSource(ICVDataSourceBase** source) override;
  HRESULT STDMETHODCALLTYPE Init() override;
  HRESULT STDMETHODCALLTYPE FindInterface(REFIID iid, void** out) override;
  // imp becomes the contained imp and the old chain ends up below imp's own
  // chain: this, imp, imp's chain, the old chain. E_INVALIDARG for null, and
  // for an imp that is already in this chain or whose chain holds this one
  // (a cycle).
  HRESULT STDMETHODCALLTYPE PushContainedImp(ICVContentImp* imp) override;
  // Hands out the contained imp; its own contained imp takes its place.
  HRESULT STDMETHODCALLTYPE PopContainedImp(ICVContentImp** imp) override;
  HRESULT STDMETHODCALLTYPE GetContainedImp(ICVContentImp** imp) override;

  // ICVLoggable / ICVLoggable2
  HRESULT STDMETHODCALLTYPE SetLogWriter(ICVLogWriter* writer) override;
  ICVLogWriter* STDMETHODCALLTYPE GetLogWriter() override { return m_logWriter; }
  // ICVRenderingEngineUser
  HRESULT STDMETHODCALLTYPE SetRenderingEngine(IUnknown* engine) override;
  HRESULT STDMETHODCALLTYPE GetRenderingEngine(IUnknown** engine) override;

  CVLogger logger() const { return CVLogger(m_logWriter); }

  // Validates a caller's request against the content's native layout and
  // capabilities: S_OK; E_FAIL for a buffer with a non-positive size;
  // 0x80040402 without a buffer; 0x80040401 for any reason (logged, with a
  // dump of the request). A request without a buffer is adapted (check).
  HRESULT validate(CVvDecodeBufConfig* config, const CVvPixelLayout& native, const CVvRasterProps& props);
  static HRESULT validateWithLog(CVvDecodeBufConfig* config, const CVvPixelLayout& native,
                                 const CVvRasterProps& props, const CVLogger& logger);

 protected:
  ICVContentImp* containedImp() const { return m_contained; }

 private:
  ICVLogWriter* m_logWriter = nullptr;
  IUnknown* m_engine = nullptr;
  ICVContentImp* m_contained = nullptr;
};

class CVvDatatypeBase : public CVvContentBase {
 public:
  CVvDatatypeBase() {}
  ~CVvDatatypeBase() override;

  // Keeps the source and its ICVDataSourceInfo (when it has one); S_OK.
  HRESULT STDMETHODCALLTYPE SetDataSource(ICVDataSourceBase* source) override;
  HRESULT STDMETHODCALLTYPE GetDataSource(ICVDataSourceBase** source) override;

  // The data source's name for log texts, its password removed;
  // "url:unknown" without ICVDataSourceInfo.
  std::string getURL() const;

 protected:
  ICVDataSourceBase* dataSource() const { return m_source; }
  ICVDataSourceInfo* dataSourceInfo() const { return m_sourceInfo; }

 private:
  void releaseSource();

  ICVDataSourceBase* m_source = nullptr;
  ICVDataSourceInfo* m_sourceInfo = nullptr;
};

}  // namespace Corvane
