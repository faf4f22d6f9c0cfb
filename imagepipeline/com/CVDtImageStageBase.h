// The base of every decoder component: it turns an image stage of the
// imaging library into a content. A derived class opens its data in Init,
// hands the head stage of its reader to setImageStage, calls initRasterProps
// and initNativeLayout and marks itself initialised; this base then answers
// the raster properties and decodes any request into the caller's buffer
// through a filter chain it builds per request. It also serves the image's
// geo coordinates, metadata records, sizes at a magnification and its
// background and no-data pixels.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/com/CVInterfaces.h"
#include "foundation/com/CVvContentBase.h"
#include "foundation/com/CVvGeoSpatialRefInst.h"
#include "foundation/support/CVUtils.h"
#include "imagepipeline/core/CVIImageStage.h"

namespace Corvane {

class CVDtImageStageBase : public CVvDatatypeBase,
                           public ICVGeoSpatialInfo,
                           public ICVOG2MetaData,
                           public ICVMultibandDecoder,
                           public ICVDimsAtMag,
                           public ICVBackgroundColor {
 public:
  // withMutex: every decode of this object is serialised (the wavelet
  // decoders ask for it). Throws CVUtilException(8) when the mutex cannot
  // be made.
  explicit CVDtImageStageBase(bool withMutex = false);
  ~CVDtImageStageBase() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // Fills the raster properties from the image stage: capabilities 0xCF21,
  // size, colour space, samples, bits of the first sample, magnifications
  // (the largest at most 64). With addMultiResFilter the stage is wrapped in
  // a multi-resolution filter (bilinear) for that range and capability 0x4
  // is added; its initialisation status is returned (8 when it cannot be
  // made). 1 without a stage.
  virtual CV_STATUS initRasterProps(bool addMultiResFilter);
  // The layout of a whole-image request at magnification 1 (no display).
  virtual void initNativeLayout();

  // ICVContentImp
  HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) override;
  // DecodeBands without a band map; logs the outcome and turns any
  // exception into E_FAIL.
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality,
                                   CVvDecodeProgress* reserved) override;

  // ICVMultibandDecoder
  HRESULT STDMETHODCALLTYPE DecodeBands(CVvDecodeBufConfig* config, int32_t quality, const uint16_t* bandMap,
                                        CVvDecodeProgress* reserved) override;
  // ICVDimsAtMag
  HRESULT STDMETHODCALLTYPE GetDimsAtMag(double mag, uint32_t* width, uint32_t* height) override;
  // ICVBackgroundColor: present 0 and S_OK when the image has no such pixel.
  HRESULT STDMETHODCALLTYPE GetBackgroundPixel(int32_t* present, CVvDecodeBufConfig* config) override;
  HRESULT STDMETHODCALLTYPE GetNoDataPixel(int32_t* present, CVvDecodeBufConfig* config) override;
  // ICVGeoSpatialInfo: the data source's answer first, then the stage's
  // explicit geo coordinates.
  HRESULT STDMETHODCALLTYPE GetSpatialDomain(CVvSpatialDomain* domain) override;
  HRESULT STDMETHODCALLTYPE GetSpatialReference(ICVGeoSpatialReference** reference) override;
  // ICVOG2MetaData, over the stage's metadata database.
  HRESULT STDMETHODCALLTYPE GetMetadataCount(uint32_t* count) override;
  HRESULT STDMETHODCALLTYPE ResetMetadataCursor() override;
  HRESULT STDMETHODCALLTYPE NextMetadata() override;
  HRESULT STDMETHODCALLTYPE FindMetadata(const char* name) override;
  HRESULT STDMETHODCALLTYPE GetMetadataInfo(const char** name, uint32_t* nameLength, uint32_t* firstDim,
                                            uint32_t* secondDim, int32_t* type) override;
  HRESULT STDMETHODCALLTYPE GetMetadataElement(CVvMetadataValue* value, uint32_t second, uint32_t first) override;
  HRESULT STDMETHODCALLTYPE GetMetadataVectorElement(CVvMetadataValue* value, uint32_t index) override;
  HRESULT STDMETHODCALLTYPE GetMetadataScalar(CVvMetadataValue* value) override;

  // Decodes a scene of stage into the request's buffer: quality below 1
  // decodes nothing; bandMap[k] (when given, for gray or RGB requests over
  // several bands) is the stage band for the request's k-th sample
  // position. Progress is told fractions from progressFrom to progressTo
  // while the strips are read. On success the request's decoded byte takes
  // doneValue and its state 3.
  HRESULT decodeWithBandMap(CVIImageStage* stage, const CVIScene& scene, CVvDecodeBufConfig* config,
                            int32_t quality, const uint16_t* bandMap, CVvDecodeProgress* progress,
                            double progressFrom, double progressTo, int32_t doneValue);

  const CVvRasterProps& getRasterPropsRecord() const { return m_props; }
  const CVvPixelLayout& getNativeLayout() const { return m_native; }
  CVIImageStage* getImageStage() const { return m_stage; }
  bool isInitialized() const { return m_initialized; }

 protected:
  // Retains stage (null allowed) and releases the one held before.
  void setImageStage(CVIImageStage* stage);
  void setInitialized(bool initialized) { m_initialized = initialized; }
  // Derived classes may add capabilities after initRasterProps.
  CVvRasterProps& rasterProps() { return m_props; }
  // The mutex that serialises this object's decodes (recursive; null when
  // the object was made without one), for derived operations that must not
  // overlap a decode.
  CVMutex* decodeMutex() const { return m_mutex; }

 private:
  // The filter chain from stage to the caller's buffer, under the mutex.
  HRESULT chainDecode(CVIImageStage* stage, const CVIScene& scene, CVvDecodeBufConfig& config,
                      CVvDecodeProgress* progress, double progressFrom, double progressTo);
  HRESULT chainDecodeLocked(CVIImageStage* stage, const CVIScene& scene, CVvDecodeBufConfig& config,
                            CVvDecodeProgress* progress, double progressFrom, double progressTo);
  // A background or no-data pixel through the chain into a one-pixel request.
  HRESULT pixelDecode(const CVIPixel& pixel, CVvDecodeBufConfig& config);
  HRESULT pixelQuery(const CVIPixel* pixel, int32_t* present, CVvDecodeBufConfig* config);
  HRESULT logFailure(CV_STATUS status, const char* what);
  // The record at the cursor, or null.
  const class CVIMetadataRecord* currentRecord() const;

  bool m_initialized = false;
  CVvRasterProps m_props;
  CVvPixelLayout m_native;
  CVIImageStage* m_stage = nullptr;  // counted
  CVMutex* m_mutex = nullptr;        // owned
  uint32_t m_metadataCursor = 0;
};

}  // namespace Corvane
