// The base of the stage writers of the JPX writer manager: each makes one
// codestream of a JPX file. The manager calls, per codestream and in this
// order: initialize (the check), createCodestream (the size, colour and
// coding parameters; the codestream and compositing-layer headers join the
// JPX target), then, after the file headers, writeUUIDBoxes when there is a
// single codestream, beginCodestream (the codestream box opens), writeScene
// and endCodestream.
//
// The parameters come from JPCWriterParams and are checked against what
// the kit can encode when the codestream is created, before anything is
// written. Refused there: an unknown progression order (50920), region of
// interest coding (50930: the codec takes no region mask) and a tile-part
// division by more than one of resolution, layer and component (50930).
// Levels are held to what the tile size allows (2^levels at most the
// tile's smaller side). The periodic flush of the parameters has nothing
// to do: each tile's bytes go out as soon as the tile is encoded.
//
// Kit failures go to the writer's error sink, which records 50905 with the
// kit's text and throws; every operation here catches that and answers
// the status, with the text in getLastKitMessage. The writer manager may
// hand in its own pair of sinks instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIDataType.h"
#include "imagepipeline/core/CVIScene.h"
#include "jpeg2000/codestream/J2KErrorHandler.h"
#include "platform/jp2kit/JP2KitCodestreamWriter.h"
#include "platform/jp2kit/JP2KitJPX.h"

namespace Corvane {

class CVIGeoCoord;
class CVIImageStage;
class CVIInterruptDelegate;
class CVIPixel;
class CVIProgressDelegate;
class JPCWriterParams;

// The rows of samples of one buffer row turned into a line of the kit:
// precision p, m = 2^p - 1, h = 2^(p-1); unsigned sources give
// (s & m) - h, signed sources ((s + h) & m) - h; an absolute line takes the
// value, a float line the value x 2^-p, a fixed-point line the value x
// 2^(13 - p), or for p above 13 the value shifted right by p - 13. count
// values are converted (at most the line's width).
void convertSamplesToLine(int32_t precision, const uint8_t* samples, jp2kit::LineBuffer& line, int32_t count);
void convertSamplesToLine(int32_t precision, const int8_t* samples, jp2kit::LineBuffer& line, int32_t count);
void convertSamplesToLine(int32_t precision, const uint16_t* samples, jp2kit::LineBuffer& line, int32_t count);
void convertSamplesToLine(int32_t precision, const int16_t* samples, jp2kit::LineBuffer& line, int32_t count);

class JPCWriterBase {
 public:
  explicit JPCWriterBase(JPCWriterParams* params);  // not owned
  virtual ~JPCWriterBase();
  JPCWriterBase(const JPCWriterBase&) = delete;
  JPCWriterBase& operator=(const JPCWriterBase&) = delete;

  // The check.
  virtual CV_STATUS initialize() = 0;
  virtual CV_STATUS writeScene(const CVIScene& scene) = 0;
  virtual CVIColorSpace getColorSpace() const = 0;
  virtual CVIDataType getDataType() const = 0;
  virtual uint16_t getNumBands() const = 0;
  virtual const CVIPixel& getPixelProps() const = 0;
  virtual uint32_t getWidth() const = 0;
  virtual uint32_t getHeight() const = 0;
  virtual const CVIGeoCoord& getGeoCoord() const = 0;
  virtual int64_t getImageCost() const = 0;
  virtual int32_t getStripHeight() const = 0;
  virtual CV_STATUS setStripHeight(int32_t height) = 0;
  // The uuid boxes of the codestream's image (see UUIDBoxWriter::writeAll).
  virtual CV_STATUS writeUUIDBoxes(jp2kit::OutputBox* parent, jp2kit::FamilyTarget* target,
                                   const JPCWriterParams& params, int32_t codestreamIndex, bool withSystemBoxes) = 0;
  virtual CV_STATUS setCodParams();
  virtual CV_STATUS setSizParams(const CVIScene& scene);

  CV_STATUS createCodestream(const CVIScene& scene, jp2kit::JpxTarget& target);
  CV_STATUS beginCodestream(const CVIScene& scene, jp2kit::JpxTarget& target);
  // Ends the codestream (its box closed) and frees the kit's encoder; also
  // after a failed begin or write, so that nothing stays open.
  CV_STATUS endCodestream();
  int32_t getLayerCount() const { return m_layerCount; }
  // False for a layer outside the count.
  bool getLayerTarget(int32_t layer, int64_t& bytes, uint16_t& threshold) const;

  JPCWriterParams* getParams() const { return m_params; }
  // What the codestream is coded with, once created.
  const jp2kit::EncodeSpec& getEncodeSpec() const { return m_spec; }
  int32_t getCodestreamIndex() const { return m_codestreamIndex; }
  // Null restores the writer's own sinks. Not owned.
  void setMessageSinks(J2KErrorHandler* error, J2KErrorHandler* warning);
  const std::string& getLastKitMessage() const { return m_errorSink->getLastMessage(); }

 protected:
  // One stage whose bands become consecutive components.
  struct EncodeSource {
    CVIImageStage* stage = nullptr;
    int32_t firstComponent = 0;
  };

  // The colour and channel description of the layer and the image header
  // of the codestream, from the colour space, band count and SIZ. 50902
  // for a colour space without an enumerated JP2 space.
  CV_STATUS setColourSpec(jp2kit::LayerSpec& layer, jp2kit::CodestreamSpec& codestream);
  virtual CV_STATUS setOrgParams();
  // levels, held to what the tile size allows (after setSizParams).
  int32_t levelsTheTilesAllow(int32_t levels) const;
  CV_STATUS setLayers();
  CV_STATUS setupROI();
  CV_STATUS finishParams();
  // Copying writers that write no pixels of their own make no encoder.
  virtual bool encodesPixels() const { return true; }
  // The codestream box, once begun.
  jp2kit::OutputBox& getBox() { return m_box; }

  // Reads the scene from the sources in the order of the tiles, one row of
  // tiles (of one fragment) at a time, and encodes it. The outer progress
  // delegate, when there is one, is told the fraction of the whole scene.
  CV_STATUS encodeScene(const CVIScene& scene, const std::vector<EncodeSource>& sources,
                        CVIProgressDelegate* progress, CVIInterruptDelegate* interrupt);

  JPCWriterParams* m_params;
  jp2kit::EncodeSpec m_spec;
  jp2kit::CodestreamWriter m_kit;
  std::vector<int64_t> m_layerBytes;
  std::vector<uint16_t> m_thresholds;
  int32_t m_layerCount = 0;
  int32_t m_codestreamIndex = -1;
  J2KErrorHandler* m_errorSink;
  J2KErrorHandler* m_warningSink;

 private:
  CV_STATUS encodeRegion(const CVIScene& scene, const std::vector<EncodeSource>& sources, int32_t firstTileRow,
                         int32_t firstTileCol, int32_t tileCols, CVIProgressDelegate* progress);

  jp2kit::OutputBox m_box;
  J2KErrorHandler m_ownError{false};
  J2KErrorHandler m_ownWarning{true};
};

}  // namespace Corvane
