// The wavelet decoder component's decoders.
//
// CVDtOrvixReaderBase is what every wavelet decoder shares on top of the
// decode-stage base: the key provider made from the password or keychain it
// was given (ICVLockable). The provider is the decoder's own: it is handed
// to the images this decoder opens and to nothing else, so two decoders with
// two passwords work side by side and neither's password opens the other's
// images.
//
// CVDtOrvixReader opens an Orvix file of either generation through the
// format front, from its data source's byte stream when the source has one,
// else from the local file it names. Init answers E_ACCESSDENIED for a
// locked file while the decoder has no credentials; after SetPassword or
// SetKeychain a second Init checks the key with a one-pixel decode at the
// smallest magnification. A key from a keychain that does not open the
// image answers E_ACCESSDENIED again (the host may ask once more), and a
// cancelled keychain dialog E_ABORT. Any failed Init leaves the decoder as
// it was before, so it can be retried. While the file holds one image the
// decoder also serves its compressed data to remote clients
// (ICVWaveletSource).
//
// Init, decodes and the wavelet data of one decoder are serialised by its
// decode mutex; different decoders run in parallel.
#pragma once

#include <cstdint>

#include "foundation/com/CVInterfaces.h"
#include "foundation/support/CVSharedPtr.h"
#include "imagepipeline/com/CVDtImageStageBase.h"
#include "waveletcodec/keys/CVKeyProvider.h"

namespace Corvane {

class OrvixImageExtractor;

class CVDtOrvixReaderBase : public CVDtImageStageBase, public ICVLockable {
 public:
  CVDtOrvixReaderBase();
  ~CVDtOrvixReaderBase() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  // ICVLockable: a new provider over a copy of the password, or over the
  // keychain (asked whenever a key is needed), replaces the one held.
  // E_FAIL when it cannot be made.
  HRESULT STDMETHODCALLTYPE SetPassword(const char* password) override;
  HRESULT STDMETHODCALLTYPE SetKeychain(ICVKeychain* keychain) override;

  const CVSharedPtr<KeyProvider>& keyProvider() const { return m_keyProvider; }

 protected:
  CVSharedPtr<KeyProvider> m_keyProvider;

 private:
  HRESULT install(KeyProvider* provider);
};

class CVDtOrvixReader : public CVDtOrvixReaderBase, public ICVWaveletSource, public ICVOrvixOptions {
 public:
  // The class table's creator.
  static HRESULT create(IUnknown* outer, IUnknown** out);

  CVDtOrvixReader();
  ~CVDtOrvixReader() override;
  CV_COM_DELEGATING_UNKNOWN
  // ICVOrvixOptions always; ICVWaveletSource only while the opened file
  // holds one image.
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE Init() override;

  // ICVWaveletSource
  HRESULT STDMETHODCALLTYPE GetWaveletData(ICVMemoryObject* request, ICVMemoryObject** reply) override;

  // ICVOrvixOptions: memory model 0 to 3 (E_INVALIDARG otherwise), any
  // stream flag; they take effect at the next Init.
  HRESULT STDMETHODCALLTYPE SetMemoryModel(int32_t model) override;
  int32_t STDMETHODCALLTYPE GetMemoryModel() override { return m_memoryModelOption; }
  HRESULT STDMETHODCALLTYPE SetStreamFlag(uint8_t flag) override;
  uint8_t STDMETHODCALLTYPE GetStreamFlag() override { return m_streamFlag; }

  bool isSingleImage() const { return m_singleImage; }

 private:
  HRESULT initLocked();
  HRESULT openExtractor(int32_t memoryModel, int32_t streamMode);
  // A one-pixel read at the smallest magnification: the key check of a
  // locked file.
  HRESULT trialDecode();
  HRESULT keychainOutcome(HRESULT trial) const;
  void closeFile();

  int32_t m_memoryModelOption = 3;
  uint8_t m_streamFlag = 0;
  ICVStream* m_stream = nullptr;                  // held; null when the file was opened by name
  bool m_singleImage = false;
  OrvixImageExtractor* m_extractor = nullptr;     // counted; also the base's image stage
};

}  // namespace Corvane
