/*
 * Converts an image's georeferencing between TIFF tags, metadata records and WKT text. Reading
 * goes from a stream into a sorted tag directory, from there through a key list into records and a
 * pixel position; the way back builds the tags from the records. The has-functions tell which
 * source a metadata database offers, and the wkt-functions turn such a source into text.
 * Conversions that call OGR first see that GDAL's data directory is known, then hold a section
 * with one process-wide lock and the C numeric locale, and return a heap copy that the caller must
 * release.
 */
#include "imagepipeline/georef/CVIGeoRef.h"

#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <geo_normalize.h>
#include <geotiff.h>

#include "foundation/io/CVFilePath.h"
#include "foundation/io/CVIOStream.h"
#include "imagepipeline/core/CVIGeoCoord.h"
#include "imagepipeline/core/CVIMetadataAccessor.h"
#include "imagepipeline/core/CVIMetadataDatabase.h"

// GDAL exports its GeoTIFF-key bridge with C linkage but installs no header
// for it.
extern "C" {
// The text returned by the first function is released with CPLFree. The second only fills the
// handle; tags appear once GTIFWriteKeys runs.
char* GTIFGetOGISDefn(GTIF*, GTIFDefn*);
int GTIFSetFromOGISDefn(GTIF*, const char*);
}

namespace Corvane {

// In CVIGeoTiffHandle.cpp: libgeotiff's private header and GDAL's do not mix.
GTIF* newGeoTiffHandle(CVITiffTagDirectory* directory);
// Allocates the arrays that geoTagGet hands over to libgeotiff, which frees them itself, so memory
// from new would not match.
void* geoTiffCalloc(size_t bytes);

namespace {

// The position comes from pixel scale and tie point or from the transformation; the coordinate
// system comes from the key directory and its two value pools. The pool numbers also appear inside
// the directory: a key with location 34736 has its value in the double pool.
const uint16_t TAG_PIXEL_SCALE = 33550;
const uint16_t TAG_INTERGRAPH_MATRIX = 33920;
const uint16_t TAG_TIEPOINT = 33922;
const uint16_t TAG_TRANSFORMATION = 34264;
const uint16_t TAG_GEOKEY_DIRECTORY = 34735;
const uint16_t TAG_GEO_DOUBLE = 34736;
const uint16_t TAG_GEO_ASCII = 34737;

// TIFF field type codes. They must agree with tiffTypeSize, which gives them 1, 2 and 8 bytes per
// element.
const uint16_t TYPE_ASCII = 2;
const uint16_t TYPE_SHORT = 3;
const uint16_t TYPE_DOUBLE = 12;

const char* const kGeoTiffNumPrefix = "GEOTIFF_NUM::";
const char* const kGeoTiffCharPrefix = "GEOTIFF_CHAR::";

// Made on first use, never destroyed: conversions may run from other static
// destructors. Not made at load: a component that is only registered and
// unloaded again (cvregsvr) must not leave it behind.
CVMutex* geoLockInstance() {
  static CVMutex* const lock = new CVMutex();
  return lock;
}

// A heap copy for the caller; null when out of memory.
char* copyText(const char* text) {
  size_t n = std::strlen(text);
  char* out = new (std::nothrow) char[n + 1];
  if (out != nullptr) std::memcpy(out, text, n + 1);
  return out;
}

// A unit name and its length in metres; names are compared without regard to case.
struct LinearUnit {
  const char* name;
  double metres;
};

// Plain feet, foot and ft mean the US survey foot, and only the international names give 0.3048.
// The difference shows in large coordinates: 2,000,000 ft are 609601.22 m by the first factor and
// 609600 m by the second.
const LinearUnit kLinearUnits[] = {
    {"meters", 1.0}, {"meter", 1.0}, {"m", 1.0},
    {"centimeters", 0.01}, {"centimeter", 0.01}, {"cm", 0.01},
    {"millimeters", 0.001}, {"millimeter", 0.001}, {"mm", 0.001},
    {"kilometers", 1000.0}, {"kilometer", 1000.0}, {"km", 1000.0},
    {"us_survey_feet", 0.3048006096012192}, {"us_survey_foot", 0.3048006096012192},
    {"feet", 0.3048006096012192}, {"foot", 0.3048006096012192}, {"ft", 0.3048006096012192},
    {"international_feet", 0.3048}, {"international_foot", 0.3048},
    {"inches", 0.0254000508001}, {"inch", 0.0254000508001}, {"in", 0.0254000508001},
    {"yards", 0.9144}, {"yard", 0.9144}, {"yd", 0.9144},
    {"miles", 1609.344}, {"mile", 1609.344}, {"mi", 1609.344},
    {"modified_american_feet", 0.304812253}, {"modified_american_foot", 0.304812253},
    {"clarke_feet", 0.3047972651}, {"clarke_foot", 0.3047972651},
    {"indian_feet", 0.3047995142}, {"indian_foot", 0.3047995142},
};

// A number is looked up in the first column and the second goes to OGR's SetStatePlane, so 4326
// gives 2203. The rows are not sorted by the first column, which rules out a binary search.
const int32_t kStatePlane[][2] = {
    {3101, 101}, {3126, 102}, {3151, 201}, {3176, 202}, {3201, 203}, {3226, 301}, {3251, 302},
    {3276, 401}, {3301, 402}, {3326, 403}, {3351, 404}, {3376, 405}, {3401, 406}, {3426, 407},
    {3451, 501}, {3476, 502}, {3501, 503}, {3526, 600}, {3551, 700}, {3601, 901}, {3626, 902},
    {3576, 903}, {3651, 1001}, {3676, 1002}, {3701, 1101}, {3726, 1102}, {3751, 1103}, {3776, 1201},
    {3801, 1202}, {3826, 1301}, {3851, 1302}, {3876, 1401}, {3901, 1402}, {3926, 1501}, {3951, 1502},
    {3976, 1601}, {4001, 1602}, {4026, 1701}, {4051, 1702}, {6426, 1703}, {4076, 1801}, {4101, 1802},
    {4126, 1900}, {4151, 2001}, {4176, 2002}, {4201, 2101}, {4226, 2102}, {4251, 2103}, {6351, 2111},
    {6376, 2112}, {6401, 2113}, {4276, 2201}, {4301, 2202}, {4326, 2203}, {4351, 2301}, {4376, 2302},
    {4401, 2401}, {4426, 2402}, {4451, 2403}, {0, 2500}, {4476, 2501}, {4501, 2502}, {4526, 2503},
    {0, 2600}, {4551, 2601}, {4576, 2602}, {4601, 2701}, {4626, 2702}, {4651, 2703}, {4676, 2800},
    {4701, 2900}, {4726, 3001}, {4751, 3002}, {4776, 3003}, {4801, 3101}, {4826, 3102}, {4851, 3103},
    {4876, 3104}, {4901, 3200}, {4926, 3301}, {4951, 3302}, {4976, 3401}, {5001, 3402}, {5026, 3501},
    {5051, 3502}, {5076, 3601}, {5101, 3602}, {5126, 3701}, {5151, 3702}, {5176, 3800}, {0, 3900},
    {5201, 3901}, {5226, 3902}, {5251, 4001}, {5276, 4002}, {5301, 4100}, {5326, 4201}, {5351, 4202},
    {5376, 4203}, {5401, 4204}, {5426, 4205}, {5451, 4301}, {5476, 4302}, {5501, 4303}, {5526, 4400},
    {5551, 4501}, {5576, 4502}, {5601, 4601}, {5626, 4602}, {5651, 4701}, {5676, 4702}, {5701, 4801},
    {5726, 4802}, {5751, 4803}, {5776, 4901}, {5801, 4902}, {5826, 4903}, {5851, 4904}, {6101, 5001},
    {6126, 5002}, {6151, 5003}, {6176, 5004}, {6201, 5005}, {6226, 5006}, {6251, 5007}, {6276, 5008},
    {6301, 5009}, {6326, 5010}, {5876, 5101}, {5901, 5102}, {5926, 5103}, {5951, 5104}, {5976, 5105},
    {6001, 5201}, {6026, 5200}, {6076, 5200}, {6051, 5201}, {6051, 5202}, {0, 5300}, {0, 5400},
};
// A row added or lost in either table stops the build until the count here is changed with it.
static_assert(sizeof(kStatePlane) / sizeof(kStatePlane[0]) == 140, "State Plane table");
static_assert(sizeof(kLinearUnits) / sizeof(kLinearUnits[0]) == 34, "units table");

// Byte-order helpers for the directory reader.
uint16_t get16(const uint8_t* p, bool big) {
  // The bytes 00 2A give 42 when big is set, and 2A 00 give 42 when it is not, whatever the host's
  // own order.
  return big ? (uint16_t)(p[0] << 8 | p[1]) : (uint16_t)(p[1] << 8 | p[0]);
}
uint32_t get32(const uint8_t* p, bool big) {
  // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  return big ? ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3])
             : ((uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]);
}


// A partial read counts as a failure, so callers do not parse a half-filled buffer.
bool readFully(CVIOStreamInf& stream, uint8_t* dest, uint32_t n) { return stream.read(dest, n) == n; }

CV_STATUS seekTo(CVIOStreamInf& stream, int64_t offset) {
  if (stream.seek(offset, CVIO_SEEK_SET) == CV_OK) return CV_OK;
  // A stream may refuse a seek without recording an error. The fallback status keeps that from
  // being returned as CV_OK, after which the caller would read at the wrong position.
  CV_STATUS s = stream.getLastError();
  return s != CV_OK ? s : CV_GEO_TIFF_SHORT_READ;
}

}  // namespace

CVMutex& geoLock() { return *geoLockInstance(); }

// The lock member is set up before the body touches the locale. The C numeric locale makes numbers
// in WKT read and print as 0.5 and not 0,5. A locale that cannot be set is only noted in m_status,
// so users of a section must check status() before they go on.
CVIGeoSection::CVIGeoSection(bool quiet) : m_lock(geoLockInstance()), m_quiet(quiet) {
  m_status = m_locale.set(LC_NUMERIC, "C");
  if (m_quiet) CPLPushErrorHandler(CPLQuietErrorHandler);
}

CVIGeoSection::~CVIGeoSection() {
  // GDAL keeps its error handlers on a stack, so a pop without a matching push would remove
  // another caller's handler. The members are destroyed after this body, so the handler is gone
  // before the lock is given up.
  if (m_quiet) CPLPopErrorHandler();
}

// ------------------------------------------------------------ locale guard

CV_STATUS CVILocaleGuard::set(int32_t category, const char* locale) {
  // A guard holds one change at a time, and undoing the old one first keeps its saved locale from
  // being overwritten. It also means that a call failing further down leaves the earlier change
  // undone.
  restore();
  int mask;
  switch (category) {
    case LC_NUMERIC: mask = LC_NUMERIC_MASK; break;
    case LC_CTYPE: mask = LC_CTYPE_MASK; break;
    case LC_COLLATE: mask = LC_COLLATE_MASK; break;
    case LC_ALL: mask = LC_ALL_MASK; break;
    default: return CV_GEO_LOCALE;
  }
  // Passing zero only asks for the current locale. It is copied because newlocale may modify or
  // free its base, and the copy carries the categories outside the mask over unchanged.
  locale_t current = uselocale((locale_t)0);
  locale_t base = duplocale(current);
  if (base == (locale_t)0) return CV_OUT_OF_MEMORY;
  locale_t changed = newlocale(mask, locale, base);
  if (changed == (locale_t)0) {
    // newlocale takes over the base only when it succeeds, so the copy is still ours to free on
    // this path.
    freelocale(base);
    return CV_GEO_LOCALE;
  }
  m_category = category;
  // uselocale switches the calling thread alone and returns what was in force before, so restore
  // has to run on the same thread.
  m_savedLocale = (void*)uselocale(changed);
  m_newLocale = (void*)changed;
  return CV_OK;
}

// Switches back before freeing, because a locale must not be freed while a thread uses it. With
// nothing set the call does nothing, so it can be repeated.
void CVILocaleGuard::restore() {
  if (m_newLocale == nullptr) return;
  uselocale((locale_t)m_savedLocale);
  freelocale((locale_t)m_newLocale);
  m_newLocale = nullptr;
  m_savedLocale = nullptr;
}

// --------------------------------------------------------------- TIFF tags

uint32_t tiffSwapUnit(uint16_t type) {
  // Gives the width of the pieces to swap, which is not always the element size: a rational (5 or
  // 10) takes 8 bytes but is two 4-byte numbers, each swapped on its own. A result of 1 means no
  // swapping.
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 5: case 10: return 4;
    case 12: return 8;
    default: return 1;
  }
}

