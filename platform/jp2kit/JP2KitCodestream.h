// The codestream level of the kit layer: one JPEG 2000 codestream read from a
// window [offset, offset + length) of a compressed source, its size and
// coding parameters, the restrictions a read applies (components, discarded
// resolution levels, quality layers, region, byte limit), and the stripe
// decompressor that hands the decoded samples out row by row.
//
// OpenJPEG (libopenjp2) does the decoding. It decodes a region in one call
// into 32-bit planes, so StripeDecompressor::start decodes the whole
// restricted region and pullStripe only converts and copies rows. A codec of
// OpenJPEG can decode once; every start therefore makes a fresh codec and
// reads the main header again. The size and coding parameters are read once
// by readHeader and kept.
//
// Messages: OpenJPEG reports through handlers bound to one codec. They only
// collect the text here; when the call returns, warnings go to the warning
// sink and, when the call failed, the error text goes to the error sink as
// one message. No sink is ever called from inside OpenJPEG, so a sink may
// throw (the reader's error sink does). Sinks are not owned; whoever sets
// them clears them before they die. Without an error sink a failure is only
// the false result.
//
// Coordinates: the reference grid is the codestream's full-resolution canvas
// (the image occupies [originX, sizeX) x [originY, sizeY)). Dims of a
// component at d discarded levels are on that component's own grid at that
// resolution: a sample position p covers reference positions
// [p x 2^d x subsampling, (p + 1) x 2^d x subsampling).
//
// Threads: a codec decodes on the caller's thread unless setThreadCount asks
// for more. Nothing here is locked; callers serialise the use of one
// Codestream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/jp2kit/JP2KitMessages.h"
#include "platform/jp2kit/JP2KitStreams.h"

