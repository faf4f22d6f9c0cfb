// A content filter with two jobs. In a content chain it decodes through its
// contained content and then replaces every pixel that equals a stored
// "from" value by a stored "to" value (a no-data colour turned into another
// colour, say). As a tool object it merges two decoded buffers into a third
// (ICVPixelReplacer2::MergeBuffers, CVvMergeBuffers.h).
//
// A pixel value is the samples of one pixel in band order, each
// (bits per sample + 7) / 8 bytes wide. Values are compared and written in
// the order the samples lie in memory: the sample map is not consulted, so
// records must be pixel-interleaved.
//
// The contained content's properties are taken when it is pushed
// (CVvCapturedPropsFilter.h). The stored values are used only on records
// whose pixel size equals theirs.
#pragma once

#include <cstdint>
#include <memory>

#include "transformer/CVvCapturedPropsFilter.h"

namespace Corvane {

class CVvPixelReplacerImp : public CVvCapturedPropsFilter, public ICVPixelReplacer2, public ICVPixelReplacerImp {
 public:
  CVvPixelReplacerImp() {}
  ~CVvPixelReplacerImp() override {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVContentImp (the properties: CVvCapturedPropsFilter)
  // DecodeAndReplace with the stored values.
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality,
                                   CVvDecodeProgress* reserved) override;

  // ICVPixelReplacer / ICVPixelReplacer2
  // mergeBuffers (dst, src, dst, key, 3, 0.0).
  HRESULT STDMETHODCALLTYPE OverlayPixels(CVvDecodeBufConfig* dst, const CVvDecodeBufConfig* src,
                                          const void* key) override;
  // E_INVALIDARG for a null record or to, a record that is not
  // pixel-interleaved, whose pixels overlap (stride below samples) or whose
  // rows cannot hold its width; every pixel equal to from (every pixel
  // when from is null) is overwritten with to. from and to hold one pixel
  // of the record.
  HRESULT STDMETHODCALLTYPE ReplacePixels(CVvDecodeBufConfig* config, const void* from, const void* to) override;
  // mergeBuffers (dst, primary, secondary, key, mode, 4.0); its statuses 1
  // and 8 arrive as 0x80040001 and 0x80040008.
  HRESULT STDMETHODCALLTYPE MergeBuffers(CVvDecodeBufConfig* dst, const CVvDecodeBufConfig* primary,
                                         const CVvDecodeBufConfig* secondary, const void* key,
                                         int32_t mode) override;

  // ICVPixelReplacerImp
  // Copies one pixel of the layout's size from each; E_INVALIDARG for a null
  // argument or a layout whose pixel has no bytes, E_OUTOFMEMORY.
  HRESULT STDMETHODCALLTYPE SetReplacement(const CVvPixelLayout* layout, const void* from, const void* to) override;
  // The base's decode, then ReplacePixels (config, from, to).
  HRESULT STDMETHODCALLTYPE DecodeAndReplace(CVvDecodeBufConfig* config, const void* from, const void* to,
                                             int32_t quality, CVvDecodeProgress* reserved) override;

 private:
  const char* filterName() const override { return "CVvPixelReplacerImp"; }

  std::unique_ptr<uint8_t[]> m_from;
  std::unique_ptr<uint8_t[]> m_to;
  size_t m_fromSize = 0;
  size_t m_toSize = 0;
};

}  // namespace Corvane
