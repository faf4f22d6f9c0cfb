// Fuzz entry over GMLJP2 reading: the bytes are the GML documents of a
// file's "gml.data" association, the root instance first, then pairs of a
// label and a document, all separated by NUL bytes:
//   <root instance> \0 <label> \0 <document> \0 <label> \0 <document> ...
// They are put into a JP2 file in memory around a fixed 8 x 8 codestream,
// held twice (two codestreams), and the file is read through the GMLJP2
// reader manager (with and without the schema-aware member search), every
// codestream's stage made twice; the reading functions also run directly
// over the parsed root instance. Nothing may crash, leak or read out of
// bounds; every status is one the reading gives; a stage that opens has
// finite resolutions and rotations; the same input always reads the same.
// Shared by the libFuzzer target and the gtest over its seeds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cpl_error.h>

#include "foundation/io/CVIOStream.h"
#include "foundation/xml/CVXMLPlatform.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/gmljp2/GMLInputSources.h"
#include "jpeg2000/gmljp2/GMLJP2Constants.h"
#include "jpeg2000/gmljp2/GMLJP2ReaderManager.h"
#include "jpeg2000/gmljp2/GMLJP2Utils.h"

namespace gmljp2fuzz {

using namespace Corvane;

// An 8 x 8 crop at (0, 0) of band 1 of samples/L7_ETMs.tif (gdal_translate
// -of PNG), through opj_compress -n 1.
inline const std::vector<uint8_t>& codestream() {
  static const std::vector<uint8_t> bytes = {
  0xff, 0x4f, 0xff, 0x51, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08,
  0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x01, 0xff, 0x52, 0x00,
  0x0c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01, 0xff,
  0x5c, 0x00, 0x04, 0x40, 0x40, 0xff, 0x64, 0x00, 0x25, 0x00, 0x01, 0x43,
  0x72, 0x65, 0x61, 0x74, 0x65, 0x64, 0x20, 0x62, 0x79, 0x20, 0x4f, 0x70,
  0x65, 0x6e, 0x4a, 0x50, 0x45, 0x47, 0x20, 0x76, 0x65, 0x72, 0x73, 0x69,
  0x6f, 0x6e, 0x20, 0x32, 0x2e, 0x35, 0x2e, 0x30, 0xff, 0x90, 0x00, 0x0a,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x3d, 0x00, 0x01, 0xff, 0x93, 0xcf, 0xb4,
  0xb0, 0x02, 0x15, 0x52, 0x99, 0x37, 0x3a, 0x3e, 0xe8, 0x5e, 0x10, 0x23,
  0x57, 0x7b, 0xeb, 0xab, 0xcf, 0x36, 0x63, 0xeb, 0xf3, 0x34, 0x0a, 0xd1,
  0x33, 0xd9, 0x5b, 0x90, 0xb9, 0xd8, 0xba, 0xe7, 0x9a, 0x7d, 0x26, 0x78,
  0x9e, 0x8c, 0xb7, 0x75, 0x6c, 0xb1, 0x94, 0x8e, 0x71, 0xff, 0xd9
  };
  return bytes;
}

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

inline std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out;
  put32(out, uint32_t(content.size() + 8));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The documents of the input: root instance, then label and document.
inline std::vector<std::string> split(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 13)
      parts.emplace_back();
    else
      parts.back() += char(data[i]);
  }
  return parts;
}

inline std::vector<uint8_t> fileOf(const std::vector<std::string>& parts) {
  std::vector<uint8_t> data = box("lbl ", bytesOf(GMLJP2Constants::GML_DATA_LABEL));
  const std::vector<uint8_t> root =
      box("asoc", join({box("lbl ", bytesOf(GMLJP2Constants::ROOT_INSTANCE_LABEL)), box("xml ", bytesOf(parts[0]))}));
  data.insert(data.end(), root.begin(), root.end());
  for (size_t i = 1; i + 1 < parts.size(); i += 2) {
    const std::vector<uint8_t> doc =
        box("asoc", join({box("lbl ", bytesOf(parts[i])), box("xml ", bytesOf(parts[i + 1]))}));
    data.insert(data.end(), doc.begin(), doc.end());
  }
  const std::vector<uint8_t> signature = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  const std::vector<uint8_t> header =
      box("jp2h", join({box("ihdr", {0, 0, 0, 8, 0, 0, 0, 8, 0, 1, 7, 7, 0, 0}), box("colr", {1, 0, 0, 0, 0, 0, 17})}));
  const std::vector<uint8_t> code = box("jp2c", codestream());
  return join({signature, box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}), header,
               box("asoc", data), code, code});
}

