// The files the wavelet component's tests open, made once per build (see
// tests/support/shared_fixture_dir.h) from the Landsat sample:
//
//   rgb.tif ms6.tif u16.tif   GeoTIFFs by gdal_translate (bands 3, 2, 1 as
//                             RGB; all six bands; band 1 as UInt16 scaled
//                             to 0..4000)
//   rgb.ovx ms6.ovx u16.ovx   those, written losslessly by tools/ovxencode
//   locked.ovx locked2.ovx    rgb.tif and u16.tif locked with kPassword1 and
//                             kPassword2 (ovxencode --password-file)
//   mosaic.ovx                one container of two images (ids 1 and 2): the
//                             left 175 columns and the rest of rgb.tif, each
//                             written by ovxencode with its own placement
//   mixed.ovx                 a container of the left half of band 1 as a
//                             generation-3 image (id 4) and its right half
//                             as an embedded generation-2 file (id 9)
//   gray2.ovx rgb2.ovx        generation-2 files of band 1 and of bands
//                             3, 2, 1 (as YIQ), by the test-only writer,
//                             with the sample's georeferencing in metadata
//   locked2g.ovx              gray2.ovx's image locked with kPassword1
//   user.ovx                  rgb.tif written by OG3ImageWriter with three
//                             "USER::" text records in its metadata
//
// The generation-2 and container files are made with the library (the test
// writer, the packet reader); the component itself is only ever reached
// through the registry.
#pragma once

#include <gdal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "imagepipeline/GdalTestUtil.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/readers/TIFFXImageReader.h"
#include "support/shared_fixture_dir.h"
#include "tests/og2/writer/OG2TestWriter.h"
#include "waveletcodec/component/OrvixImageReaders.h"
#include "waveletcodec/keys/CVEncryption.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/og3/OG3Packet.h"
#include "waveletcodec/og3writer/OG3ImageWriter.h"

