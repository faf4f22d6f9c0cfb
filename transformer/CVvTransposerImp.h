// A content filter that shows its contained content turned by 90, 180 or
// 270 degrees clockwise (ICVTransposerImp::SetAngle). It reports the turned
// size, maps every requested scene back onto the unturned image, decodes
// that scene through the contained content in the content's own layout and
// turns the pixels into the caller's record (Transposer<T> of the transform
// library). Angle 0, the first state, passes decodes through.
//
// Any angle is stored; only 90 and 270 exchange width and height, and a
// decode at an angle other than 0, 90, 180 and 270 fails with E_FAIL after
// the contained decode. A decode at quality 0 only agrees the record with
// the contained content: it copies the content's state words back and
// writes no pixels.
//
// ICVTransposer::Transpose is also a tool of its own: it turns one filled
// record into another whose size is the turned size.
#pragma once

#include <cstdint>

#include "foundation/com/CVvContentBase.h"

namespace Corvane {

class CVvTransposerImp : public CVvContentBase, public ICVTransposer, public ICVTransposerImp {
 public:
  CVvTransposerImp() {}
  ~CVvTransposerImp() override {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVContentImp
  // The contained content's properties, width and height exchanged for 90
  // and 270; they are kept with the native layout of that size. The
  // contained result; E_FAIL without a contained imp, E_INVALIDARG for a
  // null out pointer.
  HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) override;
  // See above. The caller's record is checked against the turned
  // properties first (CVvContentBase::validate).
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality,
                                   CVvDecodeProgress* reserved) override;
  // The contained Init, then the properties are taken.
  HRESULT STDMETHODCALLTYPE Init() override;
  // The base's push and pop; the properties of the content then held are
  // taken when next needed.
  HRESULT STDMETHODCALLTYPE PushContainedImp(ICVContentImp* imp) override;
  HRESULT STDMETHODCALLTYPE PopContainedImp(ICVContentImp** imp) override;

  // ICVTransposer
  // Turns src into dst by angle (90, 180 or 270; E_FAIL for another).
  // E_INVALIDARG for a null record or buffer, records that differ in colour
  // space, samples, data type or bits per sample, a dst whose width and
  // height are not src's turned (equal areas are not enough), or rows that
  // cannot hold their width. E_FAIL for data types other than 8-bit and
  // 16-bit unsigned and for any failure of the transform library. Records
  // whose colour space the library describes without samples of its own
  // (multispectral) are turned band by band.
  HRESULT STDMETHODCALLTYPE Transpose(const CVvDecodeBufConfig* src, CVvDecodeBufConfig* dst,
                                      int32_t angle) override;

  // ICVTransposerImp
  // Stores the angle and, with a contained imp that reports its
  // properties, takes them turned by it. S_OK.
  HRESULT STDMETHODCALLTYPE SetAngle(int32_t angle) override;

 private:
  // Takes the contained content's properties into the stored ones, turned
  // by the angle, with the native layout; the contained result.
  HRESULT takeProps();

  int32_t m_angle = 0;
  CVvRasterProps m_props = {};
  CVvPixelLayout m_native = {};
  bool m_haveProps = false;
};

}  // namespace Corvane
