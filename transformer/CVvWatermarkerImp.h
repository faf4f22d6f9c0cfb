// A content filter that stamps a stored watermark image into the
// bottom-right corner of every scene it decodes through its contained
// content. The watermark is converted into the scene's colour space and
// sample type by a transformer of the transform library's registry, and its
// pixels replace the scene's pixels under it; nothing is blended.
//
// Without a watermark (the first state) decodes pass through unchanged. A
// watermark stays until it is replaced or the object goes; it is stamped
// into every successful decode that carries pixels (a decode at quality 0
// only agrees the record with the content and is left alone). A watermark
// wider or higher than the scene is cut to the scene from its own top-left
// corner.
#pragma once

#include <cstdint>

#include "foundation/com/CVvContentBase.h"

namespace Corvane {

class CVvWatermarkerImp : public CVvContentBase, public ICVWatermarkerImp, public ICVWatermarker {
 public:
  CVvWatermarkerImp() {}
  ~CVvWatermarkerImp() override {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVContentImp
  // The contained decode; a failure is returned unstamped. Then the stored
  // watermark is stamped (ApplyWatermark's result).
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality,
                                   CVvDecodeProgress* reserved) override;

  // ICVWatermarkerImp
  // Keeps a copy of the record's layout, size and pixels (its own buffer,
  // rows packed for its layout), replacing the previous watermark. E_FAIL
  // for null; E_INVALIDARG for a record without pixels, of an unknown data
  // type, or whose rows cannot hold its width (the previous watermark then
  // stays); E_OUTOFMEMORY.
  HRESULT STDMETHODCALLTYPE SetWatermark(const CVvDecodeBufConfig* watermark) override;
  // 0, the only mode, gives S_OK; any other value E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE SetStampMode(int32_t mode) override;

  // ICVWatermarker
  // Stamps watermark into dst: its top-left pixel lands at column
  // trunc(dst width - its width) and row trunc(dst height - its height)
  // (each at least 0). E_INVALIDARG without dst or its pixels, or for
  // records that cannot be walked; S_OK and nothing changes without a
  // watermark or its pixels; E_FAIL for a mode other than 0, for a pair of
  // colour spaces that no transformer converts (RGBK onto RGB), or when the
  // transform library fails (sample types it has no transformer for).
  // Records of a colour space the library describes without samples of its
  // own (multispectral) are stamped band by band when both are in that
  // space with the same samples.
  HRESULT STDMETHODCALLTYPE ApplyWatermark(CVvDecodeBufConfig* dst, const CVvDecodeBufConfig* watermark,
                                           int32_t mode) override;

 private:
  CVvDecodeBufConfig m_watermark;
  int32_t m_mode = 0;
};

}  // namespace Corvane
