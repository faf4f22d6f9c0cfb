// The message catalogue: its rows in their fixed order, the texts users
// read (first row wins, unknown codes, texts gathered from every library),
// the formatted text with the code, placeholders never shown raw, and the
// codes whose boxes show Oracle's own message.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browsecommand/status/CVStatusCatalogue.h"

using namespace Corvane;

namespace {

// The codes in table order, as ranges "a-b".
const char kCodeOrder[] =
    "55000-55005, 55000, 16000, 16999, 33000, 33099, 33001, 33002, 53200-53210, 53299-53350, 53399, 4000-4014, "
    "4100, 4999, 145000, 145003, 145010-145015, 145999, 8000-8002, 8008-8029, 8040, 8101-8118, 8999-9008, "
    "9010-9025, 9100, 9200-9223, 9999, 2000, 2999, 2001-2007, 2009-2020, 50000-50008, 50010-50021, 50025-50028, "
    "50100-50113, 50000, 51300-51312, 51399, 50200-50216, 50230-50238, 50299, 50900-50912, 50915-50931, "
    "50940-50947, 50950-50954, 50960-50965, 50970, 50971, 50980-50983, 50999, 50500-50507, 50599-50613, "
    "50699-50729, 50799, 0, 1, 910-915, 3000, 3999, 3001, 3002, 3010, 3020-3022, 3030-3040, 3050, 3060-3064, "
    "3070, 3071, 3080-3084, 3090, 3100, 3110";

// Turns the list above into one code per table row, keeping order and repeats: "55000-55005,
// 55000" gives seven entries, the last equal to the first.
std::vector<CV_STATUS> expandedCodes() {
  std::vector<CV_STATUS> codes;
  std::stringstream in(kCodeOrder);
  // Splitting at the comma leaves a leading space on the items after the first; both the sscanf
  // format and stoul skip it.
  for (std::string item; std::getline(in, item, ',');) {
    unsigned a = 0, b = 0;
    // A single code such as "16000" fills only a, so sscanf returns 1 and both ends are set to
    // that number. The loop below then runs once, because its upper end is included.
    if (std::sscanf(item.c_str(), " %u-%u", &a, &b) != 2) b = a = (unsigned)std::stoul(item);
    for (unsigned c = a; c <= b; ++c) codes.push_back(c);
  }
  return codes;
}

TEST(StatusCatalogue, RowsInTheirFixedOrderWithTheMarkerRows) {
  std::vector<CV_STATUS> codes;
  for (int32_t i = 0; i < statusCatalogueCount(); ++i) codes.push_back(statusCatalogueRows()[i].code);
  // Comparing whole vectors catches a row that was added, lost, moved or repeated, not just a
  // missing code.
  EXPECT_EQ(codes, expandedCodes());
  // the marker rows name their library
  struct Marker {
    // An index into the table, not a code. Rows 0 to 5 hold 55000 to 55005, row 6 is the second
    // 55000, and rows 7 and 8 are 16000 and 16999. Looking up by code could not reach row 6, since
    // row 0 wins.
    int32_t row;
    const char* text;
  } markers[] = {{0, "cv_lib_arcGISBrowser base"}, {6, "cv_lib_arcGISBrowser max"}, {7, "cv_lib_cache BASE"},
                 {8, "cv_lib_cache MAX"}};
  for (const Marker& m : markers) EXPECT_STREQ(statusCatalogueRows()[m.row].text, m.text);
  const CVStatusRow& last = statusCatalogueRows()[statusCatalogueCount() - 1];
  EXPECT_EQ(last.code, 3110u);
  EXPECT_STREQ(last.text, "thread is already running");
}

// "unknown status" is expected in two situations: the code has no row, like 8 or 7012, or it has a
// row without a text, like 2003 or 912. Callers cannot tell the two apart from the message.
TEST(StatusCatalogue, TextsUsersRead) {
  const struct {
    CV_STATUS code;
    const char* text;
  } cases[] = {
      {55000, "cv_lib_arcGISBrowser base"},  // the first of its two rows
      {50000, "cv_lib_orvix_core base"},
      {55003, "Layer could not be created."},
      {55005, "Could not find the application window."},
      {0, "Success"},
      {1, "Failure"},
      {8, "unknown status"},  // used, but not in the table
      {3, "unknown status"},
      {4, "unknown status"},
      {7012, "unknown status"},  // the TIFF reader's codes have no texts
      {15001, "unknown status"},
      {53337, "error calling OCILogon"},
      {53332, "xml metadata is malformed"},
      {53399, "cv_lib_dborvix_core max"},  // the marker texts stand as they are
      {145000, "cv_lib_orvix_core base"},
      {145999, "cv_lib_io max"},
      {9999, "og2 MAX"},
      {4000, "BASE"},
      {3040, "error extracting registry text - %s"},  // unfilled here
      // gathered from the libraries that raise them
      {2001, "og3 read error"},
      {2011, "og3 security error"},
      {2012, "og3 out of memory"},
      {4012, "UNLOCK_WRONG_KEY with KeyProvider specific msg"},
      {8021, "og2d internal error"},
      {8022, "Error decoding image"},
      {8115, "og2 raster block not compatible"},
      {50025, "actual size of raw image file not equal to expected size"},
      {50212, "incompatible X resolutions - not scalable"},
      {50952, "JP2: not valid JPEG 2000 file"},
      {50605, "error reading metadata"},
      {50729, "image cannot be written stripwise - use write()"},
      {51306, "GDAL_DATA not set"},
      // codes in the table whose text is not known
      {2003, "unknown status"},
      {50503, "unknown status"},
      {912, "unknown status"},
  };
  // getStatusMessage returns the text without code or substitution, so 3040 keeps its %s here;
  // formatStatusMessage is what fills it.
  for (const auto& c : cases) EXPECT_STREQ(getStatusMessage(c.code), c.text) << c.code;
}

// The code is appended in brackets after the text. With no value given, a placeholder becomes
// "(unknown)"; a value given to a text without a placeholder is ignored.
TEST(StatusCatalogue, FormattedTextsCarryTheCode) {
  const char* registry[] = {"HKEY_CLASSES_ROOT\\CLSID"};
  const struct {
    CV_STATUS code;
    const char* const* values;
    size_t count;
    const char* text;
  } cases[] = {
      {55003, nullptr, 0, "Layer could not be created. [55003]"},
      {8, nullptr, 0, "unknown status [8]"},
      {55000, nullptr, 0, "cv_lib_arcGISBrowser base [55000]"},
      {0, nullptr, 0, "Success [0]"},
      {145013, nullptr, 0, "out of memory [145013]"},
      {3040, nullptr, 0, "error extracting registry text - (unknown) [3040]"},
      {3040, registry, 1, "error extracting registry text - HKEY_CLASSES_ROOT\\CLSID [3040]"},
      {55003, registry, 1, "Layer could not be created. [55003]"},  // a value without a placeholder
  };
  for (const auto& c : cases) EXPECT_STREQ(formatStatusMessage(c.code, c.values, c.count), c.text) << c.code;

  // a value too long for the buffer is cut, never the code
  const std::string huge(10000, 'v');
  const char* values[] = {huge.c_str()};
  const std::string cut = formatStatusMessage(3040, values, 1);
  // With 4095 characters in all and the fixed text and code taking 40, 4055 of the v's are left.
  // The closing code is checked separately, because cutting the finished string at its end would
  // lose it.
  EXPECT_EQ(cut.size(), 4095u);
  EXPECT_EQ(cut.substr(cut.size() - 7), " [3040]");
}

TEST(StatusCatalogue, NoPlaceholderIsShownRaw) {
  // Matches a percent sign directly followed by one of these letters; a percent sign in front of
  // anything else does not count as a placeholder.
  const std::regex placeholder("%[sdufF]");
  int withPlaceholders = 0;
  for (int32_t i = 0; i < statusCatalogueCount(); ++i) {
    const CVStatusRow& row = statusCatalogueRows()[i];
    // A row may have no text, and regex_search must not be given a null pointer.
    if (row.text != nullptr && std::regex_search(row.text, placeholder)) ++withPlaceholders;
    // Formatted without values, which is the case where a raw placeholder could slip through. The
    // lookup goes by code, so for a repeated code it is the first row's text that is formatted.
    EXPECT_FALSE(std::regex_search(formatStatusMessage(row.code), placeholder)) << row.code;
  }
  // Without this the test would also pass on a table that has no placeholders, where it proves
  // nothing.
  EXPECT_GT(withPlaceholders, 0);
}

TEST(StatusCatalogue, EachThreadFormatsIntoItsOwnBuffer) {
  // Kept as a pointer on purpose: if the threads shared one buffer, the call for 55004 would
  // overwrite this text before it is compared.
  const char* mine = formatStatusMessage(55003);
  std::string other;
  // The text is copied into a string inside the thread, because a buffer belonging to that thread
  // must not be read once it has ended. The join makes the copy complete before the comparison.
  std::thread([&] { other = formatStatusMessage(55004); }).join();
  EXPECT_STREQ(mine, "Layer could not be created. [55003]");
  EXPECT_EQ(other, "Layer could not be added to the map. [55004]");
}

TEST(StatusCatalogue, CodesThatShowOraclesOwnMessage) {
  // The ranges leave gaps that matter: 53307, 53308, 53329 to 53335 and 53341 keep their catalogue
  // text. With 55003 the set has 35 codes.
  std::set<CV_STATUS> expected;
  for (CV_STATUS c = 53303; c <= 53306; ++c) expected.insert(c);
  for (CV_STATUS c = 53309; c <= 53328; ++c) expected.insert(c);
  for (CV_STATUS c = 53336; c <= 53340; ++c) expected.insert(c);
  for (CV_STATUS c = 53342; c <= 53346; ++c) expected.insert(c);
  expected.insert(55003);
  std::set<CV_STATUS> found;
  // Asks about every number from 0 to 60000, with or without a row in the table, so a code wrongly
  // included shows up as well as one left out.
  for (CV_STATUS c = 0; c <= 60000; ++c)
    if (statusShowsOracleMessage(c)) found.insert(c);
  EXPECT_EQ(found, expected);
}

}  // namespace
