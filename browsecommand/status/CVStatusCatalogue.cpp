/*
 * Maps status codes to their texts and formats them for display. The data is one constant table,
 * which getStatusMessage searches from the top; formatStatusMessage takes the text found there,
 * fills in its value markers and appends the code in brackets. Codes without a row and rows
 * without a text both end in the same fallback, so callers get a printable text for any code.
 * statusShowsOracleMessage does not use the table: it tells the error boxes by code ranges alone
 * whether Oracle's own message may stand in for the catalogue's. The table never changes at run
 * time, and the formatting buffer belongs to the calling thread.
 */
#include "browsecommand/status/CVStatusCatalogue.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace Corvane {

namespace {

// A row whose text is not known. The codes stay, so the table keeps its
// order and every code its place in its library's block.
constexpr const char* kGap = nullptr;

// Texts stand as the libraries report them, inconsistent marker texts
// included (53399 reads "core", 145000 "orvix_core", 9999 "og2 MAX"). The
// generation-3 texts carry their "og3 " prefix throughout, and 8022 has its
// own text inside the range of "og2d internal error". 50702 is this
// project's own status (the generation-3 writer refuses images smaller than
// 3 x 3 pixels), with the writer's text.
const CVStatusRow kRows[] = {
    // the browse command
    {55000, "cv_lib_arcGISBrowser base"},
    {55001, "Operation was cancelled."},
    {55002, "An ArcObject failed or could not be found."},
    {55003, "Layer could not be created."},
    {55004, "Layer could not be added to the map."},
    {55005, "Could not find the application window."},
    {55000, "cv_lib_arcGISBrowser max"},
    // the cache
    {16000, "cv_lib_cache BASE"},
    {16999, "cv_lib_cache MAX"},
    // the component layer
    {33000, "cv_lib_com BASE"},
    {33099, "cv_lib_com MAX"},
    {33001, kGap}, {33002, kGap},
    // the database decoder's core
    {53200, "cv_lib_dborvix_core min"},
    {53201, "function or feature is not implemented"},
    {53202, "directory does not exist"},
    {53203, "no data was found for the specified tile"},
    {53204, "error accessing input image data"},
    {53205, "error accessing file decomposed image"},
    {53206, "error writing file decomposed image"},
    {53207, "requested metadata stream index is too large"},
    {53208, "unsupported band layout"},
    {53209, "image does not have a storage revision"},
    {53210, "storage revision is not recognized"},
    {53299, "cv_lib_dborvix_core max"},
    // the database decoder's Oracle layer and GeoRaster object
    {53300, "cv_lib_dborvix_oci min"},
    {53301, "method was called for which the stream was not prepared"},
    {53302, "OCI error while writing to OCILobLocator"},
    {53303, "error while flushing OCI buffer of OCILobLocator"},
    {53304, "error calling OCILobClose"},
    {53305, "error calling OCILobOpen"},
    {53306, "error calling OCILobGetChunkSize"},
    {53307, "invalid interleaving method encountered"},
    {53308, "invalid compression method encountered"},
    {53309, "error calling CV_STS_DBORVIX_OCI_getSimpleElementText"},
    {53310, "error calling OCILobCreateTemporary"},
    {53311, "error calling OCIDescriptorAlloc"},
    {53312, "error calling XmlHasFeature"},
    {53313, "error calling OCIDefineObject"},
    {53314, "error calling OCITypeByName"},
    {53315, "error calling OCIDefineByPos"},
    {53316, "error calling OCIAttrGet"},
    {53317, "error calling OCITransCommit"},
    {53318, "error calling OCIStmtExecute"},
    {53319, "error calling OCIBindObject"},
    {53320, "error calling OCIBindByPos"},
    {53321, "error calling OCIHandleFree"},
    {53322, "error calling OCIHandleAlloc"},
    {53323, "error calling OCIStmtPrepare"},
    {53324, "error calling OCIXmlDbInitXmlCtx"},
    {53325, "error calling CV_STS_DBORVIX_OCI_OCILobRead"},
    {53326, "error calling CV_STS_DBORVIX_OCI_OCIStreamSeek"},
    {53327, "error calling CV_STS_DBORVIX_OCI_OCISetBuffering"},
    {53328, "error calling CV_STS_DBORVIX_OCI_OCILobGetLength"},
    {53329, "error calling CV_STS_DBORVIX_OCI_getAffineCoefficients"},
    {53330, "element missing from xml metadata"},
    {53331, "xml metadata is malformed"},
    {53332, "xml metadata is malformed"},
    {53333, "dborvix plugin is not present"},
    {53334, "georaster has no xml metadata"},
    {53335, "internal error processing xml metadata"},
    {53336, "error calling OCIEnvCreate"},
    {53337, "error calling OCILogon"},
    {53338, "error calling OCILogoff"},
    {53339, "error calling OCIBindByName"},
    {53340, "error calling OCIBindDynamic"},
    {53341, "variable had NULL value"},
    {53342, "error converting OCINumber to native integer"},
    {53343, "error calling OCIStmtFetch"},
    {53344, "error calling OCIStmtFetch2"},
    {53345, "error calling OCIAttrSet"},
    {53346, "error calling OCIErrorGet"},
    {53347, "query ran out of data"},
    {53348, "error converting OCINumber to native float"},
    {53349, "error serializing GeoRaster XML metadata"},
    {53350, "node was not of the expected type"},
    {53399, "cv_lib_dborvix_core max"},
    // image locking
    {4000, "BASE"},
    {4001, kGap}, {4002, kGap}, {4003, kGap}, {4004, kGap},
    {4005, "can't unlock a locked image without a key"},
    {4006, "key is valid but doesn't match image's lock"},
    {4007, kGap}, {4008, kGap},
    {4009, "key is invalid (violates definition of key)"},
    {4010, kGap},
    {4011, "can't unlock without a key provider"},
    {4012, "UNLOCK_WRONG_KEY with KeyProvider specific msg"},
    {4013, kGap}, {4014, kGap}, {4100, kGap},
    {4999, "MAX"},
    // byte streams
    {145000, "cv_lib_orvix_core base"},
    {145003, "stream not initialized"},
    {145010, "operation unsupported"},
    {145011, "invalid arguments"},
    {145012, "stream in invalid state"},
    {145013, "out of memory"},
    {145014, "unable to get file lock"},
    {145015, "could not unlock file"},
    {145999, "cv_lib_io max"},
    // the generation-2 decoder
    {8000, "og2d BASE"},
    {8001, "og2d internal error"},
    {8002, kGap},
    {8008, "og2d internal error"},
    {8009, "og2d internal error"},
    {8010, "og2d internal error"},
    {8011, "og2d internal error"},
    {8012, "og2d internal error"},
    {8013, "og2d internal error"},
    {8014, "og2d internal error"},
    {8015, "og2d internal error"},
    {8016, "og2d internal error"},
    {8017, "og2d internal error"},
    {8018, "og2d internal error"},
    {8019, "og2d internal error"},
    {8020, "og2d internal error"},
    {8021, "og2d internal error"},
    {8022, "Error decoding image"},
    {8023, "og2d internal error"},
    {8024, "og2d internal error"},
    {8025, "og2d internal error"},
    {8026, "og2d internal error"},
    {8027, "og2d internal error"},
    {8028, "og2d internal error"},
    {8029, kGap},
    {8040, "Interrupt"},
    {8101, "og2 read error"},
    {8102, kGap},
    {8103, "og2 i/o error"},
    {8104, "not a OG2 file"},
    {8105, "unsupported version of og2"},
    {8106, "bad og2 file marker"},
    {8107, kGap}, {8108, kGap}, {8109, kGap}, {8110, kGap}, {8111, kGap}, {8112, kGap},
    {8113, kGap},
    {8114, "og2 internal error: unknown exception"},
    {8115, "og2 raster block not compatible"},
    {8116, kGap},
    {8117, "support is larger than the image"},
    {8118, "bad color space conversion"},
    {8999, "og2d MAX"},
    // the generation-2 encoder
    {9000, "og2e BASE"},
    {9001, kGap}, {9002, kGap}, {9003, kGap}, {9004, kGap}, {9005, kGap}, {9006, kGap},
    {9007, kGap}, {9008, kGap}, {9010, kGap}, {9011, kGap}, {9012, kGap}, {9013, kGap},
    {9014, kGap}, {9015, kGap}, {9016, kGap}, {9017, kGap}, {9018, kGap}, {9019, kGap},
    {9020, kGap}, {9021, kGap}, {9022, kGap}, {9023, kGap}, {9024, kGap}, {9025, kGap},
    {9100, kGap}, {9200, kGap}, {9201, kGap}, {9202, kGap}, {9203, kGap}, {9204, kGap},
    {9205, kGap}, {9206, kGap}, {9207, kGap}, {9208, kGap}, {9209, kGap}, {9210, kGap},
    {9211, kGap}, {9212, kGap}, {9213, kGap}, {9214, kGap}, {9215, kGap}, {9216, kGap},
    {9217, kGap}, {9218, kGap}, {9219, kGap}, {9220, kGap}, {9221, kGap}, {9222, kGap},
    {9223, kGap},
    {9999, "og2 MAX"},
    // the generation-3 codec
    {2000, "og3 BASE"},
    {2999, "og3 MAX"},
    {2001, "og3 read error"},
    {2002, "og3 write error"},
    {2003, kGap}, {2004, kGap}, {2005, kGap}, {2006, kGap}, {2007, kGap},
    {2009, "og3 bad argument"},
    {2010, "og3 bad context"},
    {2011, "og3 security error"},
    {2012, "og3 out of memory"},
    {2013, kGap},
    {2014, "og3 NOTREACHED"},
    {2015, kGap}, {2016, kGap}, {2017, kGap}, {2018, kGap}, {2019, kGap}, {2020, kGap},
    // the imaging core
    {50000, "cv_lib_orvix_core base"},
    {50001, kGap}, {50002, kGap}, {50003, kGap}, {50004, kGap}, {50005, kGap}, {50006, kGap},
    {50007, kGap}, {50008, kGap}, {50010, kGap}, {50011, kGap}, {50012, kGap}, {50013, kGap},
    {50014, kGap}, {50015, kGap}, {50016, kGap}, {50017, kGap}, {50018, kGap}, {50019, kGap},
    {50020, kGap}, {50021, kGap},
    {50025, "actual size of raw image file not equal to expected size"},
    {50026, kGap}, {50027, kGap}, {50028, kGap}, {50100, kGap}, {50101, kGap}, {50102, kGap},
    {50103, kGap}, {50104, kGap}, {50105, kGap}, {50106, kGap}, {50107, kGap}, {50108, kGap},
    {50109, kGap}, {50110, kGap}, {50111, kGap}, {50112, kGap}, {50113, kGap},
    {50000, "cv_lib_orvix_core max"},
    // georeferencing
    {51300, "cv_lib_orvix_geoMetadata base"},
    {51301, kGap}, {51302, kGap}, {51303, kGap}, {51304, kGap}, {51305, kGap},
    {51306, "GDAL_DATA not set"},
    {51307, kGap}, {51308, kGap}, {51309, kGap}, {51310, kGap}, {51311, kGap}, {51312, kGap},
    {51399, "cv_lib_orvix_geoMetadata max"},
    // image filters
    {50200, "cv_lib_orvix_imageFilters base"},
    {50201, "unsupported datatype"},
    {50202, "unsupported colorspace transform"},
    {50203, "invalid argument"},
    {50204, "unsupported datatype transform"},
    {50205, kGap},
    {50206, "incompatible X resolutions"},
    {50207, "incompatible Y resolutions"},
    {50208, kGap}, {50209, kGap}, {50210, kGap}, {50211, kGap},
    {50212, "incompatible X resolutions - not scalable"},
    {50213, "incompatible Y resolutions - not scalable"},
    {50214, kGap},
    {50215, "unsupported colorspace"},
    {50216, "memory allocation failed"},
    {50230, kGap},
    {50231, "illegal band number"},
    {50232, "invalid or empty scene specified"},
    {50233, kGap}, {50234, kGap}, {50235, kGap}, {50236, kGap}, {50237, kGap}, {50238, kGap},
    {50299, "cv_lib_orvix_imageFilters max"},
    // JPEG 2000
    {50900, "cv_lib_orvix_j2k base"},
    {50901, kGap}, {50902, kGap}, {50903, kGap},
    {50904, "JP2: internal error"},
    {50905, kGap}, {50906, kGap}, {50907, kGap}, {50908, kGap}, {50909, kGap}, {50910, kGap},
    {50911, kGap}, {50912, kGap}, {50915, kGap}, {50916, kGap}, {50917, kGap}, {50918, kGap},
    {50919, kGap}, {50920, kGap}, {50921, kGap}, {50922, kGap}, {50923, kGap}, {50924, kGap},
    {50925, kGap}, {50926, kGap}, {50927, kGap}, {50928, kGap}, {50929, kGap}, {50930, kGap},
    {50931, kGap},
    {50940, "JP2: internal error"},
    {50941, "JP2: internal error"},
    {50942, "JP2: internal error"},
    {50943, kGap}, {50944, kGap}, {50945, kGap}, {50946, kGap}, {50947, kGap}, {50950, kGap},
    {50951, kGap},
    {50952, "JP2: not valid JPEG 2000 file"},
    {50953, kGap},
    {50954, "JP2: invalid codestream (image number)"},
    {50960, "JP2: incorrect version in database record"},
    {50961, "JP2: invalid database block size"},
    {50962, "JP2: error reading import file"},
    {50963, "JP2: error reading database"},
    {50964, "JP2: error writing database"},
    {50965, "JP2: georaster record not found"},
    {50970, kGap}, {50971, kGap}, {50980, kGap}, {50981, kGap}, {50982, kGap}, {50983, kGap},
    {50999, "cv_lib_orvix_j2k max"},
    // metadata
    {50500, "cv_lib_orvix_metadata base"},
    {50501, kGap}, {50502, kGap}, {50503, kGap}, {50504, kGap}, {50505, kGap}, {50506, kGap},
    {50507, kGap},
    {50599, "cv_lib_orvix_metadata max"},
    // wavelet readers
    {50600, "cv_lib_orvix_orvixReaders base"},
    {50601, "unsupported colorspace"},
    {50602, "unsupported datatype"},
    {50603, "invalid memory model"},
    {50604, kGap},
    {50605, "error reading metadata"},
    {50606, kGap}, {50607, kGap}, {50608, kGap}, {50609, kGap}, {50610, kGap}, {50611, kGap},
    {50612, kGap}, {50613, kGap},
    {50699, "cv_lib_orvix_orvixReaders max"},
    // wavelet writers
    {50700, "cv_lib_orvix_orvixWriters base"},
    {50701, "unsupported datatype"},
    {50702, "image too small: both sides must be at least 3 pixels"},  // our own text
    {50703, "invalid number of levels parameter"},
    {50704, "invalid target filesize parameter"},
    {50705, "invalid dynamic range parameter"},
    {50706, "invalid block size parameter"},
    {50707, "invalid MSE parameter"},
    {50708, "invalid optimizer type parameter"},
    {50709, "invalid frequency balance parameter"},
    {50710, "invalid weight parameter"},
    {50711, "invalid k-weight parameter"},
    {50712, "invalid sharpness parameter"},
    {50713, "invalid temp stream parameter"},
    {50714, "invalid stripheight parameter"},
    {50715, "invalid password/locking parameter"},
    {50716, kGap}, {50717, kGap}, {50718, kGap}, {50719, kGap}, {50720, kGap},
    {50721, "unsupported colorspace"},
    {50722, kGap}, {50723, kGap}, {50724, kGap}, {50725, kGap},
    {50726, "bad aoi scene"},
    {50727, kGap},
    {50728, "bad aoi mask"},
    {50729, "image cannot be written stripwise - use write()"},
    {50799, "cv_lib_orvix_orvixWriters max"},
    // general rows and the status tests
    {0, "Success"},
    {1, "Failure"},
    {910, kGap}, {911, kGap}, {912, kGap}, {913, kGap}, {914, kGap}, {915, kGap},
    // utilities
    {3000, "cv_lib_utils BASE"},
    {3999, "cv_lib_utils MAX"},
    {3001, "NULL pointer dereferenced"},
    {3002, "The specified resource was not found"},
    {3010, "critical section initialization failure"},
    {3020, "mutex close error"},
    {3021, "mutex lock error"},
    {3022, "mutex unlock error"},
    {3030, "delete error"},
    {3031, "move error"},
    {3032, "createdir error"},
    {3033, "invalid filespec error"},
    {3034, "tempnam error"},
    {3035, "The file was not found"},
    {3036, "The directory was not found"},
    {3037, "mktemp error"},
    {3038, "stat error"},
    {3039, "chmod error"},
    {3040, "error extracting registry text - %s"},
    {3050, "Invalid protocol"},
    {3060, "ShellRedirectCannotOpenFile"},
    {3061, "ShellRedirectDUPError1"},
    {3062, "ShellRedirectDUPError2"},
    {3063, "ShellRedirectDUPError3"},
    {3064, "ShellRedirectCannotCloseFile"},
    {3070, "StatusData initialization error"},
    {3071, "StatusData data type error"},
    {3080, "package home not found"},
    {3081, "package directory not found"},
    {3082, "package file not found"},
    {3083, "package home registry key not found"},
    {3084, "package home environment variable not defined"},
    {3090, "time could not be determined"},
    {3100, "locale could not be set"},
    {3110, "thread is already running"},
};

// Taken from the array itself, so it follows the table when rows are added. Rows with kGap count
// like the others, as do the second rows of 55000 and 50000.
constexpr int32_t kRowCount = (int32_t)(sizeof kRows / sizeof kRows[0]);
// Stops the build when a row is added or lost by accident. Whoever changes the table on purpose
// must change 455 here too, in the condition and in the message. It checks the number of rows
// only, not their codes, their order or their texts.
static_assert(sizeof kRows / sizeof kRows[0] == 455, "the catalogue holds 455 rows");

// The answer for a code without a row and for a row whose text is kGap alike: 55006 and 8002 both
// give "unknown status". A caller that must tell the two cases apart has to look through the rows,
// where a gap has a null text.
const char kUnknown[] = "unknown status";
// Stands in for a marker's value that the caller did not give, so the sentence stays readable:
// 3040 without values becomes "error extracting registry text - (unknown) [3040]".
const char kUnknownValue[] = "(unknown)";
// The size in bytes of the finished message with its code and the ending zero, so at most 4095
// characters reach the caller.
constexpr size_t kFormatBuffer = 4096;

// The letters that make a marker when they directly follow '%'. The letter has no effect on the
// result, since each value is already a text and is copied as it is. Flags, widths and length
// letters are not understood: "%5d" or "%ld" would stay in the message unchanged and use up no
// value. Among the rows only 3040 has a marker.
bool isPlaceholder(char c) { return c == 's' || c == 'd' || c == 'u' || c == 'f' || c == 'F'; }

}  // namespace

