// The input of the JPEG 2000 reader: a byte stream recognised as a JP2-family
// file or a raw codestream, wrapped as the kit's compressed source, with the
// file's top-level boxes read into JPXBox objects, uuid boxes found by their
// id, and the byte range of each codestream.
//
// Access bracket: the input stream is open only between beginAccess and
// endAccess of the source control. Every read through the compressed source
// happens inside one; endAccess remembers the position and closes the
// stream, beginAccess reopens it there. So many sources can be alive on few
// file handles. Brackets nest; only the outermost one opens and closes.
//
// Lengths from the file are checked before they are used: a malformed box
// header or a box running past its super-box or the stream makes initialise
// fail with 50952, and nothing is copied with a negative or oversized length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "jpeg2000/boxes/JPXBox.h"
#include "platform/jp2kit/JP2KitCodestream.h"
#include "platform/jp2kit/JP2KitJPX.h"
#include "platform/jp2kit/JP2KitStreams.h"

namespace Corvane {

// What the first bytes of an input are.
enum Jpeg2000InputKind : int32_t {
  J2K_INPUT_UNKNOWN = 0,
  J2K_INPUT_CODESTREAM = 1,  // starts with SOC then SIZ (FF 4F FF 51)
  J2K_INPUT_JP2_FAMILY = 2,  // starts with the 12-byte JP2 signature box
};

// The 12 bytes of the JP2 signature box; the first 4 bytes of a codestream.
bool hasJP2Signature(const uint8_t bytes[12]);
bool hasCodestreamStart(const uint8_t bytes[4]);

// Looks at the stream (open) from its position and leaves it there. A stream
// shorter than 12 bytes, or one that cannot be read, gives its last error
// (1 when it reports none) and kind unknown.
CV_STATUS sniffJPEG2000(CVIOStreamInf& stream, Jpeg2000InputKind& kind);

// The kit's compressed source over a byte stream (not owned).
class Jpeg2000CompressedSource : public jp2kit::CompressedSource {
 public:
  Jpeg2000CompressedSource(CVIOStreamInf* stream, int64_t length) : m_stream(stream), m_length(length) {}
  int32_t getCapabilities() override { return CAP_SEQUENTIAL | CAP_SEEKABLE; }
  int32_t read(uint8_t* buffer, int32_t count) override;
  bool seek(int64_t position) override;
  int64_t getPosition() override;
  int64_t getLength() override { return m_length; }
  CVIOStreamInf* getStream() const { return m_stream; }

 private:
  CVIOStreamInf* m_stream;
  int64_t m_length;
};

class Jpeg2000CompressedSourceControl {
 public:
  Jpeg2000CompressedSourceControl(CVIOStreamInf* stream, bool keepOpen) : m_stream(stream), m_keepOpen(keepOpen) {}
  virtual ~Jpeg2000CompressedSourceControl() {}
  Jpeg2000CompressedSourceControl(const Jpeg2000CompressedSourceControl&) = delete;
  Jpeg2000CompressedSourceControl& operator=(const Jpeg2000CompressedSourceControl&) = delete;

  // The stream's length, measured once inside a bracket; -1 when unknown.
  virtual int64_t getLength();
  // Opens the stream when it is closed and seeks to the saved position; the
  // open's or the seek's failure is returned.
  virtual CV_STATUS beginAccess();
  // Unless keep-open, remembers the position and closes the stream.
  virtual CV_STATUS endAccess();
  virtual bool getKeepOpen() const { return m_keepOpen; }

  bool closedByControl() const { return m_closedByControl; }

 private:
  int64_t m_savedPosition = 0;
  bool m_closedByControl = false;
  int64_t m_length = -1;
  CVIOStreamInf* m_stream;
  bool m_keepOpen;
  int32_t m_depth = 0;
};

// One access bracket for a scope.
class Jpeg2000SourceAccess {
 public:
  explicit Jpeg2000SourceAccess(Jpeg2000CompressedSourceControl* control)
      : m_control(control), m_status(control != nullptr ? control->beginAccess() : CV_UTIL_NULL_POINTER) {}
  ~Jpeg2000SourceAccess() { end(); }
  Jpeg2000SourceAccess(const Jpeg2000SourceAccess&) = delete;
  Jpeg2000SourceAccess& operator=(const Jpeg2000SourceAccess&) = delete;
  // The status of beginAccess.
  CV_STATUS status() const { return m_status; }
  // Ends the bracket now; the endAccess status (0 when it never began).
  CV_STATUS end();

 private:
  Jpeg2000CompressedSourceControl* m_control;
  CV_STATUS m_status;
  bool m_ended = false;
};

// uuid lookup over a family's top-level boxes.
// checkUUIDBox: 0 when the open box is a uuid box whose first 16 content
// bytes are id; 50911 for another box or id; 50910 when the id cannot be
// read (the box is then closed).
CV_STATUS checkUUIDBox(jp2kit::InputBox& box, const uint8_t id[16]);
// The rest of the box's content into a new malloc'd buffer of exactly its
// length (the caller frees it). 50910 when it cannot be read or is 2 GiB or
// more (the box is then closed), 8 when out of memory.
CV_STATUS readBoxContent(jp2kit::InputBox& box, uint8_t*& bytes, uint32_t& length);
// The content after the id of the first top-level uuid box with the id.
// 50911 when there is none, 50910 when it cannot be read.
CV_STATUS findUUIDBox(jp2kit::FamilySource& family, const uint8_t id[16], uint8_t*& bytes, uint32_t& length);

class Jpeg2000ReaderSource {
 public:
  Jpeg2000ReaderSource() {}
  virtual ~Jpeg2000ReaderSource();
  Jpeg2000ReaderSource(const Jpeg2000ReaderSource&) = delete;
  Jpeg2000ReaderSource& operator=(const Jpeg2000ReaderSource&) = delete;

