// What the subband decode cache needs of a plane store client: the chunks of
// one subblock. The file-backed client (OG3PlaneStore.h, with its plane
// reader, stream access and lock) implements this interface.
#pragma once

#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "waveletcodec/og3/OG3PlaneData.h"

namespace Corvane {

class OG3PlaneStoreClient {
 public:
  virtual ~OG3PlaneStoreClient() {}
  // True when any subblock index first..last of the subband has data (or
  // when that cannot be told); false when first > last.
  virtual bool hasData(uint32_t subband, uint32_t first, uint32_t last) = 0;
  // Whether the store's data changed since the last scene (the decode cache
  // then starts afresh); false for every store of this system.
  virtual bool dataChanged() { return false; }
  // Fills chunks (bands x bit planes of the image record, band-major) with
  // the subblock's chunks; a subblock without data gives every chunk absent
  // and 0.
  virtual CV_STATUS fetch(uint32_t subband, uint32_t index, SubblockChunk* chunks) = 0;
  // fetch, then, when decrypt is set and the image is locked, every present
  // chunk deciphered; the first failure is returned.
  virtual CV_STATUS fetchDecrypted(uint32_t subband, uint32_t index, SubblockChunk* chunks, bool decrypt) = 0;
  // A run of fetches is bracketed by these: the client's stream is opened
  // for it and closed again unless the container keeps it open.
  virtual CV_STATUS beginAccess() { return CV_OK; }
  virtual CV_STATUS endAccess() { return CV_OK; }
};

}  // namespace Corvane