namespace orvixtest {

using namespace Corvane;

const std::string kSample = std::string(CV_SOURCE_DIR) + "/samples/L7_ETMs.tif";
const std::string kTools = std::string(CV_BINARY_DIR) + "/bin/";
constexpr const char* kPassword1 = "first secret";
constexpr const char* kPassword2 = "another one";
constexpr int kSplitColumn = 175;

inline bool tool(const std::string& args) { return cvtest::run(args); }

// ---------------------------------------------------------------------------
// Generation-3 containers rebuilt from the packets of other files
// ---------------------------------------------------------------------------

struct Packet {
  OG3PacketType type;
  std::vector<uint8_t> body;
};

// The packets of a whole generation-3 file, after its 8-byte signature.
inline bool readPackets(const std::vector<uint8_t>& file, std::vector<Packet>& out) {
  if (file.size() < 8) return false;
  std::vector<uint8_t> copy(file);
  CVIOMemStream stream;
  if (stream.initialize(copy.data(), (uint32_t)copy.size()) != CV_OK || stream.open() != CV_OK) return false;
  stream.seek(8, CVIO_SEEK_SET);
  CVIOBigEndianReader r(&stream);
  while (stream.tell() < (int64_t)copy.size()) {
    Packet p;
    uint64_t length = 0;
    if (p.type.readHeader(r, length) != CV_OK) return false;
    const int64_t at = stream.tell();
    if (length == ~0ull) length = copy.size() - at;
    if (at < 0 || length > copy.size() - (uint64_t)at) return false;
    p.body.assign(copy.begin() + at, copy.begin() + at + (int64_t)length);
    stream.seek(at + (int64_t)length, CVIO_SEEK_SET);
    out.push_back(std::move(p));
  }
  return true;
}

// A file of these packets behind the signature, each length patched.
inline std::vector<uint8_t> writeContainer(const uint8_t signature[8], std::vector<Packet>& packets) {
  CVIODynamicMemStream out;
  out.initialize(4096, 2.0f);
  out.open();
  out.write(signature, 8);
  CVIOBigEndianWriter w(&out);
  for (Packet& p : packets) {
    int64_t lengthPos = 0;
    if (p.type.writeHeader(w, lengthPos) != CV_OK) return {};
    if (!p.body.empty() && out.write(p.body.data(), (uint32_t)p.body.size()) != p.body.size()) return {};
    const int64_t end = out.tell();
    if (p.type.patchLength(w, lengthPos, p.body.size()) != CV_OK) return {};
    out.seek(end, CVIO_SEEK_SET);
  }
  return std::vector<uint8_t>(out.getBuffer(), out.getBuffer() + out.getLength());
}

// Every packet of a generation-3 file, moved to image id.
inline bool appendImage(const std::string& file, int32_t imageId, std::vector<Packet>& packets) {
  std::vector<Packet> own;
  if (!readPackets(cvtest::readFile(file), own)) return false;
  for (Packet& p : own) {
    p.type.imageId = imageId;
    packets.push_back(std::move(p));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Generation-2 files
// ---------------------------------------------------------------------------

// The sample's placement (centre of the upper-left pixel) and coordinate
// system, shifted by whole columns.
inline CVIGeoCoord sampleGeo(int columnOffset) {
  double gt[6] = {};
  cvtest::gdalGeoTransform(kSample, gt);
  GDALAllRegister();
  std::string wkt;
  if (GDALDatasetH ds = GDALOpen(kSample.c_str(), GA_ReadOnly)) {
    wkt = GDALGetProjectionRef(ds);
    GDALClose(ds);
  }
  return CVIGeoCoord(gt[0] + gt[1] * (columnOffset + 0.5), gt[3] + gt[5] * 0.5, gt[1], gt[5], 0, 0, wkt.c_str());
}

// Bands (1-based) of the sample, columns [x0, x0 + w), as GDAL reads them.
inline std::vector<std::vector<float>> sampleWindow(const std::vector<int>& bands, int x0, int w, uint32_t& height) {
  std::vector<std::vector<float>> out;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(kSample.c_str(), GA_ReadOnly);
  if (!ds) return out;
  height = (uint32_t)GDALGetRasterYSize(ds);
  for (int b : bands) {
    std::vector<float> p((size_t)w * height);
    if (GDALRasterIO(GDALGetRasterBand(ds, b), GF_Read, x0, 0, w, (int)height, p.data(), w, (int)height, GDT_Float32,
                     0, 0) != CE_None) {
      out.clear();
      break;
    }
    out.push_back(std::move(p));
  }
  GDALClose(ds);
  return out;
}

// A generation-2 file of planes in the file's colour space, with geo in its
// metadata; locked under password when one is given.
inline bool writeOG2(const std::string& path, const std::vector<std::vector<float>>& planes, uint32_t width,
                     uint32_t height, const CVIGeoCoord& geo, const char* password) {
  og2test::EncodeOptions options;
  options.levels = 3;
  options.dither = planes.size() == 3;
  og2test::Image image = og2test::encodeImage(planes, width, height, options);
  CVIMetadataDatabase metadata;
  if (geo.writeToMetadata(metadata) != CV_OK) return false;
  Encryption cipher;
  if (password != nullptr) {
    // The lock: the password's key text enciphers the stored key into the
    // data key, which enciphers the known text as the signature.
    Encryption passwordCipher;
    passwordCipher.setKey(deriveKeyText(password, CV_KEY_PROVIDER_PASSWORD).c_str());
    std::vector<uint8_t> stored(20);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = (uint8_t)(i * 37 + 11);
    std::vector<uint8_t> dataKey(stored);
    if (passwordCipher.encrypt(dataKey.data(), (int64_t)dataKey.size()) != CV_OK) return false;
    cipher.setKey(dataKey.data(), dataKey.size());
    std::vector<uint8_t> signature(OG2_LOCK_KNOWN_TEXT, OG2_LOCK_KNOWN_TEXT + OG2_LOCK_KNOWN_TEXT_SIZE);
    if (cipher.encrypt(signature.data(), (int64_t)signature.size()) != CV_OK) return false;
    CVIMetadataWriteAccessor w(&metadata);
    const uint8_t type = CV_KEY_PROVIDER_PASSWORD;
    if (metadata.add(CVIMetadataRecord(CVI_TAG_IMAGE_FILE_IS_LOCKED, CVIMetadataDataType::Uint8, &type)) != CV_OK ||
        w.setUint8Vector(CVI_TAG_IMAGE_KEY, stored.data(), (uint32_t)stored.size()) != CV_OK ||
        w.setUint8Vector(CVI_TAG_IMAGE_SIGNATURE, signature.data(), (uint32_t)signature.size()) != CV_OK)
      return false;
    image.cipher = &cipher;
  }
  image.metadata = &metadata;
  return og2test::writeFile(path, og2test::write(image));
}

// ---------------------------------------------------------------------------
// The set
// ---------------------------------------------------------------------------

inline bool writeUserFile(const std::string& tif, const std::string& out) {
  TIFFXImageReader* reader = TIFFXImageReader::create();
  if (reader == nullptr || reader->initialize(CVFileSpec(tif.c_str()), false) != CV_OK) return false;
  CVIMetadataDatabase metadata(reader->getMetadata());
  CVIMetadataWriteAccessor w(&metadata);
  bool ok = w.setString("USER::title", "Landsat 7, bands 3 2 1") == CV_OK &&
            w.setString("USER::survey::site", "south coast") == CV_OK &&
            w.setString("USER::survey::operator", "the project's tests") == CV_OK &&
            reader->setMetadata(&metadata) == CV_OK;
  if (ok) {
    OG3ImageWriter writer(reader);
    ok = writer.initialize() == CV_OK && writer.setOutputFileSpec(out.c_str()) == CV_OK &&
         writer.write(CVIScene(0, 0, reader->getWidth(), reader->getHeight(), 1.0)) == CV_OK;
  }
  reader->release();
  return ok;
}

inline bool generate(const std::string& dir) {
  auto f = [&](const char* name) { return dir + "/" + name; };
  auto q = [&](const char* name) { return "'" + f(name) + "'"; };
  const std::string src = "'" + kSample + "'";
  const std::string enc = kTools + "ovxencode ";
  FILE* p1 = std::fopen(f("pw1").c_str(), "w");
  FILE* p2 = std::fopen(f("pw2").c_str(), "w");
  if (!p1 || !p2) return false;
  std::fprintf(p1, "%s\n", kPassword1);
  std::fprintf(p2, "%s\n", kPassword2);
  std::fclose(p1);
  std::fclose(p2);
  const std::string split = std::to_string(kSplitColumn);
  const std::vector<std::string> steps1 = {
      "gdal_translate -q -b 3 -b 2 -b 1 -co PHOTOMETRIC=RGB " + src + " " + q("rgb.tif"),
      "gdal_translate -q " + src + " " + q("ms6.tif"),
      "gdal_translate -q -b 1 -ot UInt16 -scale 0 255 0 4000 " + src + " " + q("u16.tif"),
      "gdal_translate -q -b 1 -srcwin 0 0 " + split + " 352 " + src + " " + q("gray-left.tif"),
  };
  bool ok = true;
  cvtest::forEachInParallel(steps1.size(), [&](size_t i) {
    if (!tool(steps1[i])) ok = false;
  });
  if (!ok) return false;
  const std::vector<std::string> steps2 = {
      enc + q("rgb.tif") + " " + q("rgb.ovx"),
      enc + q("ms6.tif") + " " + q("ms6.ovx"),
      enc + q("u16.tif") + " " + q("u16.ovx"),
      enc + q("rgb.tif") + " " + q("locked.ovx") + " --password-file " + q("pw1"),
      enc + q("u16.tif") + " " + q("locked2.ovx") + " --password-file " + q("pw2"),
      enc + q("gray-left.tif") + " " + q("gray-left.ovx"),
      "gdal_translate -q -srcwin 0 0 " + split + " 352 " + q("rgb.tif") + " " + q("left.tif") + " && " + enc +
          q("left.tif") + " " + q("left.ovx"),
      "gdal_translate -q -srcwin " + split + " 0 174 352 " + q("rgb.tif") + " " + q("right.tif") + " && " + enc +
          q("right.tif") + " " + q("right.ovx"),
  };
  cvtest::forEachInParallel(steps2.size(), [&](size_t i) {
    if (!tool(steps2[i])) ok = false;
  });
  if (!ok || !writeUserFile(f("rgb.tif"), f("user.ovx"))) return false;

  // Generation 2.
  uint32_t height = 0;
  const std::vector<std::vector<float>> gray = sampleWindow({1}, 0, 349, height);
  if (gray.empty() || !writeOG2(f("gray2.ovx"), gray, 349, height, sampleGeo(0), nullptr) ||
      !writeOG2(f("locked2g.ovx"), gray, 349, height, sampleGeo(0), kPassword1))
    return false;
  std::vector<std::vector<float>> rgb = sampleWindow({3, 2, 1}, 0, 349, height);
  std::vector<std::vector<float>> yiq(3, std::vector<float>(rgb[0].size()));
  for (size_t i = 0; i < rgb[0].size(); ++i) {
    double y, iq, qq;
    og2test::rgbToYiq(rgb[0][i], rgb[1][i], rgb[2][i], y, iq, qq);
    yiq[0][i] = (float)y;
    yiq[1][i] = (float)iq;
    yiq[2][i] = (float)qq;
  }
  if (!writeOG2(f("rgb2.ovx"), yiq, 349, height, sampleGeo(0), nullptr)) return false;
  const std::vector<std::vector<float>> right = sampleWindow({1}, kSplitColumn, 349 - kSplitColumn, height);
  if (!writeOG2(f("gray-right2.ovx"), right, 349 - kSplitColumn, height, sampleGeo(kSplitColumn), nullptr))
    return false;

  // Containers of several images.
  const std::vector<uint8_t> first = cvtest::readFile(f("left.ovx"));
  if (first.size() < 8) return false;
  std::vector<Packet> packets;
  if (!appendImage(f("left.ovx"), 1, packets) || !appendImage(f("right.ovx"), 2, packets)) return false;
  cvtest::writeFile(f("mosaic.ovx"), writeContainer(first.data(), packets));
  packets.clear();
  if (!appendImage(f("gray-left.ovx"), 4, packets)) return false;
  Packet embedded;
  embedded.type = OG3PacketType(OG3_PACKET_OG2, 0, 0, 9);
  embedded.body = cvtest::readFile(f("gray-right2.ovx"));
  packets.push_back(std::move(embedded));
  cvtest::writeFile(f("mixed.ovx"), writeContainer(first.data(), packets));
  return true;
}

// The folder of the set ("" when it could not be made).
inline const std::string& fixtures() {
  static const std::string dir = cvtest::sharedFixtureDir("orvixcom", generate);
  return dir;
}
inline std::string fixture(const char* name) { return fixtures() + "/" + name; }

}  // namespace orvixtest
