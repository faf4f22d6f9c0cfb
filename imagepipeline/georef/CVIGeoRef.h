// Coordinate systems between the metadata database, Well-Known Text (through
// GDAL's OGR) and GeoTIFF keys (through libgeotiff), plus the small in-memory
// TIFF tag directory that libgeotiff reads and writes its keys through.
//
// OGR and libgeotiff share data tables and caches across the process, so all
// use of them goes through geoLock(), with the numeric locale held at "C".
#pragma once

#include <clocale>
#include <cstdint>

#include "foundation/support/CVStatus.h"
#include "foundation/support/CVUtils.h"

namespace Corvane {

class CVIOStreamInf;
class CVIMetadataDatabase;

enum : CV_STATUS {
  CV_GEO_LOCALE = 3100,            // LC_NUMERIC cannot be set to "C"
  CV_GEO_TIFF_SHORT_READ = 51301,  // short read or failed seek inside a directory
  CV_GEO_TIFF_WRITE = 51302,       // a TIFF image of GeoTIFF tags could not be written
  CV_GEO_BAD_EPSG = 51305,         // an EPSG code OGR cannot import or validate
  CV_GEO_BAD_WKT_ROOT = 51312,     // WKT without a usable root node, or OGR cannot read it
};

// The one process-wide lock of all OGR and libgeotiff use.
CVMutex& geoLock();

// Holds a locale category for the calling thread while it lives (set) until
// restore. The change is thread-local (uselocale), so other threads of the
// process keep their own numeric formatting meanwhile.
class CVILocaleGuard {
 public:
  CVILocaleGuard() {}
  ~CVILocaleGuard() { restore(); }
  CVILocaleGuard(const CVILocaleGuard&) = delete;
  CVILocaleGuard& operator=(const CVILocaleGuard&) = delete;
  // 3100 when the C library refuses the locale; 8 when the saved state
  // cannot be kept.
  CV_STATUS set(int32_t category, const char* locale);
  void restore();

 private:
  int32_t m_category = LC_NUMERIC;
  void* m_savedLocale = nullptr;  // locale_t in force before set
  void* m_newLocale = nullptr;    // locale_t made by set
};

// Holds geoLock() and LC_NUMERIC = "C" on the calling thread for a scope;
// with quiet, GDAL's error messages of this thread are kept off standard
// error meanwhile too (callers report failures through their statuses).
class CVIGeoSection {
 public:
  explicit CVIGeoSection(bool quiet = false);
  ~CVIGeoSection();
  CVIGeoSection(const CVIGeoSection&) = delete;
  CVIGeoSection& operator=(const CVIGeoSection&) = delete;
  // 0, or the locale guard's status.
  CV_STATUS status() const { return m_status; }

 private:
  CVMutexLock m_lock;  // released after the locale is restored (reverse order)
  CVILocaleGuard m_locale;
  CV_STATUS m_status;
  bool m_quiet;
};

// Bytes of one value of a TIFF field type (1-12); 0 for any other type.
uint32_t tiffTypeSize(uint16_t type);
// Bytes of the units a value of the type is byte-swapped in: 2 for SHORT and
// SSHORT, 4 for LONG, SLONG, FLOAT and each half of the RATIONALs, 8 for
// DOUBLE, 1 for any other type.
uint32_t tiffSwapUnit(uint16_t type);

struct CVITiffTag {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  CVITiffTag* next = nullptr;  // owned
  uint8_t* values = nullptr;   // owned, count x tiffTypeSize(type) bytes, host order

  CVITiffTag() {}
  ~CVITiffTag();
  CVITiffTag(const CVITiffTag&) = delete;
  CVITiffTag& operator=(const CVITiffTag&) = delete;
  // A tag of count values copied from data (null: zero-filled); null when
  // out of memory or when the type has no size.
  static CVITiffTag* create(uint16_t tag, uint16_t type, uint32_t count, const void* data);
  uint64_t byteSize() const { return (uint64_t)count * tiffTypeSize(type); }
};

class CVITiffTagDirectory {
 public:
  // Largest value block of one tag taken from a file.
  static constexpr uint64_t kMaxTagBytes = 64u << 20;

  CVITiffTagDirectory() {}
  ~CVITiffTagDirectory() { clear(); }
  CVITiffTagDirectory(const CVITiffTagDirectory&) = delete;
  CVITiffTagDirectory& operator=(const CVITiffTagDirectory&) = delete;

