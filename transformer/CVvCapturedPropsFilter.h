// The base of the filters that take their contained content's properties
// when it is pushed and answer from that copy afterwards (the pixel
// replacer, the resampler). A content that cannot report them yet (one
// that is not initialised) makes the push answer its failure; the filter
// then asks again on GetRasterProps and Init (and where a filter's Decode
// needs them), and never reports an empty record as a success.
#pragma once

#include "foundation/com/CVvContentBase.h"

namespace Corvane {

class CVvCapturedPropsFilter : public CVvContentBase {
 public:
  // The kept properties; E_INVALIDARG for a null out pointer, the contained
  // content's failure while none could be taken, E_FAIL without a
  // contained imp.
  HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) override;
  // The contained Init; then the properties are taken if they were not.
  HRESULT STDMETHODCALLTYPE Init() override;
  // The base's push, then the pushed content's properties are taken; the
  // result is that of its GetRasterProps (E_FAIL for a record without
  // pixels or samples).
  HRESULT STDMETHODCALLTYPE PushContainedImp(ICVContentImp* imp) override;
  // The base's pop; the properties are taken again when next needed.
  HRESULT STDMETHODCALLTYPE PopContainedImp(ICVContentImp** imp) override;

 protected:
  // Takes the contained content's properties (adjusted by adjustProps) and
  // the native layout of a whole-image record for them; its result (E_FAIL
  // for a record without pixels or samples, or without a contained imp).
  HRESULT captureProps();
  // captureProps unless the properties are kept already.
  HRESULT requireProps() { return m_haveProps ? S_OK : captureProps(); }

  // What the filter makes of the content's properties before they are
  // kept (nothing, unless a filter changes them).
  virtual void adjustProps(CVvRasterProps& /*props*/) {}
  // Called on every capture with the content and its answer (props is
  // null when the content reported none).
  virtual void onCapture(ICVContentImp* /*imp*/, const CVvRasterProps* /*props*/) {}
  // The class name of the log texts.
  virtual const char* filterName() const = 0;

  const CVvRasterProps& keptProps() const { return m_props; }
  const CVvPixelLayout& nativeLayout() const { return m_native; }

 private:
  CVvRasterProps m_props = {};
  CVvPixelLayout m_native = {};
  bool m_haveProps = false;
};

}  // namespace Corvane
