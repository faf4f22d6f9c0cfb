// A raster whose data lies in blocks rather than in one file, and the base
// of the classes that rebuild a decodable stage from those blocks.
//
// DecomposedImage is an image of the imaging library (size, pixel
// properties, dynamic range, background and no-data pixels, geo
// coordinates, magnification range, lookup table, metadata) that also knows
// its blocking: the column, row and band block sizes, how the blocks are
// compressed, how raw samples are interleaved, its spatial reference id, and
// the stream delegate through which its blocks are opened. It is no stage:
// nothing reads pixels from it directly. GeoRasterImage fills it from the
// stored metadata document (loadProperties) and writes it back
// (saveProperties).
//
// Recomposer is the base of the raw, wavelet and JPEG 2000 recomposers:
// each is also an image stage, holds one reference to its image (so the
// image and its delegate outlive it), and fetches the blocks a scene needs
// in prepareForScene before the scene is read from its stage side. A null
// scene releases the blocks of the previous scene.
//
// Contract: the image's properties stay unchanged while a recomposer uses
// it; the delegate is not owned here (the GeoRasterImage that made it
// destroys it). Neither class locks anything: one decode at a time.
#pragma once

#include <cstdint>

#include "georaster/blocks/StreamDelegate.h"
#include "georaster/model/GeoRasterCodes.h"
#include "imagepipeline/core/CVIImageMixins.h"
#include "imagepipeline/core/CVIScene.h"

namespace Corvane {

class DecomposedImage : public CVIImageOnlyStack {
 public:
  // 3 when mag lies outside [min, max] magnification; else the size scaled
  // up to whole pixels.
  CV_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;

  // Pixel properties (a copy; the dynamic range becomes the whole range of
  // the data type), size, the implicit geo coordinates of that size, and
  // the magnification range [2^-maxLevel, 1]. 8 when out of memory.
  virtual CV_STATUS setProperties(const CVIPixel& pixelProps, uint32_t width, uint32_t height, uint8_t maxLevel);
  // The properties of another image seen through a scene: the scene's
  // whole columns and rows as size, the image's pixel properties, dynamic
  // range, background and no-data pixels, geo coordinates (its own implicit
  // ones when the image's are implicit), lookup table and metadata records,
  // and its magnification range divided by the scene's magnification. The
  // first failing step's status (8 when out of memory, the metadata
  // merge's; 50003 for a scene magnification that is not above 0).
  virtual CV_STATUS setPropertiesFromImage(const CVIImage& image, const CVIScene& scene);
  // setGeoCoord (of the mixins): a copy, no longer implicit.
  virtual CV_STATUS saveProperties() = 0;
  virtual CV_STATUS loadProperties() = 0;

  // Stores the delegate (not owned), then gives the image an empty metadata
  // database; 8 when out of memory.
  CV_STATUS setStreamDelegate(StreamDelegate* delegate);
  StreamDelegate* getStreamDelegate() const { return m_streamDelegate; }

  // The coarsest pyramid level: the nearest level of the minimum
  // magnification (0 to 255).
  uint8_t getMaxLevel() const;
  // Magnification range [2^-level, 1]; always 0.
  CV_STATUS setMaxLevel(uint8_t level);

  uint32_t getColumnBlockSize() const { return m_columnBlockSize; }
  uint32_t getRowBlockSize() const { return m_rowBlockSize; }
  uint16_t getBandBlockSize() const { return m_bandBlockSize; }
  GeoRasterCompression getCompression() const { return m_compression; }
  GeoRasterInterleaving getInterleaving() const { return m_interleaving; }
  uint32_t getSRID() const { return m_srid; }
  void setBlockSizes(uint32_t columns, uint32_t rows, uint16_t bands) {
    m_columnBlockSize = columns;
    m_rowBlockSize = rows;
    m_bandBlockSize = bands;
  }
  void setCompression(GeoRasterCompression code) { m_compression = code; }
  void setInterleaving(GeoRasterInterleaving code) { m_interleaving = code; }
  void setSRID(uint32_t srid) { m_srid = srid; }

 protected:
  DecomposedImage() {}
  ~DecomposedImage() override {}

  StreamDelegate* m_streamDelegate = nullptr;  // not owned
  uint32_t m_columnBlockSize = 0;
  uint32_t m_rowBlockSize = 0;
  uint16_t m_bandBlockSize = 0;
  GeoRasterCompression m_compression = GeoRasterCompression::Unknown;
  GeoRasterInterleaving m_interleaving = GeoRasterInterleaving::Unknown;
  uint8_t m_levels = 0;  // levels setPropertiesFromImage applies; only the constructor sets it
  uint32_t m_srid = 0;   // 0: none
};

class Recomposer {
 public:
  // Fetches the blocks the scene needs (null: releases those held for the
  // previous scene and answers 0).
  virtual CV_STATUS prepareForScene(const CVIScene* scene) = 0;
  // Releases the image.
  virtual ~Recomposer();

  // Retains the image (null allowed) and releases one held before; 0.
  CV_STATUS setImage(DecomposedImage* image);
  DecomposedImage* getImage() const { return m_image.get(); }

 protected:
  Recomposer() {}
  Recomposer(const Recomposer&) = delete;
  Recomposer& operator=(const Recomposer&) = delete;

  CVIRefHolder<DecomposedImage> m_image;
};

}  // namespace Corvane