  virtual const char* getID() = 0;
  virtual int64_t getLength() { return 0; }
  // A world file found next to the image, or null.
  virtual CVIOStreamInf* getWorldFileStream() { return m_worldFileStream; }
  // Makes the kit codestream of codestream index over its byte range (its
  // header is read by whoever uses it first). 50954 for an index not below
  // the count; 0 when it is open already.
  virtual CV_STATUS openCodestream(int32_t index) = 0;
  // Frees what openCodestream made; 0.
  virtual CV_STATUS closeCodestream(int32_t index);
  // Called by a codestream reader before each read; nothing here.
  virtual void prepareCodestreamRead(int32_t /*index*/) {}

  int32_t getCodestreamCount() const { return m_codestreamCount; }
  uint32_t getBoxCount() const { return m_boxList != nullptr ? m_boxList->getCount() : 0; }
  // Top-level boxes of a JP2-family input, in file order; null past the end.
  JPXBox* getBox(uint32_t index) const { return m_boxList != nullptr ? m_boxList->get(index) : nullptr; }

  // The content (after the id) of the first top-level uuid box with the id
  // into a new malloc'd buffer the caller frees. 50911 when none, 50910
  // when it cannot be read; a raw codestream has no boxes (50911).
  CV_STATUS readUUIDBox(const uint8_t id[16], uint8_t*& bytes, uint32_t& length);
  // The same content written to a stream; a short write gives its last error.
  CV_STATUS readUUIDBoxToStream(const uint8_t id[16], CVIOStreamInf& stream);

  // The kit objects the codestream reader works on.
  jp2kit::CompressedSource* getCompressedSource() const { return m_compressedSource; }
  Jpeg2000CompressedSourceControl* getSourceControl() const { return m_control; }
  jp2kit::FamilySource* getFamilySource() const { return m_familySource; }
  // Colour and channels of the first layer; null for a raw codestream.
  jp2kit::JpxSource* getJpxSource() const { return m_jpxSource; }
  // Where the bytes of an open codestream lie in the input.
  bool isCodestreamOpen(int32_t index) const;
  bool getCodestreamRange(int32_t index, jp2kit::CodestreamRange& range) const;
  // The kit codestream of an open codestream; null otherwise.
  jp2kit::Codestream* getCodestream(int32_t index) const;

  // One box object for the open box: XML, label, number-list, uuid and
  // association boxes (these with their sub-boxes, up to
  // JPXBox::kMaxAssocDepth levels); null for any other type. 50952 for a
  // malformed or too deeply nested box, 8 when out of memory.
  static CV_STATUS makeBox(jp2kit::InputBox& box, JPXBox*& out, int32_t depth = 0);

 protected:
  // Frees everything the base holds and zeroes it.
  void clearBase();
  // The shared last step of every initialise, inside an access bracket:
  // the codestream count (JP2 family: from the JPX source, 0 gives 1; raw:
  // 1), the codestream table, and for the JP2 family the box list.
  CV_STATUS finishInitialize();
  CV_STATUS readBoxList();
  // Marks codestream index open with its byte range (the whole input for a
  // raw codestream of length length) and makes its kit codestream over the
  // compressed source. Sources that assemble a codestream elsewhere make
  // their own kit codestream and store it in the slot.
  CV_STATUS openCodestreamRange(int32_t index, int64_t length);

  struct CodestreamSlot {
    bool open = false;
    jp2kit::CodestreamRange range;
    std::unique_ptr<jp2kit::Codestream> codestream;
  };

  JPXBoxList* m_boxList = nullptr;
  CVIOStreamInf* m_worldFileStream = nullptr;
  jp2kit::CompressedSource* m_compressedSource = nullptr;
  Jpeg2000CompressedSourceControl* m_control = nullptr;
  jp2kit::FamilySource* m_familySource = nullptr;
  jp2kit::JpxSource* m_jpxSource = nullptr;
  std::vector<CodestreamSlot> m_codestreams;
  int32_t m_codestreamCount = 0;
};

class Jpeg2000ReaderStreamSource : public Jpeg2000ReaderSource {
 public:
  Jpeg2000ReaderStreamSource() {}
  ~Jpeg2000ReaderStreamSource() override;

  // stream: open, at its start, not owned; worldFileStream may be null (not
  // owned). 50951 when the start cannot be read, 50952 when it is neither a
  // JP2-family file nor a codestream or its boxes are malformed, 1 for a
  // JP2-family file without codestreams, 8 when out of memory.
  CV_STATUS initialize(CVIOStreamInf* stream, CVIOStreamInf* worldFileStream);
  // Opens the file ("rb", owned). 50950 when it does not exist, 50951 when
  // it cannot be opened. With useWorldFile a world file beside it (named as
  // CVIGeoCoord::worldFileExtension names it) becomes the world-file stream,
  // initialised but not opened.
  CV_STATUS initializeFromFile(const CVFileSpec& file, bool useWorldFile);

  // The input stream's identification; null without a stream.
  const char* getID() override;
  int64_t getLength() override { return m_length; }
  CV_STATUS openCodestream(int32_t index) override;
  bool isJP2Family() const { return m_jp2Family; }

 private:
  void release();

  CVIOStreamInf* m_stream = nullptr;
  CVIOStreamInf* m_ownWorldFileStream = nullptr;
  bool m_ownsStream = false;
  bool m_jp2Family = false;
  int64_t m_length = 0;
};

}  // namespace Corvane
