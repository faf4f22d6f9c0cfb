/*
 * Moves metadata between a CVIMetadataDatabase and three kinds of uuid box: classical metadata,
 * world file and GeoJP2. On reading, a box's content is taken from the source and parsed into the
 * database, and an absent box counts as success. On writing, each content is complete in memory
 * before writeUUIDBox puts it under a parent box or directly on a target. UUIDBoxWriter::writeAll
 * sets the order: metadata, world file, GeoJP2, then the caller's boxes.
 */
#include "jpeg2000/boxes/JP2UUIDBoxes.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"
#include "imagepipeline/core/CVIScene.h"
#include "imagepipeline/georef/CVIGeoRef.h"
#include "imagepipeline/readers/CVIMetadataClassical.h"
#include "jpeg2000/boxes/GeoJP2Payload.h"
#include "jpeg2000/boxes/Jpeg2000ReaderSource.h"
#include "jpeg2000/boxes/Jpeg2000Status.h"
#include "jpeg2000/boxes/WorldFileBox.h"

namespace Corvane {

using namespace jp2kit;

// The ids serve both reading and writing, so changing one would leave the boxes of existing files
// unfound.
const uint8_t kMetadataBoxId[16] = {0xA3, 0x59, 0x96, 0x99, 0x18, 0x15, 0xEC, 0x4F,
                                    0x82, 0x7E, 0x94, 0x56, 0x00, 0xE7, 0x19, 0xB7};
const uint8_t kWorldFileBoxId[16] = {0x96, 0xA9, 0xF1, 0xF1, 0xDC, 0x98, 0x40, 0x2D,
                                     0xA7, 0xAE, 0xD6, 0x8E, 0x34, 0x45, 0x18, 0x09};
const uint8_t kGeoJP2BoxId[16] = {0xB1, 0x4B, 0xF8, 0xBD, 0x08, 0x3D, 0x4B, 0x43,
                                  0xA5, 0xAE, 0x8C, 0xD7, 0xD5, 0xA6, 0xCE, 0x03};

namespace {

// A box's content into an open growable memory stream, rewound.
CV_STATUS boxToMemory(Jpeg2000ReaderSource& source, const uint8_t id[16], CVIODynamicMemStream& memory) {
  // The first failure skips the other steps and is returned unchanged, which lets callers tell an
  // absent box from a real error.
  CV_STATUS s = memory.initialize(4096, 2.0f);
  if (s == CV_OK) s = memory.open();
  if (s == CV_OK) s = source.readUUIDBoxToStream(id, memory);
  if (s == CV_OK) s = memory.seek(0, CVIO_SEEK_SET);
  return s;
}

}  // namespace

CV_STATUS readMetadataBox(Jpeg2000ReaderSource& source, CVIMetadataDatabase& database) {
  CVIODynamicMemStream memory;
  CV_STATUS s = boxToMemory(source, kMetadataBoxId, memory);
  if (s == CV_J2K_UUID_NOT_FOUND) return CV_OK;
  if (s != CV_OK) return s;
  return CVIMetadataClassicalReader(&database, &memory).read();
}

CV_STATUS readWorldFileBox(Jpeg2000ReaderSource& source, CVIMetadataDatabase& database) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  CV_STATUS s = source.readUUIDBox(kWorldFileBoxId, bytes, length);
  if (s == CV_J2K_UUID_NOT_FOUND) return CV_OK;
  if (s != CV_OK) return s;
  WorldFileBox box;
  const int32_t parsed = box.parse(bytes, length);
  // Freed before the result is looked at, so that a failed parse releases the bytes too.
  std::free(bytes);
  if (parsed != WorldFileBox::PARSE_OK) return CV_J2K_BAD_WORLD_BOX;
  const GeoMDChunk* geo = box.findGeoChunk();
  // A well-formed box without a geo chunk is no error; the database stays as it was.
  if (geo == nullptr) return CV_OK;
  try {
    // The order here is position, resolution, rotation; GeoMDChunk's constructor takes the same
    // six values in another order. The constructor may throw, which is turned into a status below.
    const CVIGeoCoord coord(geo->getX(), geo->getY(), geo->getXResolution(), geo->getYResolution(),
                            geo->getXRotation(), geo->getYRotation(), nullptr);
    return CVIMetadataWriteAccessor(&database).setGeoCoord(coord);
  } catch (const CVUtilException& e) {
    return e.getStatus();
  }
}

CV_STATUS readGeoJP2Box(Jpeg2000ReaderSource& source, CVIMetadataDatabase& database) {
  CVIODynamicMemStream memory;
  CV_STATUS s = boxToMemory(source, kGeoJP2BoxId, memory);
  if (s == CV_J2K_UUID_NOT_FOUND) return CV_OK;
  if (s != CV_OK) return s;
  CVITiffTagDirectory directory;
  if ((s = directory.readFromStream(memory)) != CV_OK) return s;
  return metadataFromGeoTiffTags(directory, database);
}