// The table has no closing row, so a caller must stop at statusCatalogueCount. Rows whose text is
// not known are included, so a reader must check text for null before using it. The array is
// constant and lives as long as the program or module; nothing is to be freed.
const CVStatusRow* statusCatalogueRows() { return kRows; }
int32_t statusCatalogueCount() { return kRowCount; }

// Searches row by row, because the table is not sorted by code: a block's closing row may come
// before its other rows, as 33099 does before 33001, and the blocks do not follow one another by
// number. The first match wins, which matters for the codes that stand twice: 55000 gives the
// "base" text and 50000 likewise, never their "max" texts. The result is never null and points to
// constant text, with any markers still in it.
const char* getStatusMessage(CV_STATUS code) {
  for (const CVStatusRow& row : kRows)
    if (row.code == code) return row.text != nullptr ? row.text : kUnknown;
  return kUnknown;
}

// Builds the message in a string first and copies it to the thread's buffer at the end. For 3040
// with the single value "Path" the result is "error extracting registry text - Path [3040]"; for
// 55003 it is "Layer could not be created. [55003]". Values are taken in the order of the markers,
// and values left over are ignored. values may be null whatever count says, and so may each entry.
// The caller must not free the result, and must copy it to keep it past the next call on the same
// thread.
const char* formatStatusMessage(CV_STATUS code, const char* const* values, size_t count) {
  // One buffer for each thread, so two threads formatting at once do not overwrite each other's
  // text. Within a thread, each call reuses it, so two results cannot be held side by side, for
  // example as two arguments of one call.
  static thread_local char buffer[kFormatBuffer];
  const char* text = getStatusMessage(code);
  std::string out;
  size_t next = 0;
  // The loop walks the catalogue text, not the string being built, so a value that itself contains
  // "%s" or "%%" is copied as it is and never expanded. Looking at p[1] stays within the text,
  // because at the last character it is the ending zero.
  for (const char* p = text; *p != '\0'; ++p) {
    // Tested before the markers, and both signs are consumed together, so "%%s" gives the plain
    // text "%s" and takes no value.
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[0] == '%' && isPlaceholder(p[1])) {
      const char* value = next < count && values != nullptr && values[next] != nullptr ? values[next] : kUnknownValue;
      ++next;
      out += value;
      ++p;
    } else {
      // Ordinary characters come here, and so does a '%' that starts neither a pair nor a marker,
      // including one at the very end of the text.
      out += *p;
    }
  }
  char code_text[24];
  // The code is formatted apart from the text so that its length is known before the text is cut.
  // The longest int, -2147483648, gives 14 characters with the space and brackets, which fits in
  // 24 bytes.
  std::snprintf(code_text, sizeof code_text, " [%d]", (int)code);
  // A long value is cut, never the code.
  const size_t room = kFormatBuffer - 1 - std::strlen(code_text);
  // For 55003 the suffix " [55003]" has 8 characters, so 4096 - 1 - 8 leaves 4087 for the text;
  // for status 1 it has 4, which leaves 4091. The cut must come before the suffix is appended, or
  // the code would be lost with the end of a long value.
  if (out.size() > room) out.resize(room);
  out += code_text;
  // The cut above keeps size() + 1 within the buffer, ending zero included. As the buffer is
  // written only here, a value that points to this thread's previous result has already been read
  // and may be passed in.
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return buffer;
}

// Picks the codes by range, and the gaps between the ranges are deliberate parts of the test.
// 53307 and 53308 (interleaving and compression), 53329 to 53335 (mostly metadata), 53341 (a NULL
// value) and 53347 (no more data) keep their catalogue texts. So 53337, a failed logon, returns
// true and 53334 returns false. A new code in this block needs a decision here, since it counts as
// false unless it falls within a range. True only permits Oracle's message; showStatusError still
// needs a connection that has one.
bool statusShowsOracleMessage(CV_STATUS code) {
  return (code >= 53303 && code <= 53306) || (code >= 53309 && code <= 53328) || (code >= 53336 && code <= 53340) ||
         (code >= 53342 && code <= 53346) || code == CV_BROWSE_LAYER_NOT_CREATED;
}

}  // namespace Corvane