// Zero marks a type of unknown size; the directory reader skips such entries and
// CVITiffTag::create refuses them.
uint32_t tiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// Deleting a tag deletes everything linked behind it, so a tag taken out of a list must have its
// next pointer cleared first.
CVITiffTag::~CVITiffTag() {
  delete[] values;
  // Unlink iteratively: a long list must not recurse.
  CVITiffTag* n = next;
  while (n != nullptr) {
    CVITiffTag* after = n->next;
    n->next = nullptr;
    delete n;
    n = after;
  }
}

// Makes an unlinked tag with its own copy of data, or with zeroed values when data is null. Null
// is returned for an unknown type, for more than 32 bits of bytes and when memory runs out. The
// size is computed in 64 bits because 0x20000000 doubles would wrap to 0 in 32.
CVITiffTag* CVITiffTag::create(uint16_t tag, uint16_t type, uint32_t count, const void* data) {
  const uint64_t bytes = (uint64_t)count * tiffTypeSize(type);
  if (tiffTypeSize(type) == 0 || bytes > 0xFFFFFFFFu) return nullptr;
  CVITiffTag* t = new (std::nothrow) CVITiffTag();
  if (t == nullptr) return nullptr;
  t->tag = tag;
  t->type = type;
  t->count = count;
  // One byte is requested even for a count of 0, so values is never null in a finished tag.
  t->values = new (std::nothrow) uint8_t[bytes ? bytes : 1]();
  if (t->values == nullptr) {
    delete t;
    return nullptr;
  }
  if (data != nullptr && bytes != 0) std::memcpy(t->values, data, bytes);
  return t;
}

void CVITiffTagDirectory::clear() {
  delete head;
  head = nullptr;
  count = 0;
}

// The list is in ascending order, so the search stops at the first larger number.
const CVITiffTag* CVITiffTagDirectory::find(uint16_t tag) const {
  for (const CVITiffTag* t = head; t != nullptr && t->tag <= tag; t = t->next)
    if (t->tag == tag) return t;
  return nullptr;
}

