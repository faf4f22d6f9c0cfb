// The classical metadata block: a big-endian serialisation of a metadata
// database, framed by the records "IMAGE::SOM" and "IMAGE::EOM". Generation-2
// files carry it behind the marker FF D1, generation-3 files in a metadata
// packet.
//
//   [FF D1]  version 1 (int16)  reserved 0 (int16)
//   records: length, name NUL, type code, count, numDims, dims, values
//   FF D2 with markers, else FFFFFFFF
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/io/CVIOStream.h"
#include "foundation/support/CVStatus.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"

namespace Corvane {

class CVIMetadataWriter {
 public:
  explicit CVIMetadataWriter(CVIMetadataDatabase* database) : m_database(database) {}
  virtual ~CVIMetadataWriter() {}
  virtual CV_STATUS write() = 0;

 protected:
  CVIMetadataDatabase* m_database;
};

class CVIMetadataReader {
 public:
  explicit CVIMetadataReader(CVIMetadataDatabase* database) : m_database(database) {}
  virtual ~CVIMetadataReader() {}
  virtual CV_STATUS read() = 0;

 protected:
  CVIMetadataDatabase* m_database;
};

class CVIMetadataClassicalWriter : public CVIMetadataWriter {
 public:
  CVIMetadataClassicalWriter(CVIMetadataDatabase* database, CVIOStreamInf* stream, bool useMarkers)
      : CVIMetadataWriter(database), m_stream(stream), m_useMarkers(useMarkers) {}
  // Writes a name-sorted copy of the database. Records of the 64-bit integer
  // types have no block code and are left out, since no reader could parse
  // them. 0, 50505 on a short write, 1 on a short marker write.
  CV_STATUS write() override;

 private:
  CVIOStreamInf* m_stream;
  bool m_useMarkers;
};

class CVIMetadataClassicalReader : public CVIMetadataReader {
 public:
  static constexpr uint32_t MAX_NAME_LENGTH = 99;
  static constexpr uint32_t MAX_DIMS = 10;

  // stream is positioned at the version field (behind FF D1 when present).
  CVIMetadataClassicalReader(CVIMetadataDatabase* database, CVIOStreamInf* stream)
      : CVIMetadataReader(database), m_stream(stream) {}
  // 50505 for a short read, a version above 1, a name longer than 99 bytes,
  // more than 10 dimensions, a count that is not the product of the
  // dimensions or an unknown type code; records stored before the failure
  // stay stored.
  CV_STATUS read() override;

 private:
  CVIOStreamInf* m_stream;
};

// Writes one record (length, name, code, count, dims, values); 50505 on a
// short write or a record type without a block code.
CV_STATUS writeClassicalRecord(CVIOBigEndianWriter& w, const CVIMetadataRecord& record);

// Element transfers: writers give 0 or 50505, readers false on a short read.
// Readers grow their output as the data arrives, so a count from the file
// never sizes an allocation on its own.
CV_STATUS writeClassicalString(CVIOBigEndianWriter& w, const char* s);
CV_STATUS writeClassicalStrings(CVIOBigEndianWriter& w, const char* const* s, uint64_t count);
CV_STATUS writeClassicalBytes(CVIOBigEndianWriter& w, const uint8_t* v, uint64_t count);
CV_STATUS writeClassicalUint16s(CVIOBigEndianWriter& w, const uint16_t* v, uint64_t count);
CV_STATUS writeClassicalUint32s(CVIOBigEndianWriter& w, const uint32_t* v, uint64_t count);
CV_STATUS writeClassicalFloat32s(CVIOBigEndianWriter& w, const float* v, uint64_t count);
CV_STATUS writeClassicalFloat64s(CVIOBigEndianWriter& w, const double* v, uint64_t count);

// At most maxLength bytes before the NUL (false beyond).
bool readClassicalString(CVIOBigEndianReader& r, std::string& out, uint32_t maxLength = 0xFFFFFFFFu);
bool readClassicalStrings(CVIOBigEndianReader& r, uint64_t count, std::vector<std::string>& out);
bool readClassicalBytes(CVIOBigEndianReader& r, uint64_t count, std::vector<uint8_t>& out);
bool readClassicalUint16s(CVIOBigEndianReader& r, uint64_t count, std::vector<uint16_t>& out);
bool readClassicalUint32s(CVIOBigEndianReader& r, uint64_t count, std::vector<uint32_t>& out);
bool readClassicalFloat64s(CVIOBigEndianReader& r, uint64_t count, std::vector<double>& out);

}  // namespace Corvane
