/*
 * Serves raster properties from a copy taken off the contained content, together with the native
 * layout worked out from that copy. The push takes it; if that fails, GetRasterProps and Init come
 * back to captureProps until a capture succeeds, and a pop drops it.
 */
#include "transformer/CVvCapturedPropsFilter.h"

namespace Corvane {

HRESULT CVvCapturedPropsFilter::captureProps() {
  m_haveProps = false;
  m_props = {};
  m_native = {};
  ICVContentImp* imp = containedImp();
  if (imp == nullptr) return E_FAIL;
  CVvRasterProps props = {};
  props.size = sizeof(CVvRasterProps);
  const HRESULT hr = imp->GetRasterProps(&props);
  onCapture(imp, SUCCEEDED(hr) ? &props : nullptr);
  if (FAILED(hr)) return hr;
  // An empty record is what a content reports before it knows its image.
  if (props.width == 0 || props.height == 0 || props.samples <= 0) return E_FAIL;
  adjustProps(props);
  m_props = props;
  CVvDecodeBufConfig whole;
  whole.initWholeImage(m_props, false);
  m_native = whole.layout;
  // Set last, after the layout, so that a failure on an earlier path leaves requireProps trying
  // again.
  m_haveProps = true;
  return hr;
}

HRESULT CVvCapturedPropsFilter::PushContainedImp(ICVContentImp* imp) {
  HRESULT hr = CVvContentBase::PushContainedImp(imp);
  if (FAILED(hr)) return hr;
  hr = captureProps();
  // The content stays pushed here although the call answers a failure; a later capture can still
  // succeed.
  if (FAILED(hr))
    logger().error("%s::PushContainedImp: the content reports no properties yet (0x%08x)", filterName(),
                   (unsigned)hr);
  return hr;
}

HRESULT CVvCapturedPropsFilter::PopContainedImp(ICVContentImp** imp) {
  const HRESULT hr = CVvContentBase::PopContainedImp(imp);
  m_haveProps = false;
  return hr;
}

HRESULT CVvCapturedPropsFilter::GetRasterProps(CVvRasterProps* props) {
  if (props == nullptr) return E_INVALIDARG;
  const HRESULT hr = requireProps();
  if (FAILED(hr)) return hr;
  *props = m_props;
  return S_OK;
}

HRESULT CVvCapturedPropsFilter::Init() {
  const HRESULT hr = CVvContentBase::Init();
  if (FAILED(hr) || m_haveProps) return hr;
  const HRESULT captured = captureProps();
  return FAILED(captured) ? captured : hr;
}

}  // namespace Corvane