// Takes ownership of the tag and keeps the ascending order that find relies on. A number occurs
// once: a tag with the same number takes the old one's place and count stays unchanged.
void CVITiffTagDirectory::insert(CVITiffTag* tag) {
  if (tag == nullptr) return;
  // link is the address of the pointer to change, either head or some tag's next, so inserting at
  // the front needs no case of its own.
  CVITiffTag** link = &head;
  while (*link != nullptr && (*link)->tag < tag->tag) link = &(*link)->next;
  if (*link != nullptr && (*link)->tag == tag->tag) {
    CVITiffTag* old = *link;
    tag->next = old->next;
    // Without this the old tag's destructor would delete the rest of the list, which now hangs on
    // the new tag.
    old->next = nullptr;
    delete old;
    *link = tag;
    return;
  }
  tag->next = *link;
  *link = tag;
  ++count;
}

// Reads the first directory of a TIFF and stores its values in little-endian order. The header is
// read from the current position while offsets count from the start of the stream, so the stream
// must stand at its beginning. After an error the tags read so far remain in the directory.
CV_STATUS CVITiffTagDirectory::readFromStream(CVIOStreamInf& stream) {
  clear();
  uint8_t header[8];
  if (!readFully(stream, header, 2)) return CV_GEO_TIFF_SHORT_READ;
  bool big;
  if (header[0] == 'I' && header[1] == 'I')
    big = false;
  else if (header[0] == 'M' && header[1] == 'M')
    big = true;
  else
    return CV_FAILURE;
  if (!readFully(stream, header + 2, 2)) return CV_GEO_TIFF_SHORT_READ;
  // Classic TIFF has 42 here. BigTIFF has 43 and another layout, so it is refused.
  if (get16(header + 2, big) != 42) return CV_FAILURE;
  if (!readFully(stream, header + 4, 4)) return CV_GEO_TIFF_SHORT_READ;
  // Value blocks are checked against what the stream holds.
  const uint64_t streamSize = getStreamSize(stream);
  CV_STATUS s = seekTo(stream, get32(header + 4, big));
  if (s != CV_OK) return s;
  uint8_t n[2];
  if (!readFully(stream, n, 2)) return CV_GEO_TIFF_SHORT_READ;
  const uint16_t entries = get16(n, big);
  const int64_t first = stream.tell();
  if (first < 0) return CV_GEO_TIFF_SHORT_READ;
  for (uint32_t i = 0; i < entries; ++i) {
    // Fetching a value block moves the stream away from the table, so each round seeks to its own
    // 12-byte entry: with first at 10, entry 3 starts at 46.
    if ((s = seekTo(stream, first + 12 * (int64_t)i)) != CV_OK) return s;
    uint8_t e[12];
    if (!readFully(stream, e, 12)) return CV_GEO_TIFF_SHORT_READ;
    const uint16_t tagNo = get16(e, big), type = get16(e + 2, big);
    const uint32_t valueCount = get32(e + 4, big);
    const uint32_t size = tiffTypeSize(type);
    if (size == 0) continue;  // a field type without a size carries nothing we read
    const uint64_t bytes = (uint64_t)size * valueCount;
    // The count comes from the file, so it is bounded before anything is allocated for it.
    if (bytes > kMaxTagBytes) return CV_GEO_TIFF_SHORT_READ;
    // Values of up to 4 bytes sit in the entry itself and larger ones at an offset: two shorts are
    // inline, three shorts (6 bytes) are not.
    if (bytes > 4) {
      const uint32_t offset = get32(e + 8, big);
      // UINT64_MAX stands for an unknown stream size; then only the read itself can show that data
      // is missing.
      if (streamSize != UINT64_MAX && (uint64_t)offset + bytes > streamSize) return CV_GEO_TIFF_SHORT_READ;
      if ((s = seekTo(stream, offset)) != CV_OK) return s;
    }
    CVITiffTag* tag = CVITiffTag::create(tagNo, type, valueCount, nullptr);
    if (tag == nullptr) return CV_OUT_OF_MEMORY;
    if (bytes > 4) {
      if (!readFully(stream, tag->values, (uint32_t)bytes)) {
        delete tag;
        return CV_GEO_TIFF_SHORT_READ;
      }
    } else {
      std::memcpy(tag->values, e + 8, bytes);
    }
    // The entry's fields were decoded by get16 and get32, but the values are still raw file bytes.
    // With a unit of 8, bytes 0 and 7, 1 and 6, 2 and 5, 3 and 4 trade places.
    if (big) {
      const uint32_t unit = tiffSwapUnit(type);
      for (uint64_t off = 0; unit > 1 && off + unit <= bytes; off += unit)
        for (uint32_t a = 0, b = unit - 1; a < b; ++a, --b) std::swap(tag->values[off + a], tag->values[off + b]);
    }
    // If the file repeats a tag number, the last entry wins.
    insert(tag);
  }
  return CV_OK;
}

// ---------------------------------------------------------------- GeoKeys

CVIGeoKeyEntry::~CVIGeoKeyEntry() {
  // The values come from calloc in create, so they go back through free and not delete[].
  std::free(values);
  CVIGeoKeyEntry* n = next;
  while (n != nullptr) {
    CVIGeoKeyEntry* after = n->next;
    n->next = nullptr;
    delete n;
    n = after;
  }
}

// The count is in elements and, for text, includes the terminator. The last character is
// overwritten by it, which turns the 7 characters "WGS 84|" from a file into "WGS 84". Null means
// an unsupported type, text of count 0 or no memory.
CVIGeoKeyEntry* CVIGeoKeyEntry::create(uint16_t keyId, uint16_t type, uint16_t count, const void* data) {
  size_t unit;
  switch (type) {
    case TYPE_ASCII: unit = 1; if (count == 0) return nullptr; break;
    case TYPE_SHORT: unit = 2; break;
    case TYPE_DOUBLE: unit = 8; break;
    default: return nullptr;
  }
  CVIGeoKeyEntry* e = new (std::nothrow) CVIGeoKeyEntry();
  if (e == nullptr) return nullptr;
  e->keyId = keyId;
  e->type = type;
  e->count = count;
  // The spare element keeps the request above zero bytes when count is 0.
  e->values = std::calloc((size_t)count + 1, unit);
  if (e->values == nullptr) {
    delete e;
    return nullptr;
  }
  if (data != nullptr) std::memcpy(e->values, data, (size_t)count * unit);
  if (type == TYPE_ASCII) static_cast<char*>(e->values)[count - 1] = '\0';
  return e;
}

void CVIGeoKeyList::clear() {
  delete head;
  head = nullptr;
  count = 0;
}

// Works like the tag directory's insert: ownership is taken, ids ascend and a repeated id replaces
// the older entry. The order reaches the file too, since writeToTags walks the list and GeoTIFF
// wants its keys sorted.
void CVIGeoKeyList::insert(CVIGeoKeyEntry* entry) {
  if (entry == nullptr) return;
  CVIGeoKeyEntry** link = &head;
  while (*link != nullptr && (*link)->keyId < entry->keyId) link = &(*link)->next;
  if (*link != nullptr && (*link)->keyId == entry->keyId) {
    CVIGeoKeyEntry* old = *link;
    entry->next = old->next;
    old->next = nullptr;
    delete old;
    *link = entry;
    return;
  }
  entry->next = *link;
  *link = entry;
  ++count;
}

