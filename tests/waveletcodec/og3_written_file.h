// Test helper: a generation-3 file opened the way a decoder opens it (file
// container, image source, plane source with its plane store) and decoded
// whole through the subband decode cache and the synthesis, plus what its
// packets say (version, header flags, georeferencing record, metadata).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/readers/CVIMetadataClassical.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3DecodeBase.h"
#include "waveletcodec/og3/OG3WaveletDecoder.h"

namespace Corvane {
namespace testing_og3 {

struct OpenedFile {
  CV_STATUS status = CV_OK;    // of opening
  CV_STATUS decoded = CV_OK;   // of the whole decode (the opening's status when that failed)
  OG3FileVersion version;
  uint64_t headerFlags = 0;
  std::unique_ptr<OG3ImageInfo> info;  // with the planeset's ordering and layout
  int32_t memoryModel = 0;
  uint64_t dataChunks = 0;
  // Band-sequential samples of the whole image.
  std::vector<int32_t> pixels;
  bool hasGeo = false;
  std::unique_ptr<OG3GeoPixelRecord> geo;
  bool hasMetadata = false;
  CVIMetadataDatabase metadata;
  bool locked = false;
};

// Opens path (a password for locked files) and decodes it whole at
// magnification 1.
inline void openWritten(const std::string& path, OpenedFile& out, const char* password = nullptr,
                        int32_t memoryModel = OG3_MEMORY_MODEL_FULL, bool decode = true) {
  struct Done {
    OpenedFile& f;
    ~Done() {
      if (f.status != CV_OK) f.decoded = f.status;
    }
  } done{out};
  CVIOFileStream stream;
  if ((out.status = stream.initialize(CVFileSpec(path.c_str()), "rb")) != CV_OK) return;
  OG3FileSimpleContainer container(&stream, 1);
  if (password) {
    CVSharedPtr<KeyProvider> p;
    p.reset(new KeyProviderPwdBuf(password));
    container.setKeyProvider(p);
  }
  if ((out.status = container.open()) != CV_OK) return;
  out.version = container.fileVersion();
  if (container.imageList().size() != 1) {
    out.status = CV_OG3_FORMAT;
    return;
  }
  const int32_t id = container.imageList().front().imageId;
  OG3FileSimpleImageSource image(container, id);
  if ((out.status = image.open()) != CV_OK) return;
  out.headerFlags = image.headerPacket()->flags;
  out.hasGeo = image.hasProperties();
  if (out.hasGeo) out.geo.reset(new OG3GeoPixelRecord(image.properties()));
  OG3MetadataDesc md;
  md.kind = OG3_METADATA_CLASSICAL;
  md.imageId = id;
  if (container.metadata()->contains(md)) {
    CVIODynamicMemStream block;
    block.initialize(4096, 2.0f);
    block.open();
    if ((out.status = container.metadata()->readBlock(md, block)) != CV_OK) return;
    block.seek(0, CVIO_SEEK_SET);
    CVIMetadataClassicalReader reader(&out.metadata, &block);
    if ((out.status = reader.read()) != CV_OK) return;
    out.hasMetadata = true;
  }
  OG3FileSimplePlaneSource planes(image, memoryModel);
  if ((out.status = planes.open()) != CV_OK) return;
  out.info.reset(new OG3ImageInfo(planes.planeInfo()));
  out.memoryModel = planes.memoryModel();
  out.dataChunks = planes.planeset()->chunkCount;
  out.locked = planes.security() != nullptr;
  if (!decode) return;
  std::unique_ptr<OG3FilePlaneStoreClient> client(planes.createClient());
  if (!client) {
    out.decoded = CV_OG3_OUT_OF_MEMORY;
    return;
  }
  const OG3ImageInfo& info = *out.info;
  const int32_t w = (int32_t)info.width, h = (int32_t)info.height;
  DecodeBase base(info, client.get(), nullptr);
  const OG3Rect all{0, 0, w - 1, h - 1};
  std::unique_ptr<Pipe> pipe(info.levels > 0 ? Pipe::createPipe(all, info.levels, h, w, info.bands, 0)
                                             : Pipe::createFlatPipe(all, h, w, info.bands, 0));
  if (!pipe) {
    out.decoded = CV_OG3_BAD_ARGUMENT;
    return;
  }
  out.pixels.assign((size_t)w * h * info.bands, 0);
  std::vector<int32_t*> dst(info.bands);
  client->beginAccess();
  for (int32_t y = 0; y < h && out.decoded == CV_OK; ++y) {
    for (uint16_t b = 0; b < info.bands; ++b) dst[b] = out.pixels.data() + ((size_t)b * h + y) * w;
    out.decoded = pipe->run(y, y, 0, w - 1, dst.data(), 0, base);
  }
  client->endAccess();
  CV_STATUS r = base.release();
  if (out.decoded == CV_OK) out.decoded = r;
  // What the decoder hands out: samples clamped to the recorded range.
  for (int32_t& v : out.pixels) v = std::min(std::max(v, info.rangeMin), info.rangeMax);
}

}  // namespace testing_og3
}  // namespace Corvane
