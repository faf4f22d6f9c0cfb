// Class keys, categories and the registration helpers against a registry
// store of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/com/CVComModule.h"
#include "foundation/com/CVComRegistry.h"
#include "testkit/TempRegistry.h"

using namespace Corvane;

namespace {

// {6A4C5102-A9D0-4A13-AF3D-C95E71C89690}
constexpr GUID kMemberA = {0x6A4C5102, 0xA9D0, 0x4A13, {0xAF, 0x3D, 0xC9, 0x5E, 0x71, 0xC8, 0x96, 0x90}};
// {AA6F54DB-7F4F-4B41-83D4-1E6FAFF2ACA5}
constexpr GUID kMemberB = {0xAA6F54DB, 0x7F4F, 0x4B41, {0x83, 0xD4, 0x1E, 0x6F, 0xAF, 0xF2, 0xAC, 0xA5}};
// {0D7E0C11-5A2B-4C3D-8E9F-112233445566}
constexpr GUID kCategory = {0x0D7E0C11, 0x5A2B, 0x4C3D, {0x8E, 0x9F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

HKEY openKey(const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

// A value's bytes, or "<absent>".
std::string value(const std::string& keyName, const char* name) {
  HKEY key = openKey(keyName);
  if (key == nullptr) return "<absent>";
  DWORD size = 0, type = 0;
  std::string out = "<absent>";
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    out.assign(size, '\0');
    RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&out[0]), &size);
  }
  RegCloseKey(key);
  return out;
}
std::string text(const char* s) { return std::string(s, std::strlen(s) + 1); }  // with its NUL

std::string keyOf(const GUID& g) {
  char t[CV_GUID_TEXT_SIZE];
  comGuidToText(g, t);
  return std::string("CLSID\\") + t;
}

std::string bytesOf(const std::vector<GUID>& members) {
  return std::string(reinterpret_cast<const char*>(members.data()), members.size() * sizeof(GUID));
}

GUID numbered(uint32_t i) {
  GUID g = kMemberB;
  g.Data1 = 0x10000000u + i;
  return g;
}

const CVComClassEntry kTable[] = {
    {&kMemberA, nullptr, "Member A", 0, 0},
    {&kMemberB, nullptr, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

TEST(ComRegistry, GuidTextForm) {
  char t[CV_GUID_TEXT_SIZE];
  comGuidToText(kMemberA, t);
  EXPECT_STREQ(t, "{6A4C5102-A9D0-4A13-AF3D-C95E71C89690}");
  GUID g = {0x0000000A, 0x00B0, 0x0C00, {0, 1, 2, 3, 0xFE, 0xEF, 0xA0, 0x0A}};
  comGuidToText(g, t);
  EXPECT_STREQ(t, "{0000000A-00B0-0C00-0001-0203FEEFA00A}");
}

TEST(ComRegistry, ClassKeysAndTheirValues) {
  TempRegistry reg;
  ASSERT_EQ(comRegisterClasses(kTable, "/opt/corvane/lib/libx.so"), S_OK);
  std::string a = keyOf(kMemberA);
  EXPECT_EQ(a, "CLSID\\{6A4C5102-A9D0-4A13-AF3D-C95E71C89690}");
  EXPECT_EQ(value(a, ""), text("Member A"));
  EXPECT_EQ(value(a + "\\InprocServer32", ""), text("/opt/corvane/lib/libx.so"));
  EXPECT_EQ(value(a + "\\InprocServer32", "ThreadingModel"), text("Both"));
  EXPECT_EQ(value(keyOf(kMemberB), ""), "<absent>");  // no display name, no default value
  EXPECT_EQ(value(keyOf(kMemberB) + "\\InprocServer32", ""), text("/opt/corvane/lib/libx.so"));

  // The entry's aliases read what registration wrote.
  CVComRegEntryWin* entry = comOpenClassRegEntry(kMemberA, false);
  ASSERT_NE(entry, nullptr);
  char buf[64];
  DWORD size = sizeof(buf);
  ASSERT_EQ(entry->getValue("path", buf, &size), S_OK);
  EXPECT_EQ(std::string(buf, size), text("/opt/corvane/lib/libx.so"));
  size = 4;
  EXPECT_EQ(entry->getValue("name", buf, &size), E_FAIL);  // larger than the buffer
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(entry->setValue("ext", "x", 2, false), E_FAIL);  // opened for reading
  delete entry;

  EXPECT_EQ(comUnregisterClasses(kTable), S_OK);
  EXPECT_EQ(openKey(a), nullptr);
  EXPECT_EQ(openKey(keyOf(kMemberB)), nullptr);
  EXPECT_EQ(comUnregisterClasses(kTable), S_OK);  // already gone
  EXPECT_EQ(comOpenClassRegEntry(kMemberA, false), nullptr);
}

TEST(ComRegistry, CategoryValueIsGuidMemoryOrderNewestFirstOneCopy) {
  TempRegistry reg;
  ASSERT_EQ(comRegisterCategory(kCategory, "Test category"), S_OK);
  EXPECT_EQ(value(keyOf(kCategory), ""), text("Test category"));

  ASSERT_EQ(comRegisterClassInCategory(kMemberA, kCategory, "ovx;og3", "image/x-ovx"), S_OK);
  const unsigned char expected[16] = {0x02, 0x51, 0x4C, 0x6A, 0xD0, 0xA9, 0x13, 0x4A,
                                      0xAF, 0x3D, 0xC9, 0x5E, 0x71, 0xC8, 0x96, 0x90};
  EXPECT_EQ(value(keyOf(kCategory), "value"), std::string(reinterpret_cast<const char*>(expected), 16));
  EXPECT_EQ(value(keyOf(kMemberA), "ext"), text("ovx;og3"));
  EXPECT_EQ(value(keyOf(kMemberA), "mimetype"), text("image/x-ovx"));

  // A second registration of the same class keeps one copy; a newer member
  // goes in front of the older ones.
  ASSERT_EQ(comRegisterClassInCategory(kMemberA, kCategory, "ovx;og3", "image/x-ovx"), S_OK);
  EXPECT_EQ(value(keyOf(kCategory), "value"), bytesOf({kMemberA}));
  ASSERT_EQ(comRegisterClassInCategory(kMemberB, kCategory, nullptr, nullptr), S_OK);
  EXPECT_EQ(value(keyOf(kCategory), "value"), bytesOf({kMemberB, kMemberA}));
  EXPECT_EQ(value(keyOf(kMemberB), "ext"), "<absent>");
  ASSERT_EQ(comRegisterClassInCategory(kMemberA, kCategory, "ovx", nullptr), S_OK);
  EXPECT_EQ(value(keyOf(kCategory), "value"), bytesOf({kMemberB, kMemberA}));
  // The name of an existing category is not rewritten.
  ASSERT_EQ(comRegisterCategory(kCategory, "Another name"), S_OK);
  EXPECT_EQ(value(keyOf(kCategory), ""), text("Test category"));

  CVComCatEnumeratorXP* members = comOpenCategoryEnumerator(kCategory);
  ASSERT_NE(members, nullptr);
  ASSERT_NE(members->first(), nullptr);
  EXPECT_EQ(*members->first(), kMemberB);
  EXPECT_EQ(*members->next(), kMemberA);
  EXPECT_EQ(members->next(), nullptr);
  delete members;

  // Removal moves the last member into the gap.
  ASSERT_EQ(comUnregisterClassFromCategory(kMemberB, kCategory), S_OK);
  EXPECT_EQ(value(keyOf(kCategory), "value"), bytesOf({kMemberA}));
  EXPECT_EQ(value(keyOf(kCategory), ""), text("Test category"));
}

TEST(ComRegistry, UnregisteringANonMemberLeavesTheCategoryAlone) {
  TempRegistry reg;
  ASSERT_EQ(comRegisterClassInCategory(kMemberA, kCategory, nullptr, nullptr), S_OK);
  std::string before = reg.text();
  EXPECT_EQ(comUnregisterClassFromCategory(kMemberB, kCategory), E_FAIL);
  EXPECT_EQ(reg.text(), before);
  // A member whose class key is gone cannot be removed either.
  ASSERT_EQ(comDeleteClassKey(kMemberA), ERROR_SUCCESS);
  EXPECT_EQ(comUnregisterClassFromCategory(kMemberA, kCategory), E_FAIL);
  EXPECT_EQ(value(keyOf(kCategory), "value"), bytesOf({kMemberA}));

  // Absent categories enumerate empty.
  CVComCatEnumeratorXP* none = comOpenCategoryEnumerator(kMemberB);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->first(), nullptr);
  EXPECT_EQ(none->next(), nullptr);
  delete none;
}

TEST(ComRegistry, ExporterValuesInOrderWithoutADescription) {
  TempRegistry reg;
  ASSERT_EQ(comRegisterExporterInCategory(kMemberA, kCategory, "og3", nullptr, "image/x-og3"), S_OK);
  EXPECT_EQ(value(keyOf(kMemberA), "ext"), text("og3"));
  EXPECT_EQ(value(keyOf(kMemberA), "desc"), "<absent>");
  EXPECT_EQ(value(keyOf(kMemberA), "mime"), text("image/x-og3"));
  ASSERT_EQ(comRegisterExporterInCategory(kMemberB, kCategory, nullptr, "Orvix G3", nullptr), S_OK);
  EXPECT_EQ(value(keyOf(kMemberB), "desc"), text("Orvix G3"));
  EXPECT_EQ(value(keyOf(kCategory), "value"), bytesOf({kMemberB, kMemberA}));
}

// A category of more than 128 members (2048 bytes) is read whole, so joining
// it does not drop the others.
TEST(ComRegistry, LargeCategoryKeepsAllItsMembers) {
  TempRegistry reg;
  std::vector<GUID> members;
  for (uint32_t i = 0; i < 129; ++i) {
    GUID g = numbered(i);
    ASSERT_EQ(comRegisterClassInCategory(g, kCategory, nullptr, nullptr), S_OK) << i;
    members.insert(members.begin(), g);
  }
  EXPECT_EQ(value(keyOf(kCategory), "value").size(), 129u * 16u);
  EXPECT_EQ(value(keyOf(kCategory), "value"), bytesOf(members));

  GUID newest = numbered(1000);
  ASSERT_EQ(comRegisterClassInCategory(newest, kCategory, nullptr, nullptr), S_OK);
  members.insert(members.begin(), newest);
  EXPECT_EQ(value(keyOf(kCategory), "value"), bytesOf(members));

  CVComCatEnumeratorXP* e = comOpenCategoryEnumerator(kCategory);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->count(), 130u);
  delete e;

  // A long category name survives too.
  std::string longName(3000, 'n');
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, keyOf(kCategory).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(longName.c_str()),
                           (DWORD)longName.size() + 1),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(comRegisterClassInCategory(numbered(2000), kCategory, nullptr, nullptr), S_OK);
  EXPECT_EQ(value(keyOf(kCategory), ""), text(longName.c_str()));
  EXPECT_EQ(value(keyOf(kCategory), "value").size(), 131u * 16u);
}