// Returns null past the end. Each call walks from the head, so a loop over all entries should take
// position 0 and follow next.
const CVIGeoKeyEntry* CVIGeoKeyList::getEntry(uint16_t position) const {
  const CVIGeoKeyEntry* e = head;
  for (uint16_t i = 0; e != nullptr && i < position; ++i) e = e->next;
  return e;
}

// The directory is a header of four shorts followed by four per key: id, location, count and
// value. With location 0 the fourth short is the value itself, otherwise it is an index into one
// of the pools. A missing directory is a success that adds nothing, and entries already in the
// list are not cleared.
CV_STATUS CVIGeoKeyList::readFromTags(const CVITiffTagDirectory& directory) {
  const CVITiffTag* dir = directory.find(TAG_GEOKEY_DIRECTORY);
  if (dir == nullptr) return CV_OK;
  // A directory needs its header of four shorts.
  if (dir->type != TYPE_SHORT || dir->count < 4) return CV_FAILURE;
  const uint16_t* shorts = reinterpret_cast<const uint16_t*>(dir->values);
  const CVITiffTag* doubles = directory.find(TAG_GEO_DOUBLE);
  const CVITiffTag* ascii = directory.find(TAG_GEO_ASCII);
  // A pool of the wrong type is treated as absent, so a key that points into it fails the read
  // instead of being misread.
  if (doubles != nullptr && doubles->type != TYPE_DOUBLE) doubles = nullptr;
  if (ascii != nullptr && ascii->type != TYPE_ASCII) ascii = nullptr;
  // The header's key count is held to what the tag contains: 20 shorts are five groups, one of
  // them the header, so at most 4 keys are read even if the header says 10.
  const uint32_t keys = std::min<uint32_t>(shorts[3], dir->count / 4 - 1);
  for (uint32_t k = 0; k < keys; ++k) {
    const uint16_t* e = shorts + 4 * (k + 1);
    const uint16_t id = e[0], location = e[1], n = e[2], value = e[3];
    CVIGeoKeyEntry* entry = nullptr;
    if (location == 0) {
      entry = CVIGeoKeyEntry::create(id, TYPE_SHORT, 1, &value);
    } else if (location == TAG_GEO_DOUBLE && doubles != nullptr) {
      // The values must end inside the pool: index 2 with 3 values needs at least 5 doubles.
      if (n == 0 || (uint64_t)value + n > doubles->count) return CV_FAILURE;
      entry = CVIGeoKeyEntry::create(id, TYPE_DOUBLE, n, doubles->values + 8 * (size_t)value);
    } else if (location == TAG_GEO_ASCII && ascii != nullptr) {
      if (n == 0 || (uint64_t)value + n > ascii->count) return CV_FAILURE;
      entry = CVIGeoKeyEntry::create(id, TYPE_ASCII, n, ascii->values + value);
    } else {
      return CV_FAILURE;
    }
    if (entry == nullptr) return CV_OUT_OF_MEMORY;
    insert(entry);
  }
  return CV_OK;
}

// Encodes the whole list in memory first, so an entry that cannot be encoded leaves the tag
// directory untouched. An empty list writes nothing at all.
CV_STATUS CVIGeoKeyList::writeToTags(CVITiffTagDirectory& directory) const {
  if (count == 0) return CV_OK;
  std::vector<uint16_t> shorts;
  std::vector<double> doubles;
  std::string ascii;
  try {
    shorts = {1, 1, 0, count};
    for (const CVIGeoKeyEntry* e = head; e != nullptr; e = e->next) {
      switch (e->type) {
        case TYPE_SHORT:
          shorts.insert(shorts.end(), {e->keyId, 0, e->count,
                                       e->count ? static_cast<const uint16_t*>(e->values)[0] : (uint16_t)0});
          break;
        case TYPE_DOUBLE: {
          // Pool positions are stored as shorts, so the pool may not grow past 65535 values.
          if (doubles.size() + e->count > 0xFFFF) return CV_FAILURE;
          shorts.insert(shorts.end(), {e->keyId, TAG_GEO_DOUBLE, e->count, (uint16_t)doubles.size()});
          const double* v = static_cast<const double*>(e->values);
          doubles.insert(doubles.end(), v, v + e->count);
          break;
        }
        case TYPE_ASCII: {
          if (ascii.size() + e->count > 0xFFFF || e->count == 0) return CV_FAILURE;
          shorts.insert(shorts.end(), {e->keyId, TAG_GEO_ASCII, e->count, (uint16_t)ascii.size()});
          // The terminator is swapped for the bar that ends a text in the pool, so the length
          // stays e->count: "WGS 84" with count 7 goes out as 7 characters, and the next text
          // starts 7 further on.
          ascii.append(static_cast<const char*>(e->values), e->count - 1);
          ascii.push_back('|');
          break;
        }
        default:
          return CV_FAILURE;
      }
    }
  } catch (const std::bad_alloc&) {
    return CV_OUT_OF_MEMORY;
  }
  CVITiffTag* t = CVITiffTag::create(TAG_GEOKEY_DIRECTORY, TYPE_SHORT, (uint32_t)shorts.size(), shorts.data());
  if (t == nullptr) return CV_OUT_OF_MEMORY;
  directory.insert(t);
  if (!doubles.empty()) {
    if ((t = CVITiffTag::create(TAG_GEO_DOUBLE, TYPE_DOUBLE, (uint32_t)doubles.size(), doubles.data())) == nullptr)
      return CV_OUT_OF_MEMORY;
    directory.insert(t);
  }
  if (!ascii.empty()) {
    // The extra character is the closing zero of c_str, which a TIFF ASCII value must include.
    if ((t = CVITiffTag::create(TAG_GEO_ASCII, TYPE_ASCII, (uint32_t)ascii.size() + 1, ascii.c_str())) == nullptr)
      return CV_OUT_OF_MEMORY;
    directory.insert(t);
  }
  return CV_OK;
}

// ---------------------------------------------------------- GDAL data, tables

CV_STATUS checkGdalData() {
  // A directory that is already configured is final: if it does not exist the call fails and no
  // other place is tried.
  const char* option = CPLGetConfigOption("GDAL_DATA", nullptr);
  if (option != nullptr) return isDirectory(CVFileSpec(option)) ? CV_OK : CV_GEO_NO_GDAL_DATA;
  // Not set: GDAL's installed data directory, found without the user's help.
  std::string dir;
  // CPLGetPath returns a buffer owned by GDAL, so the path is copied at once. The file searched
  // for serves only to locate its directory.
  if (const char* found = CPLFindFile("gdal", "gdalvrt.xsd")) dir = CPLGetPath(found);
  if (dir.empty() || !isDirectory(CVFileSpec(dir.c_str()))) dir = "/usr/share/gdal";
  if (!isDirectory(CVFileSpec(dir.c_str()))) return CV_GEO_NO_GDAL_DATA;
  // From here on GDAL finds its own files, and later calls end at the first test above.
  CPLSetConfigOption("GDAL_DATA", dir.c_str());
  return CV_OK;
}

int32_t statePlaneZone(int32_t zone) {
  for (const auto& row : kStatePlane)
    if (row[0] == zone) return row[1];
  return 0;
}

// On no match metres is left alone, so the caller's starting value stands as the default.
bool linearUnitFactor(const char* name, double& metres) {
  if (name == nullptr) return false;
  for (const auto& u : kLinearUnits)
    if (strcasecmp(u.name, name) == 0) {
      metres = u.metres;
      return true;
    }
  return false;
}

