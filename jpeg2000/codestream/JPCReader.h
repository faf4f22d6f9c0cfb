// The image stage of one JPEG 2000 codestream: its size, pixel type and
// colour space from the codestream and the file's first compositing layer,
// its metadata and geo coordinates from the reader manager's uuid boxes (a
// world file next to the image wins), and scenes decoded at the nearest
// resolution level, restricted to the scene's region and the used
// components.
//
// Scene coordinates are pixels of the image at the scene's level, counted
// from the image's upper-left corner; the codestream's own grid at level l
// starts at ceil(origin / 2^l), so both are shifted by that much.
//
// A read: decodeBegin decodes the scene's region (clipped to the image) at
// its level through the kit's stripe decompressor; decodeStrip hands out the
// strip's rows at the buffer's sample type; decodeEnd frees the samples.
// The input is opened only while the kit reads (header and decode), inside
// the source control's access bracket.
//
// Failures of the kit give 50905 with the kit's text as the last message
// (getLastKitMessage) and in the status data. A reader made with
// persistent = false decodes one scene; a second read gives 50953.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imagepipeline/core/CVIImageReader.h"
#include "jpeg2000/codestream/J2KErrorHandler.h"
#include "platform/jp2kit/JP2KitCodestream.h"

namespace Corvane {

class Jpeg2000ReaderManager;
class Jpeg2000ReaderSource;
class Jpeg2000CompressedSourceControl;

class JPCReader : public CVIImageReader {
 public:
  // What the codestream's markers say about how it was coded.
  struct CodestreamParams {
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    int32_t layers = 0;
    bool reversible = false;  // 5/3 wavelet; false for 9/7
    bool usePrecincts = false;
    std::vector<std::pair<int32_t, int32_t>> precincts;  // per resolution, the highest first
    int32_t blockWidth = 0;
    int32_t blockHeight = 0;
    int32_t order = 1;  // 1 LRCP, 2 RLCP, 3 RPCL, 4 PCRL, 5 CPRL
    bool ycc = false;   // the colour transform on components 0 to 2
    int32_t levels = 0;
  };

  // Count 1; null when out of memory.
  static JPCReader* create();
  ~JPCReader() override;

  // Codestream index of source (not owned; it must outlive the reader) with
  // the manager (retained) and the metadata it built. component -1 uses
  // every component, else only that one; bitRate above 0 limits the bytes
  // decoded to bitRate bits per pixel of the largest component.
  CV_STATUS initialize(Jpeg2000ReaderManager* manager, Jpeg2000ReaderSource* source, int32_t index,
                       bool persistent, float bitRate, int32_t component, const CVIMetadataDatabase* database);

  // The size at the nearest level of mag: ceil((size + origin) / 2^l) -
  // ceil(origin / 2^l). 0 for any magnification.
  CV_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;

  CV_STATUS decodeBegin(const CVIScene& scene) override;
  CV_STATUS decodeStrip(CVISceneBuffer& stripBuffer, const CVIScene& stripScene) override;
  CV_STATUS decodeEnd() override;

  const CodestreamParams& getCodestreamParams() const { return m_params; }
  int32_t getOriginX() const { return m_originX; }
  int32_t getOriginY() const { return m_originY; }
  int32_t getCodestreamIndex() const { return m_index; }
  // The input the codestream lies in (the copying writers read its bytes).
  Jpeg2000ReaderSource* getSource() const { return m_source; }
  bool isPersistent() const { return m_persistent; }
  // The text of the kit's last error (empty when there was none).
  const std::string& getLastKitMessage() const { return m_errorSink.getLastMessage(); }
  const std::string& getLastKitWarning() const { return m_warningSink.getLastMessage(); }
  // Before a new read, so that a later failure never shows an old text.
  void clearKitMessages() {
    m_errorSink.clearLastMessage();
    m_warningSink.clearLastMessage();
  }

 protected:
  JPCReader();

 private:
  CV_STATUS initCodestream(int32_t index, bool persistent, float bitRate, int32_t component);
  CV_STATUS initImage(const CVIMetadataDatabase* database);
  CV_STATUS chooseColorSpace(CVIColorSpace& colorSpace) const;
  CV_STATUS setupDecompression(const CVIScene& scene);
  CV_STATUS pullRows(CVISceneBuffer& buffer, uint32_t firstRow, int32_t rows);
  // The kit codestream with this reader's sinks on it.
  jp2kit::Codestream* attach();
  void detach();

  Jpeg2000ReaderManager* m_manager = nullptr;  // retained
  Jpeg2000ReaderSource* m_source = nullptr;
  int32_t m_index = 0;
  Jpeg2000CompressedSourceControl* m_control = nullptr;
  jp2kit::Codestream* m_codestream = nullptr;  // the source's
  bool m_persistent = true;
  int32_t m_firstComponent = 0;
  int32_t m_componentCount = 0;  // -1 when all were asked for
  int32_t m_numComponents = 0;   // used
  std::vector<int32_t> m_precisions;
  std::vector<bool> m_signed;
  std::vector<int32_t> m_stripeHeights;
  std::vector<int32_t> m_rowGaps;
  int32_t m_originX = 0;
  int32_t m_originY = 0;
  CodestreamParams m_params;
  jp2kit::StripeDecompressor* m_decompressor = nullptr;  // while a read runs
  int32_t m_reads = 0;
  int32_t m_stripRows = 0;  // rows handed out in the running read
  // The running read: the decoded region on the codestream's grid at the
  // read's level, and that level (kept here: other readers of the same
  // codestream restrict it for their own reads).
  jp2kit::Dims m_decoded;
  int32_t m_level = 0;
  J2KErrorHandler m_errorSink{false};
  J2KErrorHandler m_warningSink{true};
};

}  // namespace Corvane