// A store that cannot be written makes registration fail with the component
// layer's codes; unregistration of a store that cannot be read fails too.
TEST(ComRegistry, FailedWritesAreReportedAsFailures) {
  TempRegistry reg;
  reg.write("");  // a plain file where the store's folder should be
  std::string blocked = reg.path() + "/registry.reg";
  setenv("CV_REGISTRY", blocked.c_str(), 1);
  EXPECT_EQ(comRegisterClasses(kTable, "/x.so"), (HRESULT)0x800480EA);
  EXPECT_EQ(comRegisterClassInCategory(kMemberA, kCategory, "x", "y"), (HRESULT)0x8004814D);
  // The registry's own error number (1012, cannot read) would read as
  // success; it comes back as a failure HRESULT.
  EXPECT_EQ(comUnregisterClasses(kTable), HRESULT_FROM_WIN32(ERROR_CANTREAD));
  EXPECT_TRUE(FAILED(comUnregisterClasses(kTable)));
  setenv("CV_REGISTRY", reg.path().c_str(), 1);
}

// A data source's membership carries its protocol and dialect.
TEST(ComRegistry, DataSourceValues) {
  TempRegistry reg;
  ASSERT_EQ(comRegisterDataSourceInCategory(kMemberA, kCategory, "cvcs", "CVCS 3.0"), S_OK);
  ASSERT_EQ(comRegisterDataSourceInCategory(kMemberB, kCategory, "file", nullptr), S_OK);
  EXPECT_EQ(value(keyOf(kMemberA), "protocol"), text("cvcs"));
  EXPECT_EQ(value(keyOf(kMemberA), "dialect"), text("CVCS 3.0"));
  EXPECT_EQ(value(keyOf(kMemberB), "dialect"), text(""));
  EXPECT_EQ(value(keyOf(kCategory), "value"), bytesOf({kMemberB, kMemberA}));
  EXPECT_EQ(comRegisterDataSourceInCategory(numbered(1), kCategory, nullptr, "x"), E_INVALIDARG);
  EXPECT_EQ(value(keyOf(numbered(1)), "dialect"), "<absent>");
  std::string blocked = reg.path() + "/registry.reg";
  reg.write("");
  setenv("CV_REGISTRY", blocked.c_str(), 1);
  EXPECT_EQ(comRegisterDataSourceInCategory(kMemberA, kCategory, "file", ""), (HRESULT)0x8004814D);
  setenv("CV_REGISTRY", reg.path().c_str(), 1);
}