// ------------------------------------------------------------- IMG:: tags

bool hasImgProjectionMetadata(const CVIMetadataDatabase& db) {
  // A projection name with units is enough. Without that pair the whole set below must be present,
  // and one missing record rules the source out.
  if (db.has(CVI_TAG_IMG_PROJECTION_NAME) && db.has(CVI_TAG_IMG_HORIZONTAL_UNITS)) return true;
  const CVIMetadataTag all[] = {CVI_TAG_IMG_PROJECTION_TYPE, CVI_TAG_IMG_PROJECTION_NUMBER,
                                CVI_TAG_IMG_PROJECTION_ZONE, CVI_TAG_IMG_PROJECTION_PARAMETERS,
                                CVI_TAG_IMG_SPHEROID_NAME, CVI_TAG_IMG_SPHEROID_SEMI_MAJOR_AXIS,
                                CVI_TAG_IMG_SPHEROID_SEMI_MINOR_AXIS, CVI_TAG_IMG_SPHEROID_ECCENTRICITY_SQUARED,
                                CVI_TAG_IMG_SPHEROID_RADIUS};
  for (CVIMetadataTag t : all)
    if (!db.has(t)) return false;
  return true;
}

CV_STATUS wktFromImgProjectionMetadata(const CVIMetadataDatabase& db, char*& wkt) {
  // wkt stays null on every return but the successful one. The system is built in a fixed order: a
  // named root, its units, the projection, the spheroid. Units need a root to attach to, and the
  // State Plane case reads them back.
  wkt = nullptr;
  CVIMetadataReadAccessor tags(&db);
  const char* mapProjName = nullptr;
  const char* unitsName = nullptr;
  tags.getString(CVI_TAG_IMG_PROJECTION_NAME, mapProjName);
  tags.getString(CVI_TAG_IMG_HORIZONTAL_UNITS, unitsName);

  const bool hasParams = db.has(CVI_TAG_IMG_PROJECTION_TYPE);
  int internalFlag = 0;
  uint16_t projNumber = 0, zone = 0;
  double p[15] = {0};
  const char* projName = mapProjName;
  const char* spheroidName = nullptr;
  double a = 0, b = 0;
  if (hasParams) {
    const char* type = nullptr;
    tags.getString(CVI_TAG_IMG_PROJECTION_TYPE, type);
    internalFlag = (type != nullptr && std::strcmp(type, "Internal") == 0) ? 1 : 0;
    tags.getUint16(CVI_TAG_IMG_PROJECTION_NUMBER, projNumber);
    tags.getUint16(CVI_TAG_IMG_PROJECTION_ZONE, zone);
    const double* values = nullptr;
    uint32_t n = 0;
    // At most 15 parameters are taken, and those the record does not supply stay 0.
    if (tags.getFloat64Vector(CVI_TAG_IMG_PROJECTION_PARAMETERS, values, n) == CV_OK && values != nullptr)
      for (uint32_t i = 0; i < n && i < 15; ++i) p[i] = values[i];
    tags.getString(CVI_TAG_IMG_SPHEROID_NAME, spheroidName);
    tags.getFloat64(CVI_TAG_IMG_SPHEROID_SEMI_MAJOR_AXIS, a);
    tags.getFloat64(CVI_TAG_IMG_SPHEROID_SEMI_MINOR_AXIS, b);
  }
  if (projName == nullptr) projName = "";
  if (spheroidName == nullptr) spheroidName = "";

  CV_STATUS s = checkGdalData();
  if (s != CV_OK) return s;
  CVIGeoSection section;
  if ((s = section.status()) != CV_OK) return s;
  OGRSpatialReference srs;
  if (hasParams) {
    // With parameters but projection number 0 no root is made here: the system stays purely
    // geographic, takes no linear units and gets its name from the spheroid further down.
    if (internalFlag == 1)
      srs.SetLocalCS(projName);
    else if (projNumber != 0)
      srs.SetProjCS(projName);
  } else {
    srs.SetLocalCS(projName);
  }
  if (srs.IsProjected() || srs.IsLocal()) {
    if (unitsName != nullptr) {
      // A unit that is not in the table keeps its own name with a factor of 1.
      double factor = 1.0;
      linearUnitFactor(unitsName, factor);
      srs.SetLinearUnits(unitsName, factor);
    } else {
      srs.SetLinearUnits("Meter", 1.0);
    }
  }
  if (hasParams) {
    // An axis of zero counts as not given. With both defaults the inverse flattening comes to
    // about 298.257.
    if (a == 0) a = 6378137.0;
    if (b == 0) b = 6356752.3;
    // A sphere (b = a) has no flattening; OGR spells that as 0 rather than
    // the infinity of 1 / (1 - b / a).
    const double invFlattening = (b == a) ? 0.0 : 1.0 / (1.0 - b / a);
    // Degrees per radian: the angles in p are radians and OGR takes degrees, so -1.3089969 becomes
    // -75.
    const double R = 57.29577951308232;
    if (internalFlag == 1) {
      // stays the local coordinate system named above
    } else {
      // p[4] is the longitude and p[5] the latitude of the origin, passed latitude first; p[6] and
      // p[7] are false easting and northing. p[2] and p[3] change their meaning with the number:
      // standard parallels for 3 and 4, while for 9 and 20 p[2] is a scale factor.
      switch (projNumber) {
        case 0: break;
        // The sign of p[3] picks the hemisphere, and zero counts as north.
        case 1: srs.SetUTM(zone, p[3] >= 0); break;
        case 2: {
          // The unit name points into srs, which SetStatePlane rewrites, so it is copied first. A
          // semi-major axis within 1 m of 6378137 selects NAD83 and any other NAD27: 6378206.4 is
          // 69.4 m off and gives NAD27.
          const char* unit = nullptr;
          double factor = srs.GetLinearUnits(&unit);
          std::string unitName = unit ? unit : "";
          srs.SetStatePlane(statePlaneZone(zone), std::fabs(a - 6378137.0) < 1,
                            unitName.empty() ? nullptr : unitName.c_str(), factor);
          break;
        }
        case 3: srs.SetACEA(p[2] * R, p[3] * R, p[5] * R, p[4] * R, p[6], p[7]); break;
        case 4: srs.SetLCC(p[2] * R, p[3] * R, p[5] * R, p[4] * R, p[6], p[7]); break;
        case 5: srs.SetMercator(p[5] * R, p[4] * R, 1.0, p[6], p[7]); break;
        case 6: srs.SetPS(p[5] * R, p[4] * R, 1.0, p[6], p[7]); break;
        case 7: srs.SetPolyconic(p[5] * R, p[4] * R, p[6], p[7]); break;
        // A zero p[8] means a single standard parallel, and p[2] then serves as both.
        case 8: srs.SetEC(p[2] * R, (p[8] != 0 ? p[3] : p[2]) * R, p[5] * R, p[4] * R, p[6], p[7]); break;
        case 9: srs.SetTM(p[5] * R, p[4] * R, p[2], p[6], p[7]); break;
        case 10: srs.SetStereographic(p[5] * R, p[4] * R, 1.0, p[6], p[7]); break;
        case 11: srs.SetLAEA(p[5] * R, p[4] * R, p[6], p[7]); break;
        case 12: srs.SetAE(p[5] * R, p[4] * R, p[6], p[7]); break;
        case 13: srs.SetGnomonic(p[5] * R, p[4] * R, p[6], p[7]); break;
        case 14: srs.SetOrthographic(p[5] * R, p[4] * R, p[6], p[7]); break;
        case 16: srs.SetSinusoidal(p[4] * R, p[6], p[7]); break;
        case 17: srs.SetEquirectangular(p[5] * R, p[4] * R, p[6], p[7]); break;
        case 18: srs.SetMC(0.0, p[4] * R, p[6], p[7]); break;
        case 19: srs.SetVDG(p[4] * R, p[6], p[7]); break;
        case 20:
          if (p[12] > 0) srs.SetHOM(p[5] * R, p[4] * R, p[3] * R, 0.0, p[2], p[6], p[7]);
          break;
        default: srs.SetLocalCS(projName); break;
      }
    }
    // OGR fills in a default WGS 84 base as soon as projection parameters
    // are set, so "no geographic system yet" means every case but State
    // Plane, whose zone definition brings its own datum.
    const bool ownDatum = internalFlag == 0 && projNumber == 2;
    if (!ownDatum && !srs.IsLocal())
      srs.SetGeogCS(spheroidName, spheroidName, spheroidName, a, invFlattening);
  } else if (!srs.IsLocal()) {
    return CV_FAILURE;
  }
  char* text = nullptr;
  if (srs.exportToWkt(&text) != OGRERR_NONE || text == nullptr || *text == '\0') {
    CPLFree(text);
    return CV_FAILURE;
  }
  // OGR's text belongs to GDAL's allocator, so the caller gets a copy of its own and the original
  // is freed here.
  wkt = copyText(text);
  CPLFree(text);
  return wkt != nullptr ? CV_OK : CV_OUT_OF_MEMORY;
}

