// A content filter that makes its contained content decodable at any
// magnification and at any scene position. It reports the capability of
// any magnification, octaves included (and of any stride, order and sample
// map), decodes the
// requested scene from the contained content at the nearest magnification
// that content serves, and resamples the result into the caller's record
// by nearest neighbour (mode 0, the first state) or bilinear interpolation
// (mode 1); mode 2 is refused with E_NOTIMPL. Parts of the scene outside
// the image get the content's background pixel (zeros without one), in
// every data type.
//
// A request that the contained content can serve as it stands (the
// magnification within 0.1 % of one it serves, the scene inside the image
// and within a pixel of the scene it would decode) goes straight through.
//
// The contained content's properties are taken when it is pushed
// (CVvCapturedPropsFilter.h), widened: the smallest magnification is halved
// until the whole image fits one pixel, the largest is multiplied by 8.
//
// Resample (ICVResampler) is also a tool of its own: it resamples one
// filled record into another. Statuses of the buffer functions arrive with
// the bits 0x80040000 set (CVvBufferUtils.h).
#pragma once

#include <cstdint>

#include "transformer/CVvCapturedPropsFilter.h"

namespace Corvane {

class CVvResamplerImp : public CVvCapturedPropsFilter,
                        public ICVResampler,
                        public ICVResamplerImp,
                        public ICVDimsAtMag,
                        public ICVResamplerConfig {
 public:
  CVvResamplerImp() {}
  ~CVvResamplerImp() override {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVContentImp (the properties: CVvCapturedPropsFilter)
  // DecodeResampled with the stored option and mode.
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality,
                                   CVvDecodeProgress* reserved) override;

  // ICVResampler
  // src into dst: E_INVALIDARG for a null record, data types that differ
  // or a mode other than 0, 1 and 2; E_NOTIMPL for mode 2; the buffer
  // functions' statuses as 0x8004000s. option is not used.
  HRESULT STDMETHODCALLTYPE Resample(const CVvDecodeBufConfig* src, CVvDecodeBufConfig* dst, int32_t option,
                                     int32_t mode) override;

  // ICVResamplerImp and ICVResamplerConfig: the mode is stored unchecked
  // (every decode in mode 2 answers E_NOTIMPL, in another unknown mode
  // E_INVALIDARG); S_OK.
  HRESULT STDMETHODCALLTYPE SetResamplingMode(int32_t mode) override;
  HRESULT STDMETHODCALLTYPE SetOption(int32_t value) override;
  // The caller's record is checked against the widened properties; then as
  // described above. A decode at quality 0 only agrees the records with the
  // contained content and writes no pixels.
  HRESULT STDMETHODCALLTYPE DecodeResampled(CVvDecodeBufConfig* config, int32_t option, int32_t mode,
                                            int32_t quality, CVvDecodeProgress* reserved) override;

  // ICVDimsAtMag: the image's size at mag, from its size at the nearest
  // magnification the contained content serves (the content's own
  // ICVDimsAtMag where the chain has one), scaled and rounded up.
  // E_INVALIDARG for a null out pointer, E_FAIL without a contained imp.
  HRESULT STDMETHODCALLTYPE GetDimsAtMag(double mag, uint32_t* width, uint32_t* height) override;

  // ICVResamplerConfig: the stored mode itself.
  int32_t STDMETHODCALLTYPE GetResamplingMode() override { return m_mode; }

 private:
  // The limits widened and the capabilities added.
  void adjustProps(CVvRasterProps& props) override;
  // The background record rebuilt for the content.
  void onCapture(ICVContentImp* imp, const CVvRasterProps* props) override;
  const char* filterName() const override { return "CVvResamplerImp"; }
  // Fills every pixel of config with the background pixel, in config's data
  // type and samples; the fill's status as an HRESULT.
  HRESULT fillBackground(CVvDecodeBufConfig& config);

  int32_t m_mode = 0;
  int32_t m_option = 0;
  // 1 x 1 at magnification 1 in the content's layout: its background pixel,
  // or zeros.
  CVvDecodeBufConfig m_background;
};

}  // namespace Corvane
