// Reference-list files (extension "zel"): one line holding the URL of an
// image. ZELContentImp (CLSID_CVZelContentImp) is the decoder the engine
// finds for such a file. Its Init reads the URL, opens that image through
// the engine's lookup (data source, then the decoder for the extension the
// image's source reports) and makes the image's decoder its contained imp;
// from then on raster properties and decoding come from the image.
// ZelContentProxy (ZelContentProxy.h) is the matching content proxy.
//
// The first line ends at a line feed, a carriage return (the byte after it
// is dropped) or the end of the data, and holds at most 2046 characters.
// A reference list may name another one; one that names itself, or a cycle
// of them, ends at a nesting depth of 8 with CVV_E_REFERENCE_NESTING, logged
// with the URL, never in a stack overflow.
//
// Side file: when the image's decoder takes one (ICVSideFileConsumer) and
// the list is a local file, a file of the list's name with the extension
// "tmd" is handed to the decoder when it exists.
#pragma once

#include <string>

#include "foundation/com/CVvContentBase.h"

namespace Corvane {

// Reference lists nested deeper than this are refused.
constexpr int CVV_MAX_REFERENCE_NESTING = 8;
constexpr HRESULT CVV_E_REFERENCE_NESTING = (HRESULT)0x80040410;
// Longest first line, without its line end.
constexpr int CVV_MAX_REFERENCE_LINE = 2046;

class ZELContentImp : public CVvDatatypeBase, public ICVLockable {
 public:
  ZELContentImp() {}
  ~ZELContentImp() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // Once it has succeeded, further calls answer S_OK at once.
  HRESULT STDMETHODCALLTYPE Init() override;
  // Forwarded to the image's decoder when there is one; its failure is
  // answered. S_OK before Init (nothing to unlock yet).
  HRESULT STDMETHODCALLTYPE SetPassword(const char* password) override;
  // Kept for Init and forwarded to the image's decoder when there is one.
  HRESULT STDMETHODCALLTYPE SetKeychain(ICVKeychain* keychain) override;

  bool isInitialized() const { return m_initialized; }

 private:
  HRESULT readReference(std::string& url);
  HRESULT open(const std::string& url);
  HRESULT passSideFile(ICVContentImp* decoder);

  bool m_initialized = false;
  ICVKeychain* m_keychain = nullptr;
};

}  // namespace Corvane