// --------------------------------------------------------------- GEO:: tags

bool hasGeoKeyMetadata(const CVIMetadataDatabase& db) {
  return db.has(CVI_TAG_GEO_ProjectedCSTypeGeoKey) || db.has(CVI_TAG_GEO_HORIZONTAL_DATUM) ||
         db.has(CVI_TAG_IMAGE_HORIZONTAL_UNITS);
}

CV_STATUS wktFromGeoKeyMetadata(const CVIMetadataDatabase& db, char*& wkt) {
  wkt = nullptr;
  CVIMetadataReadAccessor tags(&db);
  // All three records must be readable, although only the projected system's code goes into the
  // result.
  uint16_t pcs = 0, datum = 0, units = 0;
  if (tags.getProjectedCSTypeGeoKey(pcs) != CV_OK || tags.getHorizontalDatum(datum) != CV_OK ||
      tags.getHorizontalUnits(units) != CV_OK)
    return CV_FAILURE;
  return wktFromEpsgProjectedCS(pcs, wkt);
}

// A code that is unknown, does not validate or cannot be exported gives CV_GEO_BAD_EPSG. A missing
// data directory or locale is reported under its own status before the code is looked at.
CV_STATUS wktFromEpsgProjectedCS(int32_t code, char*& wkt) {
  wkt = nullptr;
  CV_STATUS s = checkGdalData();
  if (s != CV_OK) return s;
  CVIGeoSection section;
  if ((s = section.status()) != CV_OK) return s;
  OGRSpatialReference srs;
  char* text = nullptr;
  // Silence OGR's own report of an unknown code: the status says it.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // The chain stops at the first failing step, and text is still null if the export was not
  // reached. No return may come before the pop below, or the quiet handler would stay installed.
  const bool ok = srs.importFromEPSG(code) == OGRERR_NONE && srs.Validate() == OGRERR_NONE &&
                  srs.exportToWkt(&text) == OGRERR_NONE && text != nullptr && *text != '\0';
  CPLPopErrorHandler();
  if (!ok) {
    CPLFree(text);
    return CV_GEO_BAD_EPSG;
  }
  wkt = copyText(text);
  CPLFree(text);
  return wkt != nullptr ? CV_OK : CV_OUT_OF_MEMORY;
}

// ------------------------------------------------------- GeoTIFF key records

bool hasGeoTiffKeyMetadata(const CVIMetadataDatabase& db) {
  // Only the start of the name is compared, because a key number or key name follows it. Records
  // that cannot be fetched are passed over.
  const uint32_t n = db.getRecordCount();
  for (uint32_t i = 0; i < n; ++i) {
    const CVIMetadataRecord* r = nullptr;
    if (db.getRecordByIndex(i, r) != CV_OK || r == nullptr) continue;
    const char* name = r->getTagName();
    if (std::strncmp(name, kGeoTiffNumPrefix, std::strlen(kGeoTiffNumPrefix)) == 0 ||
        std::strncmp(name, kGeoTiffCharPrefix, std::strlen(kGeoTiffCharPrefix)) == 0)
      return true;
  }
  return false;
}

CV_STATUS wktFromGeoTiffKeyMetadata(const CVIMetadataDatabase& db, char*& wkt) {
  wkt = nullptr;
  // Goes through a temporary tag directory, so that records and real files are interpreted by the
  // same libgeotiff path.
  CVITiffTagDirectory directory;
  CV_STATUS s = geoTiffTagsFromMetadata(db, directory);
  if (s != CV_OK) return s;
  return wktFromGeoTiffTags(directory, wkt);
}

bool hasGeoTiffTags(const CVITiffTagDirectory& d) {
  const uint16_t tags[] = {TAG_PIXEL_SCALE, TAG_INTERGRAPH_MATRIX, TAG_TIEPOINT, TAG_TRANSFORMATION,
                           TAG_GEOKEY_DIRECTORY, TAG_GEO_DOUBLE, TAG_GEO_ASCII};
  for (uint16_t t : tags)
    if (d.find(t) != nullptr) return true;
  return false;
}

namespace {

// Raster type from the records: 1 (pixel is area) unless a key record says
// otherwise.
uint16_t rasterTypeOf(const CVIMetadataDatabase& db) {
  CVIMetadataReadAccessor tags(&db);
  uint16_t v = 0;
  if (tags.getUint16("GEOTIFF_NUM::1025", v) == CV_OK) return v;
  // This is the spelling that metadataFromGeoTiffTags writes, so it finds the raster type of keys
  // it has just stored in the same database.
  if (tags.getUint16("GEOTIFF_NUM::1025::GTRasterTypeGeoKey", v) == CV_OK) return v;
  return 1;
}

// Null covers a missing tag, another field type and too few values, which lets callers test a
// single pointer before they index.
const double* doublesOf(const CVITiffTag* t, uint32_t atLeast) {
  if (t == nullptr || t->type != TYPE_DOUBLE || t->count < atLeast) return nullptr;
  return reinterpret_cast<const double*>(t->values);
}

}  // namespace