// A module's registration writes the class keys, then the data sources, then
// the other memberships; a row that fails is reported, and the rows after it
// are still written.
TEST(ComRegistry, ModuleRegistrationReportsFailedMemberships) {
  TempRegistry reg;
  const GUID sourceCategory = numbered(500);
  const CVComDataSourceEntry sources[] = {
      {&kMemberA, &sourceCategory, "file", ""},
      {&kMemberB, &sourceCategory, nullptr, ""},  // no protocol: refused
      {nullptr, nullptr, nullptr, nullptr},
  };
  const CVComCategoryEntry others[] = {
      {&kMemberB, &kCategory, nullptr, "x", "image/x", nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
  };
  CVComDllInfo info(kTable, others, sources);
  info.setModulePath("/opt/x.so");
  EXPECT_EQ(info.registerServer(), E_INVALIDARG);
  EXPECT_EQ(value(keyOf(kMemberA), "protocol"), text("file"));
  EXPECT_EQ(value(keyOf(sourceCategory), "value"), bytesOf({kMemberA}));
  EXPECT_EQ(value(keyOf(kMemberB), "ext"), text("x"));
  EXPECT_EQ(value(keyOf(kCategory), "value"), bytesOf({kMemberB}));
  EXPECT_EQ(info.unregisterServer(), S_OK);
  EXPECT_EQ(value(keyOf(sourceCategory), "value"), "<absent>");
  EXPECT_EQ(value(keyOf(kMemberA), ""), "<absent>");
}
