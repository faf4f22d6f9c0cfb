// The encoder tool: turns one image stage into a complete generation-3 file.
// It builds the image record from the source, keeps the compression options
// and the optimiser's parameter sets, makes the lock of a locked image, and
// writes the packets in a fixed order:
//   file start, image header, metadata packets, security packet (locked
//   images only), planeset.
//
// Caller's contract: construct over the source, buildDescription, then the
// setters (each returns false for a value it refuses), then encodeToStream
// once. The source, the delegates and any temporary stream must outlive the
// tool; the source must not change while the tool encodes (it is read once
// per encoding pass).
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVSharedPtr.h"
#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIImageStage.h"
#include "imagepipeline/core/CVIScene.h"
#include "waveletcodec/keys/CVKeyProvider.h"
#include "waveletcodec/og3/OG3Container.h"
#include "waveletcodec/og3/OG3ImageInfo.h"
#include "waveletcodec/og3/OG3Lock.h"
#include "waveletcodec/og3writer/OG3PacketWriter.h"
#include "waveletcodec/og3writer/OG3RateOptimiser.h"

namespace Corvane {

// The georeferencing and pixel record as a metadata block (kind 3, index 0).
class GeorefMDDelegate : public OG3MetadataAdderDelegate {
 public:
  // Deep copy; throws CVUtilException(8) when a pixel cannot be copied.
  explicit GeorefMDDelegate(const OG3GeoPixelRecord& record) : m_record(record) {}
  CV_STATUS write(const OG3MetadataDesc&, CVIOStreamInf& stream) override { return m_record.write(stream); }
  const OG3GeoPixelRecord& record() const { return m_record; }

 private:
  OG3GeoPixelRecord m_record;
};

// The colour codes of the image record for a colour space: colour model,
// second colour code, band transform. False for a space the writer does not
// take (only grayscale, RGB, CMYK and multispectral).
bool og3ColorCodes(CVIColorSpace cs, uint32_t& model, uint32_t& code2, uint32_t& transform);
// How often the smaller side can be halved while it is at least 32.
uint32_t og3DefaultLevelCount(uint32_t width, uint32_t height);
// The union of the dynamic ranges of every band of the source (the first
// sample's type decides how samples read); false for a data type other
// than uint8, sint8, uint16 or sint16 (min and max are then 0).
bool og3SourceDynamicRange(const CVIImage& source, int32_t& min, int32_t& max);
// The window of 2^26 values around the middle of [min, max] into which the
// forward transform clamps the low-pass coefficients.
void og3CoefficientWindow(int32_t min, int32_t max, int32_t& low, int32_t& high);
// How many levels of the transform keep the range's coefficients inside the
// window; -50 for a range of one value inside it.
int32_t og3ExtraRangeCount(int32_t min, int32_t max, int32_t low, int32_t high);
// 3.0.26.115 for signed samples, .114 for the multispectral colour model,
// .113 otherwise.
OG3FileVersion og3FileVersionFor(const OG3ImageInfo& info);

// Lock types.
enum : int32_t {
  OG3_LOCK_TYPE_IMAGE = 1,
  OG3_LOCK_TYPE_SCALE = 2,
  OG3_LOCK_TYPE_SCENE = 3,
};

class OG3CompressionOptions {
 public:
  OG3CompressionOptions(CVIProgressDelegate* progress, CVIInterruptDelegate* interrupt)
      : m_progress(progress), m_interrupt(interrupt) {}
  virtual ~OG3CompressionOptions();
  OG3CompressionOptions(const OG3CompressionOptions&) = delete;
  OG3CompressionOptions& operator=(const OG3CompressionOptions&) = delete;

  // False unless 5 <= n <= getMaxBlockSize, or when a table cannot be
  // rebuilt; else the block size of both parameter sets' records.
  virtual bool setBlockSize(uint32_t n);
  virtual uint32_t getMaxBlockSize() const = 0;

  OG3EncodeParams* mainParams() const { return m_main.get(); }
  OG3EncodeParams* areaParams() const { return m_area.get(); }
  int32_t optimizerType() const { return m_optimizerType; }

 protected:
  CVIProgressDelegate* m_progress;
  CVIInterruptDelegate* m_interrupt;
  std::unique_ptr<OG3EncodeParams> m_main;
  std::unique_ptr<OG3EncodeParams> m_area;
  int32_t m_optimizerType = 1;
  OG3ImageInfo* m_info = nullptr;
  int32_t m_fixedOne = 1;
};

class OG3EncoderTool : public OG3CompressionOptions {
 public:
  // The source is not owned (it is retained for the tool's life).
  OG3EncoderTool(CVIImageStage* source, CVIProgressDelegate* progress, CVIInterruptDelegate* interrupt);
  ~OG3EncoderTool() override;

  // The image record and the main parameter set. 2009 for a source the
  // container cannot describe (data type, colour space, a side below 3
  // pixels); 2012 out of memory.
  CV_STATUS buildDescription();