namespace Corvane {
namespace jp2kit {

struct Dims {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool isEmpty() const { return width <= 0 || height <= 0; }
  // The common part (empty when there is none).
  Dims intersection(const Dims& other) const;
  bool operator==(const Dims& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

// Where the kit's messages go: the text of a message in pieces, then flush
// with endOfMessage at its end.
class MessageSink {
 public:
  virtual ~MessageSink() {}
  virtual void putText(const char* text) = 0;
  virtual void flush(bool endOfMessage) = 0;
};

// The SIZ marker.
struct CodestreamSize {
  int32_t originX = 0;  // image offset on the reference grid
  int32_t originY = 0;
  int32_t sizeX = 0;  // far edge of the image on the reference grid
  int32_t sizeY = 0;
  int32_t tileOriginX = 0;
  int32_t tileOriginY = 0;
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t tilesAcross = 0;
  int32_t tilesDown = 0;
};

struct ComponentInfo {
  int32_t subsamplingX = 1;
  int32_t subsamplingY = 1;
  int32_t bitDepth = 0;
  bool isSigned = false;
  int32_t levels = 0;  // wavelet levels of the main header's coding style
};

// Progression orders as the COD marker numbers them.
enum : int32_t { ORDER_LRCP = 0, ORDER_RLCP = 1, ORDER_RPCL = 2, ORDER_PCRL = 3, ORDER_CPRL = 4 };

// The COD marker of the main header (component 0's coding style).
struct CodingStyle {
  int32_t layers = 0;
  bool reversible = false;  // 5/3 wavelet
  bool usePrecincts = false;
  int32_t levels = 0;
  // One (width, height) per resolution, the highest resolution first:
  // levels + 1 entries (all 2^15 without precincts).
  std::vector<std::pair<int32_t, int32_t>> precincts;
  int32_t blockWidth = 0;
  int32_t blockHeight = 0;
  int32_t order = ORDER_LRCP;
  bool colourTransform = false;
};

class Codestream {
 public:
  Codestream() {}
  ~Codestream() { destroy(); }
  Codestream(const Codestream&) = delete;
  Codestream& operator=(const Codestream&) = delete;

  // Remembers where the codestream lies (length -1: to where reads come back
  // short). Reads nothing yet.
  bool create(CompressedSource* source, int64_t offset, int64_t length);
  void destroy();
  bool exists() const { return m_source != nullptr; }

  // Null clears a sink.
  void setMessageSinks(MessageSink* error, MessageSink* warning) {
    m_errorSink = error;
    m_warningSink = warning;
  }
  MessageSink* getErrorSink() const { return m_errorSink; }
  MessageSink* getWarningSink() const { return m_warningSink; }

  // Reads the main header the first time (true afterwards). False when it
  // cannot be read: the error sink was told why.
  bool readHeader();
  bool isHeaderRead() const { return m_headerRead; }

  // Resilient: damaged code-block data is decoded as far as it goes. Kept
  // for the callers; OpenJPEG's decoder needs nothing set for it.
  void setResilient(bool resilient) { m_resilient = resilient; }
  bool isResilient() const { return m_resilient; }
  // Persistent: the codestream may be decoded more than once. Every start
  // makes a fresh codec, so this is recorded only.
  void setPersistent(bool persistent) { m_persistent = persistent; }
  bool isPersistent() const { return m_persistent; }
  // Decodes read no more than bytes of the codestream (0: no limit), and a
  // codestream cut short by the limit decodes as far as it goes instead of
  // failing.
  void setMaxBytes(int64_t bytes) { m_maxBytes = bytes > 0 ? bytes : 0; }
  int64_t getMaxBytes() const { return m_maxBytes; }
  // Decoding threads per codec; 1 unless asked.
  void setThreadCount(int32_t threads) { m_threads = threads > 0 ? threads : 1; }

  // After readHeader.
  const CodestreamSize& getSize() const { return m_size; }
  int32_t getNumComponents() const { return int32_t(m_components.size()); }
  const ComponentInfo& getComponent(int32_t c) const { return m_components.at(size_t(c)); }
  int32_t getBitDepth(int32_t c) const { return getComponent(c).bitDepth; }
  bool getSigned(int32_t c) const { return getComponent(c).isSigned; }
  const CodingStyle& getCoding() const { return m_coding; }
  // The smallest number of wavelet levels of any component.
  int32_t getMinDwtLevels() const;
  // The largest component height times the largest component width, at
  // full resolution.
  int64_t getMaxComponentArea() const;

  // What the next stripe decompressor decodes: maxComponents components
  // from firstComponent (-1: to the last), discardLevels resolution levels
  // discarded, at most maxLayers quality layers (0 or more than there are:
  // all), and the region of the reference grid (null: the whole image).
  // Values outside the codestream are held to it.
  void applyInputRestrictions(int32_t firstComponent, int32_t maxComponents, int32_t discardLevels,
                              int32_t maxLayers, const Dims* region);
  int32_t getFirstComponent() const { return m_firstComponent; }
  int32_t getRestrictedComponents() const { return m_numRestricted; }
  int32_t getDiscardLevels() const { return m_discardLevels; }
  // Component c's samples at the current discard levels, within the region
  // when one is set.
  void getDims(int32_t c, Dims& dims) const;
  // A region of component c's grid at the current discard levels as the
  // region of the reference grid it covers, held to the image.
  Dims mapRegion(int32_t c, const Dims& region) const;

 private:
  friend class StripeDecompressor;
  friend struct CodecCall;

  // The text of OpenJPEG's handlers, until it is delivered.
  void collect(bool error, const char* text) noexcept;
  // Warnings to the warning sink; then, when failed, text with OpenJPEG's
  // error text to the error sink (MessageQueue::deliver). Returns !failed
  // unless the error sink throws.
  bool deliver(bool failed, const char* text);
  // The component's extent at the discard levels within reference region.
  Dims componentDims(int32_t c, const Dims& region, int32_t levels) const;

  CompressedSource* m_source = nullptr;
  int64_t m_offset = 0;
  int64_t m_length = -1;
  MessageSink* m_errorSink = nullptr;
  MessageSink* m_warningSink = nullptr;
  bool m_headerRead = false;
  bool m_resilient = false;
  bool m_persistent = false;
  int64_t m_maxBytes = 0;
  int32_t m_threads = 1;

  CodestreamSize m_size;
  std::vector<ComponentInfo> m_components;
  CodingStyle m_coding;

  int32_t m_firstComponent = 0;
  int32_t m_numRestricted = 0;
  int32_t m_discardLevels = 0;
  int32_t m_maxLayers = 0;
  bool m_hasRegion = false;
  Dims m_region;

  MessageQueue m_messages;
};

// Decodes what a codestream's restrictions select and hands it out in
// stripes: each pull delivers the next rows of every restricted component.
class StripeDecompressor {
 public:
  StripeDecompressor() {}
  ~StripeDecompressor();
  StripeDecompressor(const StripeDecompressor&) = delete;
  StripeDecompressor& operator=(const StripeDecompressor&) = delete;

  // Decodes the restricted region (the codestream must have its header).
  // False when OpenJPEG failed (the error sink was told) or nothing is
  // selected.
  bool start(Codestream& codestream);
  bool isStarted() const { return m_image != nullptr; }
  // The decoded extent of restricted component i (0 = the first one).
  Dims getDims(int32_t i) const;

  // Rows of every restricted component i: stripeHeights[i] rows of the
  // component's decoded width into buffers[i], rowGaps[i] samples from one
  // row to the next, at precisions[i] bits. 8-bit samples are unsigned:
  // a signed component's values are offset by 2^(precision - 1). 16-bit
  // samples of a component with isSigned[i] set are two's complement, else
  // unsigned (the bits of a uint16). Values are held to the precision's
  // range. False when a component has fewer rows left than asked.
  bool pullStripe(uint8_t* const* buffers, const int32_t* stripeHeights, const int32_t* rowGaps,
                  const int32_t* precisions);
  bool pullStripe(int16_t* const* buffers, const int32_t* stripeHeights, const int32_t* rowGaps,
                  const int32_t* precisions, const bool* isSigned);
  // Rows left of restricted component i.
  int32_t getRowsLeft(int32_t i) const;
  // Frees the decoded samples; true.
  bool finish();

 private:
  struct Plane {
    const int32_t* data = nullptr;
    Dims dims;
    int32_t bitDepth = 0;
    bool isSigned = false;
    int32_t nextRow = 0;
  };
  void* m_image = nullptr;  // opj_image_t
  std::vector<Plane> m_planes;
};

}  // namespace jp2kit
}  // namespace Corvane