// Stores the keys first and the position second, because the half-pixel shift looks up the raster
// type among the records just written. The lock is held only for the key block; wktFromGeoTiffTags
// takes it again through its own section.
CV_STATUS metadataFromGeoTiffTags(const CVITiffTagDirectory& directory, CVIMetadataDatabase& db) {
  CVIGeoKeyList keys;
  CV_STATUS s = keys.readFromTags(directory);
  if (s != CV_OK) return s;
  CVIMetadataWriteAccessor out(&db);
  {
    // Key and value names come from libgeotiff's shared tables.
    CVMutexLock lock(geoLockInstance());
    char name[256];
    for (const CVIGeoKeyEntry* e = keys.getEntry(0); e != nullptr; e = e->next) {
      const char* keyName = GTIFKeyName((geokey_t)e->keyId);
      std::snprintf(name, sizeof name, "GEOTIFF_NUM::%d::%s", (int)e->keyId, keyName ? keyName : "");
      switch (e->type) {
        case TYPE_ASCII: s = out.setString(name, static_cast<const char*>(e->values)); break;
        case TYPE_SHORT:
          s = out.setUint16Vector(name, static_cast<const uint16_t*>(e->values), e->count);
          // A single short also gets its readable name. Key 1025 with value 1 yields the number
          // under GEOTIFF_NUM::1025::GTRasterTypeGeoKey and RasterPixelIsArea under
          // GEOTIFF_CHAR::GTRasterTypeGeoKey.
          if (s == CV_OK && e->count == 1) {
            char charName[256];
            std::snprintf(charName, sizeof charName, "GEOTIFF_CHAR::%s", keyName ? keyName : "");
            const char* valueName =
                GTIFValueName((geokey_t)e->keyId, static_cast<const uint16_t*>(e->values)[0]);
            s = out.setString(charName, valueName ? valueName : "");
          }
          break;
        case TYPE_DOUBLE: s = out.setFloat64Vector(name, static_cast<const double*>(e->values), e->count); break;
        default: s = CV_OK; break;
      }
      if (s != CV_OK) return s;
    }
  }

  double x, y, xRes, yRes, xRot = 0, yRot = 0;
  const double* scale = doublesOf(directory.find(TAG_PIXEL_SCALE), 2);
  if (scale != nullptr && scale[0] != 0 && scale[1] != 0) {
    xRes = scale[0];
    // The tag holds a positive size while y falls from row to row, so the sign is forced negative
    // whatever the file has.
    yRes = -std::fabs(scale[1]);
    const double* tie = doublesOf(directory.find(TAG_TIEPOINT), 6);
    // Without a tie point the scale cannot be placed on the ground. The keys are stored by now, so
    // this still counts as success.
    if (tie == nullptr) return CV_OK;
    // Moves the tie point back to column 0, row 0. A tie of pixel (10, 20) to (500000, 4000000)
    // with 30 m pixels gives x = 500000 - 300 = 499700 and y = 4000000 + 600 = 4000600.
    x = tie[3] - tie[0] * xRes;
    y = tie[4] - tie[1] * yRes;
  } else {
    const CVITiffTag* mt = directory.find(TAG_TRANSFORMATION);
    const double* m = doublesOf(mt, 16);
    if (m == nullptr || mt->count != 16) return CV_OK;
    // The matrix is stored row by row: x = m[0] * column + m[1] * row + m[3], and y = m[4] *
    // column + m[5] * row + m[7].
    x = m[3];
    xRes = m[0];
    xRot = m[1];
    y = m[7];
    yRot = m[4];
    yRes = m[5];
  }
  // Pixel is area: the tie point names the outer corner of the first pixel;
  // its centre lies half a column and half a row further, and with rotation
  // a row moves x by xRot and a column moves y by yRot.
  if (rasterTypeOf(db) == 1) {
    // With 30 m pixels and no rotation, the corner (499700, 4000600) becomes the centre (499715,
    // 4000585).
    x += (xRes + xRot) * 0.5;
    y += (yRot + yRes) * 0.5;
  }
  char* wkt = nullptr;
  // The status is ignored on purpose of the position: if no text can be made, wkt is null and the
  // coordinates are still written.
  wktFromGeoTiffTags(directory, wkt);
  CV_STATUS result;
  try {
    CVIGeoCoord geo(x, y, xRes, yRes, xRot, yRot, wkt);
    result = geo.writeToMetadata(db);
  } catch (const CVUtilException& e) {
    result = e.getStatus();
  }
  // Placed after the handler so that the text is released whether or not an exception was caught;
  // geo, which was given it, is gone by then.
  freeWKT(wkt);
  return result;
}

// The counterpart of metadataFromGeoTiffTags: position tags first, then keys from the records, and
// the WKT record only if no key was found. Tags inserted before an error stay in the directory.
CV_STATUS geoTiffTagsFromMetadata(const CVIMetadataDatabase& db, CVITiffTagDirectory& directory) {
  CVIGeoCoord geo;
  bool found = false;
  CV_STATUS s;
  try {
    s = geo.readFromMetadata(db, found);
  } catch (const CVUtilException& e) {
    s = e.getStatus();
  }
  if (s != CV_OK) return s;
  if (found) {
    double x = geo.getX(), y = geo.getY();
    const double xRes = geo.getXResolution(), yRes = geo.getYResolution();
    const double xRot = geo.getXRotation(), yRot = geo.getYRotation();
    if (rasterTypeOf(db) == 1) {  // back from the pixel's centre to its corner
      x -= (xRes + xRot) * 0.5;
      y -= (yRot + yRes) * 0.5;
    }
    // Scale and tie point cannot express rotation, so a rotated image needs the full matrix.
    if (xRot != 0 || yRot != 0) {
      const double m[16] = {xRes, xRot, 0, x, yRot, yRes, 0, y, 0, 0, 0, 0, 0, 0, 0, 1.0};
      CVITiffTag* t = CVITiffTag::create(TAG_TRANSFORMATION, TYPE_DOUBLE, 16, m);
      if (t == nullptr) return CV_OUT_OF_MEMORY;
      directory.insert(t);
    } else {
      // The vertical scale is stored with its sign turned, so a yRes of -30 is written as 30, and
      // the tie point binds raster position (0, 0) to the corner.
      const double scale[3] = {xRes, -yRes, 0};
      const double tie[6] = {0, 0, 0, x, y, 0};
      CVITiffTag* t = CVITiffTag::create(TAG_PIXEL_SCALE, TYPE_DOUBLE, 3, scale);
      if (t == nullptr) return CV_OUT_OF_MEMORY;
      directory.insert(t);
      if ((t = CVITiffTag::create(TAG_TIEPOINT, TYPE_DOUBLE, 6, tie)) == nullptr) return CV_OUT_OF_MEMORY;
      directory.insert(t);
    }
  }

  CVIGeoKeyList keys;
  const size_t prefix = std::strlen(kGeoTiffNumPrefix);
  const uint32_t n = db.getRecordCount();
  for (uint32_t i = 0; i < n; ++i) {
    const CVIMetadataRecord* r = nullptr;
    if (db.getRecordByIndex(i, r) != CV_OK || r == nullptr) continue;
    const char* name = r->getTagName();
    long id = -1;
    if (std::strncmp(name, kGeoTiffNumPrefix, prefix) == 0) {
      const char* digits = name + prefix;
      char* end = nullptr;
      // strtol would accept leading blanks and a sign, so the first character must be a digit.
      if (*digits < '0' || *digits > '9') continue;
      id = std::strtol(digits, &end, 10);
      // The number must end the name or be followed by a colon: 1025::GTRasterTypeGeoKey gives
      // 1025, while 12ab is skipped. A number too large for long comes back as its maximum and is
      // skipped by the range test.
      if ((*end != '\0' && *end != ':') || id > 0xFFFF) continue;
    } else if (std::strcmp(name, "GEO::ModelTypeGeoKey") == 0) {
      id = 1024;
    } else if (std::strcmp(name, "GEO::ProjectedCSTypeGeoKey") == 0) {
      id = 3072;
    } else if (std::strcmp(name, "GEO::PCSCitationGeoKey") == 0) {
      id = 3073;
    } else {
      continue;
    }
    const uint64_t elements = r->getElementCount();
    // Key counts are 16 bits wide, so a longer record fails here instead of being cut by the casts
    // below.
    if (elements == 0 || elements > 0xFFFF) return CV_FAILURE;
    uint32_t numDims = 0;
    const uint32_t* sizes = nullptr;
    const void* data = r->getArrayData(numDims, sizes);
    CVIGeoKeyEntry* entry = nullptr;
    switch (r->getDataType()) {
      case CVIMetadataDataType::Uint16:
        entry = CVIGeoKeyEntry::create((uint16_t)id, TYPE_SHORT, (uint16_t)elements, data);
        break;
      case CVIMetadataDataType::Float64:
        entry = CVIGeoKeyEntry::create((uint16_t)id, TYPE_DOUBLE, (uint16_t)elements, data);
        break;
      case CVIMetadataDataType::Ascii: {
        // Only the first string of the record is used; its length, not the element count, becomes
        // the key's count.
        const char* text = static_cast<const char* const*>(data)[0];
        if (text == nullptr) text = "";
        const size_t len = std::strlen(text);
        if (len + 1 > 0xFFFF) return CV_FAILURE;
        entry = CVIGeoKeyEntry::create((uint16_t)id, TYPE_ASCII, (uint16_t)(len + 1), text);
        break;
      }
      default:
        return CV_FAILURE;
    }
    if (entry == nullptr) return CV_OUT_OF_MEMORY;
    // Two records may name the same key, for example GEO::ProjectedCSTypeGeoKey and
    // GEOTIFF_NUM::3072; the later record replaces the earlier.
    keys.insert(entry);
  }
  // Explicit key records take precedence, and the WKT is then not looked at.
  if (keys.getCount() != 0) return keys.writeToTags(directory);
  const char* wkt = nullptr;
  if (CVIMetadataReadAccessor(&db).getString(CVI_TAG_IMAGE_WKT, wkt) == CV_OK && wkt != nullptr)
    return geoTiffKeysFromWKT(wkt, directory);
  return CV_OK;
}