// The statuses are dropped, so a damaged box does not keep the next ones from being read. Callers
// that need a status use the single functions.
void readUUIDBoxes(Jpeg2000ReaderSource& source, CVIMetadataDatabase& database) {
  readMetadataBox(source, database);
  readWorldFileBox(source, database);
  readGeoJP2Box(source, database);
}

CV_STATUS makeWorldFileBoxContent(const CVIGeoCoord& geo, std::vector<uint8_t>& content) {
  try {
    WorldFileBox box;
    box.setVersion(1, 4, 7);
    box.setFlags(0);
    box.setSpare(0);
    // World file order: x resolution, the two rotations, y resolution, then x and y. All are plain
    // numbers, so a swapped pair would compile without complaint.
    box.addChunk(std::unique_ptr<MDChunk>(new GeoMDChunk(geo.getXResolution(), geo.getXRotation(),
                                                         geo.getYRotation(), geo.getYResolution(), geo.getX(),
                                                         geo.getY())));
    const size_t expected = 22 + MDChunk::kHeaderBytes + GeoMDChunk::kDataBytes;
    // With exactly one chunk the size is fixed, so both the bytes produced and the size the box
    // reports are held against it.
    if (!box.serialize(content) || content.size() != expected || box.getSerializedSize() != expected)
      return CV_J2K_WORLD_BOX_SIZE;
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  return CV_OK;
}

// ---------------------------------------------------------------- writer

void UUIDBoxWriter::addCallerBox(const uint8_t id[16], CVIOStreamInf* stream) {
  CallerBox box;
  // The id is copied, so the caller's array need not outlive this call.
  std::copy(id, id + 16, box.id);
  // The box's smart pointer takes the stream over; the caller must not delete it.
  box.stream.reset(stream);
  m_callerBoxes.push_back(std::move(box));
}

CV_STATUS UUIDBoxWriter::writeUUIDBox(OutputBox* parent, FamilyTarget* target, const uint8_t id[16],
                                      const uint8_t* data, uint32_t length) {
  // Null data is accepted with a length of 0, which gives a box holding only its id.
  if (id == nullptr || (data == nullptr && length != 0)) return CV_UTIL_NULL_POINTER;
  OutputBox local;
  OutputBox* box = parent;
  // With a parent the new box becomes its next one and target is ignored; without one, target is
  // required and a local box is opened on it.
  if (parent != nullptr) {
    if (!parent->openNext(BOX_UUID)) return CV_IMG_FILE_WRITE;
  } else {
    if (target == nullptr) return CV_UTIL_NULL_POINTER;
    if (!local.open(target, BOX_UUID)) return CV_IMG_FILE_WRITE;
    box = &local;
  }
  const bool wrote = box->write(id, 16) && box->write(data, length);
  // Closed even after a failed write, so that the box is not left open; either failure gives the
  // same status.
  const bool closed = box->close();
  return wrote && closed ? CV_STATUS(CV_OK) : CV_STATUS(CV_IMG_FILE_WRITE);
}

CV_STATUS UUIDBoxWriter::writeAll(OutputBox* parent, FamilyTarget* target, const UUIDBoxParams& params,
                                  int32_t codestreamIndex, bool withSystemBoxes) {
  if (m_image.get() == nullptr) return CV_UTIL_NULL_POINTER;
  CV_STATUS s = CV_OK;
  if (withSystemBoxes) {
    try {
      CVIMetadataDatabase database(m_image->getMetadata());
      // The image properties go in before any box is built, because the metadata box and the
      // GeoJP2 payload both come from this database. What writeMetadataBox adds to it is there for
      // the GeoJP2 step as well.
      if ((s = CVIMetadataWriteAccessor(&database).setImageProperties(*m_image.get())) != CV_OK) return s;
      if (params.metadataBox && (s = writeMetadataBox(parent, target, database, params, codestreamIndex)) != CV_OK)
        return s;
      if (params.worldFileBox && (s = writeWorldFileBox(parent, target)) != CV_OK) return s;
      if (params.geoJP2Box && (s = writeGeoJP2Box(parent, target, database)) != CV_OK) return s;
    } catch (const CVUtilException& e) {
      return e.getStatus();
    } catch (const std::bad_alloc&) {
      return CV_OUT_OF_MEMORY;
    }
  }
  // Written with or without the system boxes. The first failure ends the loop, and boxes written
  // before it stay in the output.
  for (const CallerBox& box : m_callerBoxes)
    if ((s = writeCallerBox(parent, target, box)) != CV_OK) return s;
  return CV_OK;
}

CV_STATUS UUIDBoxWriter::writeMetadataBox(OutputBox* parent, FamilyTarget* target, CVIMetadataDatabase& database,
                                          const UUIDBoxParams& params, int32_t codestreamIndex) {
  CVIMetadataWriteAccessor meta(&database);
  CV_STATUS s;
  // Samples narrower than their storage need their real range recorded: 12 bits kept in 16 give 0
  // to 4095. The bounds on precision leave out unset and oversized values.
  if (params.precision != params.storageBits && params.precision > 0 && params.precision < 64 &&
      (s = meta.setDynamicRange(0.0, std::ldexp(1.0, params.precision) - 1.0)) != CV_OK)
    return s;
  if ((s = meta.setPixelProps(m_image->getPixelProps(), true)) != CV_OK) return s;

  // Stays unknown when the mode is neither max shift nor weighting, and the region is still
  // recorded.
  int32_t method = CVI_AOI_METHOD_UNKNOWN;
  if (params.roiMode == UUIDBoxParams::ROI_MAX_SHIFT)
    method = params.roiInside ? CVI_AOI_METHOD_SHIFT_INNER : CVI_AOI_METHOD_SHIFT_OUTER;
  else if (params.roiMode == UUIDBoxParams::ROI_WEIGHTING)
    method = CVI_AOI_METHOD_WEIGHT;
  uint16_t index = 0;
  // At most one region is recorded, at index 0. A shape whose rectangle or mask pointer is null
  // records none.
  if (params.roiShape == UUIDBoxParams::ROI_RECTANGLE && params.roiRectangle != nullptr) {
    if ((s = meta.addAOI(index, *params.roiRectangle, method, params.roiWeight, nullptr, 0, nullptr, nullptr,
                         nullptr)) != CV_OK)
      return s;
  } else if (params.roiShape == UUIDBoxParams::ROI_MASK && params.roiMask != nullptr) {
    CVIScene scene;
    // The mask is asked for its scene by codestream index, so the region recorded can differ
    // between codestreams.
    if ((s = params.roiMask->getScene(codestreamIndex, scene)) != CV_OK) return s;
    if ((s = meta.addAOI(index, scene, method, params.roiWeight, params.roiMask->getVectorOverlay(),
                         params.roiMask->getOverlayLayer(), nullptr, nullptr, nullptr)) != CV_OK)
      return s;
  }

  CVIODynamicMemStream memory;
  if ((s = memory.initialize(4096, 2.0f)) != CV_OK || (s = memory.open()) != CV_OK) return s;
  if ((s = CVIMetadataClassicalWriter(&database, &memory, false).write()) != CV_OK) return s;
  // The buffer belongs to the local memory stream, so it has to be written out before this
  // function returns.
  return writeUUIDBox(parent, target, kMetadataBoxId, memory.getBuffer(), memory.getLength());
}

CV_STATUS UUIDBoxWriter::writeWorldFileBox(OutputBox* parent, FamilyTarget* target) {
  std::vector<uint8_t> content;
  const CV_STATUS s = makeWorldFileBoxContent(m_image->getGeoCoord(), content);
  if (s != CV_OK) return s;
  return writeUUIDBox(parent, target, kWorldFileBoxId, content.data(), uint32_t(content.size()));
}

CV_STATUS UUIDBoxWriter::writeGeoJP2Box(OutputBox* parent, FamilyTarget* target, const CVIMetadataDatabase& database) {
  CVIODynamicMemStream memory;
  CV_STATUS s;
  if ((s = memory.initialize(4096, 2.0f)) != CV_OK || (s = memory.open()) != CV_OK) return s;
  if ((s = writeGeoJP2Payload(database, memory)) != CV_OK) return s;
  // writeGeoJP2Payload succeeds without output when there is no georeferencing; no box is written
  // then, rather than an empty one.
  if (memory.getLength() == 0) return CV_OK;
  return writeUUIDBox(parent, target, kGeoJP2BoxId, memory.getBuffer(), memory.getLength());
}

CV_STATUS UUIDBoxWriter::writeCallerBox(OutputBox* parent, FamilyTarget* target, const CallerBox& box) {
  CVIOStreamInf& stream = *box.stream;
  const uint64_t size = getStreamSize(stream);
  const int64_t at = stream.tell();
  // UINT64_MAX stands for an unknown size. If the stream reports no error of its own, CV_FAILURE
  // is returned instead.
  if (size == UINT64_MAX || at < 0 || uint64_t(at) > size) return stream.getLastError() != CV_OK ? stream.getLastError() : CV_FAILURE;
  // Only the part from the current position on is stored: a stream of 100 bytes standing at 40
  // gives 60. It is not rewound afterwards.
  const uint64_t n = size - uint64_t(at);
  if (n > CVIODynamicMemStream::MAX_SIZE) return CV_OUT_OF_MEMORY;
  // The extra byte keeps the request above 0, since malloc(0) may return null and would pass for
  // lack of memory.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(n) + 1));
  if (data == nullptr) return CV_OUT_OF_MEMORY;
  CV_STATUS s;
  if (stream.read(data, uint32_t(n)) != uint32_t(n)) {
    s = stream.getLastError() != CV_OK ? stream.getLastError() : CV_FAILURE;
  } else {
    s = writeUUIDBox(parent, target, box.id, data, uint32_t(n));
  }
  // Reached after a short read as well as after the write, so the buffer is released on both
  // paths.
  std::free(data);
  return s;
}

}  // namespace Corvane
