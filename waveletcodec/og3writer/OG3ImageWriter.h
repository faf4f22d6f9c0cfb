// The generation-3 image writer: writes the scene of an image stage as an
// OG3 file with its parameters, metadata and georeferencing, losslessly by
// default or to a target size, optionally with an area of interest and
// locked with a password.
//
// Caller's contract: construct over the source, initialize, set output (file
// or stream) and parameters (the OG3WriterParams fields, setPassword,
// setStripHeight), then write(scene) once. The image is written whole:
// writeStrip always refuses with 50729.
//
// What the writer decides for the caller:
//   - a scene at a magnification other than 1 is read through a
//     multi-resolution filter, a scene that is not the whole image through a
//     crop;
//   - images whose written size has a side below 3 pixels are refused with
//     50702, since no decoder of this system can read them back;
//   - the dynamic range recorded covers every band of the source;
//   - a source with rotation terms in its georeferencing is written with the
//     rotation kept in the metadata block (with the WKT) but not in the
//     georeferencing record, which has no place for it: write succeeds and
//     warning() answers 50716, and the log (when set) says so.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/support/CVLogWriterInf.h"
#include "foundation/support/CVSharedPtr.h"
#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVIScene.h"
#include "imagepipeline/core/CVISpanMask.h"
#include "imagepipeline/readers/CVIImageWriter.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3writer/OG3WriterStatus.h"

namespace Corvane {

// The image's metadata database as a classical metadata block without its
// markers (kind 1, index 0).
class MetadataAdder : public OG3MetadataAdderDelegate {
 public:
  explicit MetadataAdder(CVIMetadataDatabase* database) : m_database(database) {}
  CV_STATUS write(const OG3MetadataDesc& desc, CVIOStreamInf& stream) override;

 private:
  CVIMetadataDatabase* m_database;  // not owned
};

class OG3OptimizerParams {
 public:
  OG3OptimizerParams() {}
  virtual ~OG3OptimizerParams() {}
  OG3OptimizerParams(const OG3OptimizerParams&) = delete;
  OG3OptimizerParams& operator=(const OG3OptimizerParams&) = delete;

  int64_t targetFileSize = 0;  // bytes of the whole file; 0: lossless
  bool mseFlag = true;         // every chunk carries its distortion word
  bool writeMetadata = true;
  bool twoPass = false;
  float frequencyBalance = 2.0f;
  float weight = 2.0f;
  float kWeight = 2.0f;
  float sharpness = 0.0f;
  // The scene (of the written image) to keep more quality, or a mask of it.
  std::unique_ptr<CVIScene> aoiScene;
  std::unique_ptr<CVIMaskSource> aoiMask;
  int64_t aoiTargetSize = 0;  // 0: a share of the target by the area's size and weight
  float aoiWeight = 1.0f;
  int32_t encodeOffset = 0;
  std::unique_ptr<CVIMaskSource> encodeMask;
  // The block size handed to the encoder (at most 64) and its copies.
  uint16_t blockSize = 0;
  uint16_t blockSizeCopy = 0;
  uint16_t blockSizeUnclamped = 0;
};

class OG3WriterParams : public OG3OptimizerParams {
 public:
  // Defaults from the source: block size min(larger side, 128) clamped to
  // 64, default and largest level counts of the smaller side, the dynamic
  // range of every band.
  explicit OG3WriterParams(const CVIImage* source);

  uint8_t levels = 0;
  uint8_t defaultLevels = 0;
  uint8_t maxLevels = 0;
  int32_t outputMin = 0, outputMax = 0;
  int32_t sourceMin = 0, sourceMax = 0;
};

class OG3ImageWriter : public CVIGeoFileImageWriter, public OG3WriterParams {
 public:
  explicit OG3ImageWriter(CVIImageStage* source);
  ~OG3ImageWriter() override;

  // 50701 for a data type other than uint8, sint8, uint16, sint16; 50721
  // for a colour space other than grayscale, RGB, CMYK, multispectral.
  CV_STATUS initialize() override;
  CV_STATUS write(const CVIScene& scene) override;
  CV_STATUS writeBegin(const CVIScene& scene) override { return CVIGeoFileImageWriter::writeBegin(scene); }
  CV_STATUS writeStrip(CVISceneBuffer&, const CVIScene&) override { return CV_OG3W_NOT_STRIPWISE; }
  CV_STATUS writeEnd() override { return CVIGeoFileImageWriter::writeEnd(); }
  // The encoder's strip height (even), also set on the source.
  CV_STATUS setStripHeight(int32_t height) override;
  // The target size, else half of the raw size.
  int64_t getRawSize(const CVIScene& scene) const override;

  // Locks the written image with this password (null or empty: not locked).
  void setPassword(const char* password);
  // A provider of the password, asked when the keys are made.
  void setKeyProvider(const CVSharedPtr<KeyProvider>& provider);
  bool isLocking() const { return m_key != nullptr; }
  // Where the encoder may gather the plane's index (not owned).
  void setTempStream(CVIOStreamInf* stream) { m_tempStream = stream; }
  // Warnings go here too (not owned, may be null).
  void setLogWriter(CVIOLogWriterInf* log) { m_log = log; }
  // 0, or 50716 when the last write dropped rotation terms from the
  // georeferencing record.
  CV_STATUS warning() const { return m_warning; }
  // Plane-data bytes of the last write.
  int64_t planeBytes() const { return m_planeBytes; }

 private:
  struct Key {
    CVSharedPtr<KeyProvider> provider;
  };
  std::unique_ptr<Key> m_key;
  std::shared_ptr<MetadataAdder> m_metadataAdder;
  std::unique_ptr<CVIMetadataDatabase> m_metadata;
  CVIOStreamInf* m_tempStream = nullptr;
  int32_t m_encoderStripHeight = 4;
  CVIOLogWriterInf* m_log = nullptr;
  CV_STATUS m_warning = CV_OK;
  int64_t m_planeBytes = 0;
};

// The parameter part of a writer; null for a null writer.
inline OG3WriterParams* og3WriterParams(OG3ImageWriter* writer) { return writer; }

}  // namespace Corvane