  // Header and first directory of the TIFF at the stream's start (the
  // stream must be open). 0; 1 for a header that is not TIFF; 51301 for a
  // short read, a value block outside the stream, or a failed seek.
  CV_STATUS readFromStream(CVIOStreamInf& stream);
  const CVITiffTag* find(uint16_t tag) const;
  // Sorted insert, taking ownership; a tag of the same number is replaced
  // and deleted.
  void insert(CVITiffTag* tag);
  void clear();
  uint16_t getCount() const { return count; }
  const CVITiffTag* getHead() const { return head; }

 private:
  uint16_t count = 0;
  CVITiffTag* head = nullptr;
};

struct CVIGeoKeyEntry {
  uint16_t keyId = 0;
  uint16_t type = 0;  // 2 ASCII, 3 SHORT, 12 DOUBLE
  uint16_t count = 0;
  CVIGeoKeyEntry* next = nullptr;  // owned
  void* values = nullptr;  // owned: count shorts, count doubles, or count characters (last NUL)

  CVIGeoKeyEntry() {}
  ~CVIGeoKeyEntry();
  CVIGeoKeyEntry(const CVIGeoKeyEntry&) = delete;
  CVIGeoKeyEntry& operator=(const CVIGeoKeyEntry&) = delete;
  // Null when out of memory or for another type. ASCII: count characters
  // copied, the last replaced by NUL (count must be at least 1).
  static CVIGeoKeyEntry* create(uint16_t keyId, uint16_t type, uint16_t count, const void* data);
};

class CVIGeoKeyList {
 public:
  CVIGeoKeyList() {}
  ~CVIGeoKeyList() { clear(); }
  CVIGeoKeyList(const CVIGeoKeyList&) = delete;
  CVIGeoKeyList& operator=(const CVIGeoKeyList&) = delete;

  void insert(CVIGeoKeyEntry* entry);
  // Null past the end.
  const CVIGeoKeyEntry* getEntry(uint16_t position) const;
  uint16_t getCount() const { return count; }
  void clear();

  // Keys from GeoKeyDirectory, GeoDoubleParams and GeoAsciiParams. Every
  // count and offset is checked against the tags: 1 for a malformed
  // directory (nothing is read past a tag), 8 when out of memory.
  CV_STATUS readFromTags(const CVITiffTagDirectory& directory);
  CV_STATUS writeToTags(CVITiffTagDirectory& directory) const;

 private:
  uint16_t count = 0;
  CVIGeoKeyEntry* head = nullptr;
};

// 51306 unless the GDAL data directory is known: the GDAL_DATA option when
// set (it must name a directory), else GDAL's own installed location or
// /usr/share/gdal, which then becomes the option.
CV_STATUS checkGdalData();

// State Plane zone code for the zone number of the projection parameters;
// 0 when not in the table.
int32_t statePlaneZone(int32_t zone);
// Metres per unit of a linear unit name (any case); false when unknown.
bool linearUnitFactor(const char* name, double& metres);

bool hasImgProjectionMetadata(const CVIMetadataDatabase& database);
CV_STATUS wktFromImgProjectionMetadata(const CVIMetadataDatabase& database, char*& wkt);
bool hasGeoKeyMetadata(const CVIMetadataDatabase& database);
CV_STATUS wktFromGeoKeyMetadata(const CVIMetadataDatabase& database, char*& wkt);
CV_STATUS wktFromEpsgProjectedCS(int32_t code, char*& wkt);
bool hasGeoTiffKeyMetadata(const CVIMetadataDatabase& database);
CV_STATUS wktFromGeoTiffKeyMetadata(const CVIMetadataDatabase& database, char*& wkt);

bool hasGeoTiffTags(const CVITiffTagDirectory& directory);
CV_STATUS metadataFromGeoTiffTags(const CVITiffTagDirectory& directory, CVIMetadataDatabase& database);
CV_STATUS geoTiffTagsFromMetadata(const CVIMetadataDatabase& database, CVITiffTagDirectory& directory);
CV_STATUS wktFromGeoTiffTags(const CVITiffTagDirectory& directory, char*& wkt);
CV_STATUS geoTiffKeysFromWKT(const char* wkt, CVITiffTagDirectory& directory);

// libgeotiff's tag access over a directory (the "TIFF file" of a handle).
int geoTagGet(CVITiffTagDirectory* directory, uint16_t tag, int* count, void* values);
int geoTagSet(CVITiffTagDirectory* directory, uint16_t tag, int count, void* values);

// Frees a WKT text handed out by the functions above.
inline void freeWKT(char* wkt) { delete[] wkt; }

}  // namespace Corvane
