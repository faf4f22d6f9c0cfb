// A content filter that presents a chosen list of its contained content's
// bands as the content's bands: a client sets the list (ICVMultibandSelector),
// the filter reports that many samples per pixel and decodes through the
// contained content's band-subset decoder (ICVMultibandDecoder).
//
// Without a list everything passes through, except that Init cuts a
// multispectral content, or one of unknown colour space, with three or more
// bands to its first three. A list the caller set before Init is kept by
// Init (and dropped only when it names a band the content turns out not to
// have), so SetBands may come before or after Init.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/com/CVvContentBase.h"

namespace Corvane {

class CVvMultibandSelectorImp : public CVvContentBase, public ICVMultibandSelector {
 public:
  CVvMultibandSelectorImp() {}
  ~CVvMultibandSelectorImp() override {}
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVContentImp
  // The contained content's properties with the selection's band count and
  // colour space (3 gray for one band, 0 RGB for three, 3000 otherwise).
  HRESULT STDMETHODCALLTYPE GetRasterProps(CVvRasterProps* props) override;
  // Without a selection the contained decode; with one, a record of as many
  // samples as bands (else E_INVALIDARG) decoded by the contained content's
  // DecodeBands with the list. E_NOINTERFACE when the content has no
  // band-subset decoder; S_OK without a contained imp.
  HRESULT STDMETHODCALLTYPE Decode(CVvDecodeBufConfig* config, int32_t quality,
                                   CVvDecodeProgress* reserved) override;
  // Runs once; later calls answer S_OK.
  HRESULT STDMETHODCALLTYPE Init() override;

  // ICVMultibandSelector
  // Indices are checked against the contained content's band count when it
  // can tell it (E_INVALIDARG, nothing changes); the list is stored and the
  // result is that of the contained GetRasterProps.
  HRESULT STDMETHODCALLTYPE SetBands(const uint16_t* bands, uint16_t count) override;
  // The list, or 0, 1, ... for every contained band without one.
  HRESULT STDMETHODCALLTYPE GetBands(uint16_t* bands) override;
  HRESULT STDMETHODCALLTYPE GetSourceRasterProps(CVvRasterProps* props) override;

 private:
  void clearSelection();
  // Replaces the selection; false (and no selection) when it cannot be
  // allocated.
  bool storeSelection(const uint16_t* bands, uint16_t count);
  // The contained content's properties; E_FAIL without a contained imp.
  HRESULT containedProps(CVvRasterProps& props);

  uint16_t m_count = 0;
  std::unique_ptr<uint16_t[]> m_bands;
  bool m_initialized = false;
  bool m_setByCaller = false;  // the selection came from SetBands
};

}  // namespace Corvane