  bool setStripHeight(int32_t h);           // false for odd or non-positive heights
  bool setTempStream(CVIOStreamInf* s);     // false for null
  bool setKeyProviderType(int32_t type) {
    m_keyProviderType = type;
    return true;
  }
  // The provider that gives the lock its keys (else the process registry's
  // provider of the key-provider type is asked).
  void setKeyProvider(const CVSharedPtr<KeyProvider>& provider) { m_keyProvider = provider; }
  // 1 whole image, 2 the finest levels (levels of the lock), 3 a scene at
  // those levels.
  void setLockType(int32_t type) { m_lockType = type; }
  void setLockLevels(uint8_t levels) { m_lockLevels = levels; }
  void setLockScene(const OG3Rect& rect) { m_lockScene = rect; }
  // False when max < min, max >= 2^26, max above the sample type's largest
  // value, or min below its smallest.
  bool setDynamicRange(int32_t min, int32_t max);
  // False above maxLevelCount of the source or when a table cannot be
  // rebuilt.
  bool setLevels(uint32_t n);
  bool setBlockSize(uint32_t n) override;
  // The larger side, 65535 at most.
  uint32_t getMaxBlockSize() const override;
  // False when asked for words the record has none of.
  bool setChunkWords(bool words);
  // 1 one-pass, 2 two-pass.
  bool setOptimizerType(int32_t type);
  // False for values that are not finite numbers (and a frequency balance
  // that is not above 0, by which every level's weight is divided).
  bool setFrequencyBalance(float v);
  bool setWeight(float v);
  bool setKWeight(float v);
  bool setSharpness(float v);
  // False for a negative size or without chunk words.
  bool setTargetSize(int64_t n);
  // False without chunk words or without an area of interest.
  bool setAreaTargetSize(int64_t n);
  // A rectangle at level (its pixels) for levelCount levels; 2012 when the
  // area set cannot be made, 2009 for a negative weight, the locator's
  // status otherwise.
  CV_STATUS setAreaOfInterest(const OG3Rect& rect, uint32_t level, uint32_t levelCount, float weight);
  // A mask of the image (full resolution) for levelCount levels.
  CV_STATUS setAreaMask(CVIMaskSource* mask, uint32_t levelCount, float weight);
  CV_STATUS setEncodeMask(int32_t offset, CVIMaskSource* mask);
  // Copies (null clears); 2012 when out of memory.
  CV_STATUS setBackgroundPixel(const CVIPixel* p);
  CV_STATUS setNoDataPixel(const CVIPixel* p);
  void requestGeoref() { m_georef = true; }
  // Queues a metadata block; 2009 when its description was added already.
  CV_STATUS addMetadata(const OG3MetadataDesc& desc, std::shared_ptr<OG3MetadataAdderDelegate> delegate);

  // The whole file into stream: 0 or the first failing step's status.
  CV_STATUS encodeToStream(CVIOStreamInf* stream);
  // The packets through a packet writer whose file start has been written.
  // 2014 when an encode ran already.
  CV_STATUS encode(OG3PacketWriter& writer);

  const OG3ImageInfo& record() const { return *m_record; }
  int32_t stripHeight() const { return m_stripHeight; }
  // True when the source's georeferencing had rotation terms, which the
  // georeferencing record cannot hold.
  bool rotationDropped() const { return m_rotationDropped; }
  // Plane-data bytes the optimiser accounted for in the last encode.
  int64_t planeBytes() const { return m_planeBytes; }

 private:
  CV_STATUS makeLock();
  // A float setting of both parameter sets; false for a value that is not a
  // finite number.
  bool setBoth(float OG3EncodeParams::*field, float v);
  bool ensureAreaSet();

  int32_t m_stripHeight = 4;
  int32_t m_keyProviderType = CV_KEY_PROVIDER_NONE;
  int32_t m_lockType = OG3_LOCK_TYPE_IMAGE;
  CVIImageStage* m_source;
  std::unique_ptr<OG3ImageInfo> m_record;
  int32_t m_low = 0, m_high = 0;
  int8_t m_extraRange = 0;
  bool m_encoding = false;
  bool m_encoded = false;
  std::unique_ptr<OG3MetadataSupport> m_actions;
  uint8_t m_lockLevels = 0;
  OG3Rect m_lockScene;
  CVIOStreamInf* m_temp = nullptr;
  // The background and no-data pixels, and at encode the georeferencing.
  OG3GeoPixelRecord m_pixels;
  bool m_georef = false;

  CVSharedPtr<KeyProvider> m_keyProvider;
  std::unique_ptr<CVLock> m_lock;
  std::unique_ptr<OG3SecurityPacket> m_security;
  bool m_rotationDropped = false;
  int64_t m_planeBytes = 0;
};

}  // namespace Corvane
