// What the dialog and catalogue tests share: a database copied from the
// browse catalogue template (fixture/catalogue.sql), logons to it, the
// browse command's string table under a module handle of the test's own,
// and the dialog layer's scripted back-end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DbTestUtil.h"
#include "browsecommand/dialogs/CVBrowseResources.h"
#include "support/dialog_script.h"

namespace cvtest {

// A module handle for the string table (any address the test owns).
inline HINSTANCE testModule() {
  static int module;
  return reinterpret_cast<HINSTANCE>(&module);
}

class CatalogueTest : public DbTest {
 protected:
  CatalogueTest() : DbTest(PgTemplate::Catalogue) {}
  explicit CatalogueTest(PgTemplate from) : DbTest(from) {}
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(Corvane::registerBrowseCommandResources(testModule()));
  }
  void TearDown() override { Corvane::unregisterBrowseCommandResources(testModule()); }
};

// The objects the catalogue lists for scott's SCOTT.IMAGES.RASTER, in the
// order of raster data table, then raster id: "rdt id name".
inline std::vector<std::string> scottImages() {
  return {"ARCHIVE_RDT 7 archive jp2",        "IMAGES_RDT 2 harbour og3",
          "IMAGES_RDT 12 ",                   "IMAGES_RDT 2147483647 coast jp2",
          "IMAGES_RDT 2147483648 delta og2",  "IMAGES_RDT 1099511627776 valley og3"};
}

}  // namespace cvtest