// Lets libgeotiff read the keys through a handle that uses the directory as its file, then has
// GDAL's bridge turn the definition into WKT. A directory without usable keys gives CV_FAILURE and
// a null wkt.
CV_STATUS wktFromGeoTiffTags(const CVITiffTagDirectory& directory, char*& wkt) {
  wkt = nullptr;
  CV_STATUS s = checkGdalData();
  if (s != CV_OK) return s;
  CVIGeoSection section;
  if ((s = section.status()) != CV_OK) return s;
  // libgeotiff's get never writes through its "file".
  GTIF* gtif = newGeoTiffHandle(const_cast<CVITiffTagDirectory*>(&directory));
  if (gtif == nullptr) return CV_FAILURE;
  GTIFDefn* defn = GTIFAllocDefn();
  char* text = nullptr;
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // text stays null when the definition cannot be allocated or read, so the single test after the
  // cleanup covers those cases as well as an empty result.
  if (defn != nullptr && GTIFGetDefn(gtif, defn)) text = GTIFGetOGISDefn(gtif, defn);
  CPLPopErrorHandler();
  if (defn != nullptr) GTIFFreeDefn(defn);
  GTIFFree(gtif);
  if (text == nullptr || *text == '\0') {
    CPLFree(text);
    return CV_FAILURE;
  }
  wkt = copyText(text);
  CPLFree(text);
  return wkt != nullptr ? CV_OK : CV_OUT_OF_MEMORY;
}

// Turns WKT into key tags inside the given directory; the position tags are not its concern.
CV_STATUS geoTiffKeysFromWKT(const char* wkt, CVITiffTagDirectory& directory) {
  if (wkt == nullptr) return CV_FAILURE;
  CV_STATUS s = checkGdalData();
  if (s != CV_OK) return s;
  CVIGeoSection section;
  if ((s = section.status()) != CV_OK) return s;
  // The text is parsed as WKT only (no file names, URLs or other user
  // input forms); what GDAL's bridge gets is our own export of it.
  OGRSpatialReference srs;
  char* clean = nullptr;
  CPLPushErrorHandler(CPLQuietErrorHandler);
  const bool parsed = srs.importFromWkt(wkt) == OGRERR_NONE && srs.exportToWkt(&clean) == OGRERR_NONE &&
                      clean != nullptr;
  CPLPopErrorHandler();
  if (!parsed) {
    CPLFree(clean);
    return CV_FAILURE;
  }
  GTIF* gtif = newGeoTiffHandle(&directory);
  if (gtif == nullptr) {
    CPLFree(clean);
    return CV_FAILURE;
  }
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // The first call sets keys in the handle only. GTIFWriteKeys then sends them to the directory,
  // so it has to run before the handle is freed.
  const bool ok = GTIFSetFromOGISDefn(gtif, clean) && GTIFWriteKeys(gtif);
  CPLPopErrorHandler();
  GTIFFree(gtif);
  CPLFree(clean);
  return ok ? CV_OK : CV_FAILURE;
}

// -------------------------------------------------- libgeotiff tag methods

int geoTagGet(CVITiffTagDirectory* directory, uint16_t tag, int* count, void* values) {
  // Follows libgeotiff's convention of 1 for success and 0 for failure, so a missing tag and a
  // lack of memory look the same to the caller. Although declared void*, values is the address of
  // a pointer that receives the array.
  if (directory == nullptr || count == nullptr || values == nullptr) return 0;
  const CVITiffTag* t = directory->find(tag);
  // libgeotiff counts in int, so a count that would not fit is reported as absent.
  if (t == nullptr || t->count > 0x7FFFFFFE) return 0;
  const uint64_t bytes = t->byteSize();
  // One spare zero byte keeps ASCII values terminated whatever the file held.
  void* copy = geoTiffCalloc((size_t)bytes + 1);
  if (copy == nullptr) return 0;
  std::memcpy(copy, t->values, bytes);
  *count = (int)t->count;
  *static_cast<void**>(values) = copy;
  return 1;
}

// The values are copied into a new tag, so the caller keeps its buffer. A tag of the same number
// is replaced.
int geoTagSet(CVITiffTagDirectory* directory, uint16_t tag, int count, void* values) {
  if (directory == nullptr || values == nullptr || count < 0) return 0;
  CVITiffTag* t = nullptr;
  // The caller passes no field type, so it follows from the tag number; a number not listed here
  // is refused.
  switch (tag) {
    case TAG_PIXEL_SCALE: case TAG_TIEPOINT: case TAG_TRANSFORMATION: case TAG_GEO_DOUBLE:
      t = CVITiffTag::create(tag, TYPE_DOUBLE, (uint32_t)count, values);
      break;
    case TAG_GEOKEY_DIRECTORY:
      t = CVITiffTag::create(tag, TYPE_SHORT, (uint32_t)count, values);
      break;
    case TAG_GEO_ASCII: {
      const char* text = static_cast<const char*>(values);
      // The length is measured from the text and count is not used, so the text must end in a zero
      // byte, which is stored with it.
      t = CVITiffTag::create(tag, TYPE_ASCII, (uint32_t)std::strlen(text) + 1, text);
      break;
    }
    default:
      return 0;
  }
  if (t == nullptr) return 0;
  directory->insert(t);
  return 1;
}

}  // namespace Corvane