// What one read of every codestream gave.
struct Reading {
  CV_STATUS init = 0;
  std::vector<CV_STATUS> status;
  std::vector<std::vector<double>> geo;
  std::vector<std::string> wkt;
  bool operator==(const Reading& o) const {
    if (init != o.init || status != o.status || wkt != o.wkt || geo.size() != o.geo.size()) return false;
    for (size_t i = 0; i < geo.size(); ++i)
      for (size_t k = 0; k < geo[i].size(); ++k)
        if (!(geo[i][k] == o.geo[i][k] || (std::isnan(geo[i][k]) && std::isnan(o.geo[i][k])))) return false;
    return true;
  }
};

inline Reading readFile(std::vector<uint8_t>& bytes, uint8_t flags) {
  Reading r;
  CVIOMemStream stream;
  stream.initialize(bytes.data(), uint32_t(bytes.size()));
  stream.open();
  Jpeg2000ReaderStreamSource source;
  if (source.initialize(&stream, nullptr) != CV_OK) std::abort();  // the boxes are well formed
  GMLJP2ReaderManager* manager = GMLJP2ReaderManager::create();
  r.init = manager->initialize(&source, false, flags);
  if (r.init != CV_OK) std::abort();  // so is the association
  for (int32_t i = 0; i < manager->getNumberOfImages(); ++i) {
    CVIImageStage* stage = nullptr;
    const CV_STATUS s = manager->createImageStage(i, stage);
    if (s != CV_OK && s != CV_FAILURE) std::abort();
    r.status.push_back(s);
    if (stage == nullptr) {
      if (s == CV_OK) std::abort();
      continue;
    }
    const CVIGeoCoord& g = stage->getGeoCoord();
    for (double v : {g.getXResolution(), g.getYResolution(), g.getXRotation(), g.getYRotation()})
      if (!std::isfinite(v)) std::abort();
    r.geo.push_back({g.getX(), g.getY(), g.getXResolution(), g.getYResolution(), g.getXRotation(), g.getYRotation()});
    r.wkt.push_back(g.getWKT() ? g.getWKT() : "<none>");
    stage->release();
  }
  manager->release();
  return r;
}

// The caller holds a start of the XML library (CVXMLLibraryUse).
inline int runGmljp2Read(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  const std::vector<std::string> parts = split(data, size);
  std::vector<uint8_t> file = fileOf(parts);

  for (uint8_t flags : {uint8_t(0), uint8_t(GMLJP2ReaderManager::GML_SCHEMA_AWARE)}) {
    const Reading first = readFile(file, flags);
    if (!(readFile(file, flags) == first)) std::abort();
  }

  // The reading functions over the box tree alone.
  JPXBoxList boxes;
  JPXBoxAssoc* dataBox = makeLabelledAssoc(GMLJP2Constants::GML_DATA_LABEL);
  dataBox->addChild(makeLabelledXMLBox(GMLJP2Constants::ROOT_INSTANCE_LABEL, parts[0].data(), parts[0].size()));
  for (size_t i = 1; i + 1 < parts.size(); i += 2)
    dataBox->addChild(makeLabelledXMLBox(parts[i].c_str(), parts[i + 1].data(), parts[i + 1].size()));
  boxes.append(dataBox);
  GMLJPXInputSourceFactory factory(&boxes, nullptr);
  gmlkit::GMLDocumentBuilder builder;
  const gmlkit::GMLDocument* root = builder.parse(factory);
  for (bool schemaAware : {false, true}) {
    for (int32_t index = -1; index < 3; ++index) {
      const gmlkit::GMLRectifiedGridCoverage coverage = GMLJP2Utils::findCoverage(root, index, schemaAware, nullptr);
      if (!coverage) continue;
      CVIGeoCoord geo;
      GMLJPXInputSourceFactory own(&boxes, nullptr);
      const CV_STATUS s = GMLJP2Utils::coverageToGeoCoord(coverage, geo, &own, nullptr);
      if (s != CV_OK && s != CV_FAILURE) std::abort();
    }
  }
  return 0;
}

}  // namespace gmljp2fuzz
