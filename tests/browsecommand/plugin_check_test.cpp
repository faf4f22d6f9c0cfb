// Whether the database can serve the objects the browse command lists: the
// plug-in count for one name, and the check over the compressions that the
// listed objects use, against registries with and without CV-JP2 and the
// other plug-ins. What the user then sees is the status's error box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogueTestUtil.h"
#include "browsecommand/catalogue/CVBrowseCatalogue.h"
#include "browsecommand/status/CVStatusBoxes.h"

using namespace Corvane;
using namespace cvtest;

namespace {

class PluginCheck : public CatalogueTest {
 protected:
  void removePlugins(const std::vector<std::string>& names) {
    for (const std::string& n : names)
      ASSERT_TRUE(db.exec("DELETE FROM mdsys.sdo_geor_plugin_registry WHERE plugin_name = '" + n + "'"));
  }
  CaptureLog log;
};

}  // namespace

TEST_F(PluginCheck, OneNameIsCountedInTheRegistry) {
  removePlugins({"CV-JP2"});
  auto scott = logon("scott", &log);
  struct Case {
    const char* name;
    CV_STATUS status;
  };
  const Case cases[] = {
      {"CV-OG3", 0},
      {"CV-OG2", 0},
      {"CV-JP2", 53333},  // removed
      {"cv-og3", 53333},  // names are compared exactly
      {"CV-OG3' OR '1'='1", 53333},  // a value, not SQL
      {"", 53333},
  };
  for (const Case& c : cases) EXPECT_EQ(checkPluginRegistered(*scott, c.name), c.status) << c.name;
  EXPECT_EQ(checkPluginRegistered(*scott, nullptr), 8u);
  // a registry that cannot be read is a missing plug-in too
  ASSERT_TRUE(db.exec("ALTER TABLE mdsys.sdo_geor_plugin_registry RENAME TO gone"));
  EXPECT_EQ(checkPluginRegistered(*scott, "CV-OG3"), 53333u);
  EXPECT_TRUE(log.contains("ORA-00942")) << log.all();
}

TEST_F(PluginCheck, OnlyThePluginsOfTheCompressionsPresentAreNeeded) {
  struct Case {
    const char* name;
    const char* role;
    std::vector<std::string> removed;
    CV_STATUS status;
    std::vector<std::string> missing;
  };
  // scott lists CV-JP2, CV-OG2 and CV-OG3 objects; tiger only CV-JP2 and CV-OG3.
  const Case cases[] = {
      {"all registered", "scott", {}, 0, {}},
      {"no CV-JP2", "scott", {"CV-JP2"}, 53333, {"CV-JP2"}},
      {"no CV-JP2 for tiger", "tiger", {"CV-JP2"}, 53333, {"CV-JP2"}},
      {"no CV-OG2", "scott", {"CV-OG2"}, 53333, {"CV-OG2"}},
      {"no CV-OG2, none of tiger's objects uses it", "tiger", {"CV-OG2"}, 0, {}},
      {"none at all", "scott", {"CV-JP2", "CV-OG2", "CV-OG3"}, 53333, {"CV-JP2", "CV-OG2", "CV-OG3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PgTestDatabase own(PgTemplate::Catalogue);
    for (const std::string& n : c.removed)
      ASSERT_TRUE(own.exec("DELETE FROM mdsys.sdo_geor_plugin_registry WHERE plugin_name = '" + n + "'"));
    CVOCIConnection cnx;
    cnx.setLogWriter(&log);
    ASSERT_EQ(cnx.initialize(c.role, pgPassword(c.role).c_str(), own.instance().c_str()), 0u);
    ASSERT_EQ(cnx.connect(), 0u);
    std::vector<std::string> missing;
    EXPECT_EQ(checkCompressionPlugins(cnx, &missing), c.status);
    EXPECT_EQ(missing, c.missing);
    for (const std::string& m : c.missing)
      EXPECT_TRUE(log.contains("the GeoRaster plug-in \"" + m + "\" is not registered in the database")) << log.all();
  }
}

TEST_F(PluginCheck, ADatabaseWithoutTheSystemsObjectsNeedsNoPlugin) {
  // Only raw objects: nothing to check, even with an empty registry.
  ASSERT_TRUE(db.exec("DELETE FROM mdsys.sdo_geor_plugin_registry; DELETE FROM \"TIGER\".\"IMAGES\"; "
                      "DELETE FROM \"SCOTT\".\"IMAGES\" WHERE sdo_geor.getcompressiontype(\"RASTER\") LIKE 'CV-%'"));
  auto scott = logon("scott", &log);
  EXPECT_EQ(checkCompressionPlugins(*scott), 0u);
  EXPECT_EQ(checkPluginRegistered(*scott, "CV-JP2"), 53333u);
}

TEST_F(PluginCheck, AMissingPluginIsShownAsItsStatus) {
  removePlugins({"CV-JP2"});
  auto scott = logon("scott", &log);
  DialogScript script;
  const CV_STATUS st = checkCompressionPlugins(*scott);
  ASSERT_EQ(st, 53333u);
  showStatusError(st, nullptr, scott.get());
  EXPECT_EQ(script.transcript(), "=== Error ===\ndborvix plugin is not present [53333]\n(OK) -> OK (no scripted answer left)\n");
}
