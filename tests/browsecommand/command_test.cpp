// The browse command as the map host meets it: the module's registry
// entries written and removed by DllRegisterServer and DllUnregisterServer,
// the command made by class id from the registry, its button operations at
// their slots, and clicks against the test database with the host's objects
// behind the application: the layers added in selection order, and every
// failure row of the click and of the map update with the box the user sees
// and the click's result.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>

#include "CommandTestUtil.h"
#include "browsecommand/command/CVBrowseClick.h"
#include "browsecommand/dialogs/CVBrowseState.h"
#include "georaster/db/CVOCIConnection.h"
#include "platform/win32/wingdi.h"
#include "platform/win32/winreg.h"

using namespace Corvane;
using namespace cvtest;

namespace {

// Calls slot n of an object's first vtable as the host does: by position.
template <class R, class... A>
R callSlot(void* object, int slot, A... args) {
  // An interface pointer points to the address of its function table, so the first word of the
  // object is read as that table. The pointer passes through void* without adjustment, so it must
  // already be the interface whose slots are meant.
  void** vtable = *reinterpret_cast<void***>(object);
  // The function type is built from the types of the arguments as passed, not from a declaration.
  // That is why the callers cast their null pointers to a pointer type: a bare nullptr would give
  // the wrong parameter type. Slots 0 to 2 belong to IUnknown, so an interface's own methods start
  // at 3.
  return reinterpret_cast<R (*)(void*, A...)>(vtable[slot])(object, args...);
}

// Takes over the string: both the BSTR and the UTF-8 copy are freed here, so the caller must not
// use s afterwards. A failed conversion gives "<bad>", which matches no expected text.
std::string textOf(BSTR s) {
  char* utf8 = nullptr;
  std::string out = bstrToUtf8(s, &utf8) ? utf8 : "<bad>";
  std::free(utf8);
  SysFreeString(s);
  return out;
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison of its content. Binary mode keeps the bytes as written.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of the whole registry after registration, in the form of an exported file. The word
// MODULE is exchanged for the module's path before comparing, since that depends on where the
// tests were built.
const char kRegistered[] =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_CLASSES_ROOT\\AddTesselData.BrowseCommand]\n@=\"BrowseCommand Class\"\n\n"
    "[HKEY_CLASSES_ROOT\\AddTesselData.BrowseCommand\\CLSID]\n@=\"{B38397A2-517B-40f2-A4E0-7C3C58435671}\"\n\n"
    "[HKEY_CLASSES_ROOT\\AddTesselData.BrowseCommand\\CurVer]\n@=\"AddTesselData.BrowseCommand.1\"\n\n"
    "[HKEY_CLASSES_ROOT\\AddTesselData.BrowseCommand.1]\n@=\"BrowseCommand Class\"\n\n"
    "[HKEY_CLASSES_ROOT\\AddTesselData.BrowseCommand.1\\CLSID]\n@=\"{B38397A2-517B-40f2-A4E0-7C3C58435671}\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}]\n@=\"BrowseCommand Class\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\Implemented Categories]\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\Implemented "
    "Categories\\{B56A7C42-83D4-11D2-A2E9-080009B6F22B}]\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\InprocServer32]\n@=\"MODULE\"\n"
    "\"ThreadingModel\"=\"Apartment\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\ProgID]\n"
    "@=\"AddTesselData.BrowseCommand.1\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\TypeLib]\n"
    "@=\"{42532163-FED4-4fd2-9D60-C0D17325C981}\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{B38397A2-517B-40f2-A4E0-7C3C58435671}\\VersionIndependentProgID]\n"
    "@=\"AddTesselData.BrowseCommand\"\n\n";

// Exchanges the first occurrence alone, which is enough for the one MODULE in the text above; a
// text without it comes back unchanged.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// The module's handle, for its resources.
HINSTANCE commandModule() {
  // RTLD_NOLOAD gives a handle only if the module is loaded already, so the caller has to create a
  // command first, otherwise the result is null. The call also adds a reference to the module,
  // which dlclose gives back.
  void* handle = dlopen(CV_MODULE_AddTesselData, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void* entry = handle ? dlsym(handle, "DllGetClassObject") : nullptr;
  if (handle) dlclose(handle);
  // The address stays valid after dlclose because the module was loaded before this function and
  // remains so; the handle is found from an address inside it.
  return entry ? moduleHandleOf(entry) : nullptr;
}

}  // namespace

TEST(BrowseCommandRegistration, WritesExactlyTheScriptsKeysAndRemovesThemButTheClassRoot) {
  TempRegistry reg;
  ASSERT_EQ(reg.regsvr({CV_MODULE_AddTesselData}), 0);
  // The dump of the whole registry is compared, so an extra key fails the test as well as a
  // missing one.
  EXPECT_EQ(reg.text(), replaced(kRegistered, "MODULE", CV_MODULE_AddTesselData));
  // Registering again changes nothing.
  ASSERT_EQ(reg.regsvr({CV_MODULE_AddTesselData}), 0);
  EXPECT_EQ(reg.text(), replaced(kRegistered, "MODULE", CV_MODULE_AddTesselData));
  ASSERT_EQ(reg.regsvr({CV_MODULE_AddTesselData}, true), 0);
  // The CLSID key stays because it is the common parent of the classes, not the command's own; the
  // class's key below it is gone.
  EXPECT_EQ(reg.text(), "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n");
  // Removing what is gone is no failure.
  EXPECT_EQ(reg.regsvr({CV_MODULE_AddTesselData}, true), 0);
}

class BrowseCommandObject : public CommandTest {};

TEST_F(BrowseCommandObject, ButtonOperationsAtTheirSlots) {
  makeHost();
  struct TextSlot {
    int slot;
    const char* text;
  };
  // The text operations by position. Slots 6 and 7 give the same text, and slots 10 and 11 are
  // missing here because they return a number and a bitmap.
  const TextSlot texts[] = {{5, "File_AddTesselData"},
                            {6, "Add Spatial Tessel Data..."},
                            {7, "Add Spatial Tessel Data..."},
                            {8, "Add images from Spatial Tessel"},
                            {9, "AddTesselData.hlp"},
                            {12, "File"}};
  for (const TextSlot& t : texts) {
    BSTR s = nullptr;
    EXPECT_EQ(callSlot<HRESULT>(command, t.slot, &s), S_OK) << t.slot;
    EXPECT_EQ(textOf(s), t.text) << t.slot;
    // The null is cast to BSTR* so that callSlot builds the same function type as for the real
    // call above.
    EXPECT_EQ(callSlot<HRESULT>(command, t.slot, static_cast<BSTR*>(nullptr)), E_POINTER) << t.slot;
  }
  VARIANT_BOOL flag = 0;
  EXPECT_EQ(callSlot<HRESULT>(command, 3, &flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  // flag still holds VARIANT_TRUE from slot 3, so VARIANT_FALSE shows that slot 4 wrote it.
  EXPECT_EQ(callSlot<HRESULT>(command, 4, &flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  // Starts at 7 so that the 0 checked below must have come from the call.
  LONG help = 7;
  EXPECT_EQ(callSlot<HRESULT>(command, 10, &help), S_OK);
  EXPECT_EQ(help, 0);
  for (int slot : {3, 4, 10, 11}) EXPECT_EQ(callSlot<HRESULT>(command, slot, static_cast<void*>(nullptr)), E_POINTER);
  OLE_HANDLE bitmap = 0;
  EXPECT_EQ(callSlot<HRESULT>(command, 11, &bitmap), S_OK);
  BITMAP info = {};
  // GetObjectA returns the number of bytes it filled in, which for a live bitmap handle is the
  // size of BITMAP; the fields are read only after that has been checked.
  ASSERT_EQ(GetObjectA(reinterpret_cast<HGDIOBJ>(bitmap), sizeof info, &info), int(sizeof info));
  EXPECT_EQ(info.bmWidth, 16);
  EXPECT_EQ(info.bmHeight, 16);
  EXPECT_EQ(info.bmBitsPixel, 24);
  // The hook: without an application the click has none.
  EXPECT_EQ(callSlot<HRESULT>(command, 13, static_cast<IUnknown*>(nullptr)), S_OK);
  // The click needs the application that slot 13 is given. After a null one it answers E_POINTER,
  // and the cursor must be the arrow again even on this early way out.
  EXPECT_EQ(callSlot<HRESULT>(command, 14), E_POINTER);
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
  // The host's own slots, called by position as the command calls them.
  OLE_HANDLE window = 0;
  EXPECT_EQ(callSlot<HRESULT>(host->application(), 25, &window), S_OK);
  EXPECT_EQ(window, ArcHostSwitches().window);
  // The neighbouring slots 24 here and 26 of the map answer E_NOTIMPL, so a call that is off by
  // one position is noticed.
  EXPECT_EQ(callSlot<HRESULT>(host->application(), 24, &window), E_NOTIMPL);
  // The same path as a click takes through the host: application, document, map document, map. The
  // calls and the QueryInterface hand over references, which are released at the end in reverse
  // order.
  IDocument* document = nullptr;
  ASSERT_EQ(callSlot<HRESULT>(host->application(), 8, &document), S_OK);
  IMxDocument* mx = nullptr;
  ASSERT_EQ(document->QueryInterface(IID_IMxDocument, reinterpret_cast<void**>(&mx)), S_OK);
  IMap* map = nullptr;
  ASSERT_EQ(callSlot<HRESULT>(mx, 9, &map), S_OK);
  // E_POINTER for a null layer shows that slot 27 is the one that takes a layer, without changing
  // the map.
  EXPECT_EQ(callSlot<HRESULT>(map, 27, static_cast<ILayer*>(nullptr)), E_POINTER);
  EXPECT_EQ(callSlot<HRESULT>(map, 26), E_NOTIMPL);
  map->Release();
  mx->Release();
  document->Release();
}

TEST_F(BrowseCommandObject, AnswersIUnknownAndICommandOnlyAlsoAggregated) {
  makeHost();
  const IID others[] = {IID_IApplication, IID_IClassFactory, IID_IRasterLayer, IID_IMxDocument};
  for (const IID& iid : others) {
    // A non-null start value shows that a refused QueryInterface clears the pointer, as COM
    // requires, and does not just leave it alone.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(command->QueryInterface(iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  IUnknown* unknown = nullptr;
  ASSERT_EQ(command->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();

  // An outer object holding the command's inner unknown: ICommand comes
  // from the inner object, IUnknown from the outer.
  struct Outer : IUnknown {
    // The outer object answers IUnknown itself, because that pointer is the identity of the whole;
    // other interfaces are passed to the inner object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
      if (iid == IID_IUnknown) {
        *out = this;
        ++refs;
        return S_OK;
      }
      return inner->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Counts without deleting, since the outer object lives on the stack.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    IUnknown* inner = nullptr;
    // The first reference is the test's own, so the count must be back at 1 at the end.
    ULONG refs = 1;
  } outer;
  // COM allows an aggregated object to be created only with IID_IUnknown. What comes back is the
  // inner object's own unknown, which counts separately from the outer object.
  ASSERT_EQ(CoCreateInstance(CLSID_BrowseCommand, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  ICommand* aggregated = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_ICommand, reinterpret_cast<void**>(&aggregated)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the command's references are the outer object's
  IUnknown* viaCommand = nullptr;
  // The command must pass this on to the outer object. The count goes from 2 to 3, and back to 2
  // with the Release below.
  ASSERT_EQ(aggregated->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaCommand)), S_OK);
  EXPECT_EQ(viaCommand, &outer);
  viaCommand->Release();
  BSTR name = nullptr;
  EXPECT_EQ(aggregated->get_Name(&name), S_OK);
  EXPECT_EQ(textOf(name), "File_AddTesselData");
  aggregated->Release();
  // The ICommand pointer has to be released before this. Its reference is counted by the outer
  // object and does not keep the inner one alive, so the inner count reaches 0 here and the
  // command is destroyed.
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(outer.refs, 1u);
}

TEST_F(BrowseCommandObject, CaptionFromTheStringTableElseTheLiteral) {
  makeHost();  // the module is loaded
  // Works only after makeHost, because commandModule finds the module but does not load it.
  const HINSTANCE module = commandModule();
  ASSERT_NE(module, nullptr);
  struct Case {
    const char* caption;  // string 113, or none
    const char* expected;
  };
  // In the second case no string is registered, as its count of 0 says, so caption and tooltip
  // must fall back to the literal.
  const Case cases[] = {{"Open Tessel Images", "Open Tessel Images"}, {nullptr, "Add Spatial Tessel Data..."}};
  for (const Case& c : cases) {
    const CVStringResource strings[] = {{IDS_BROWSE_COMMAND_CAPTION, c.caption}};
    ASSERT_TRUE(registerModuleResources(module, nullptr, 0, strings, c.caption ? 1 : 0));
    makeHost();  // a new object: the caption is cached per object
    BSTR s = nullptr;
    ASSERT_EQ(command->get_Caption(&s), S_OK);
    EXPECT_EQ(textOf(s), c.expected);
    // The tooltip uses the caption's text. s can be used again because textOf has freed the string
    // it held.
    ASSERT_EQ(command->get_Tooltip(&s), S_OK);
    EXPECT_EQ(textOf(s), c.expected);
  }
  // The module's resources outlast this test, so its real ones are put back for tests that run
  // later in the same process.
  ASSERT_TRUE(registerBrowseCommandResources(module));
}

class BrowseCommandClick : public CommandTest {};

TEST_F(BrowseCommandClick, AddsALayerForEachPickedObjectInSelectionOrder) {
  makeHost();
  // Counted after makeHost, so the bitmap that the command itself holds is included; releasing the
  // command at the end brings the count down by one.
  const DWORD bitmaps = gdiLiveBitmapCount();
  // The script answers the login and then the browse dialog. The rows are typed as 4,2, but the
  // layers follow the order of the list, so row 2 is added before row 4.
  EXPECT_EQ(click({loginLine(), "OK\tSCOTT.IMAGES\tRASTER\t4,2"}), S_OK) << transcript;
  // The text after the check is evaluated on failure alone, so front is not called on an empty
  // list.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  EXPECT_EQ(layerPaths(), (std::vector<std::string>{zelPath("IMAGES_RDT", 2), zelPath("IMAGES_RDT", 2147483647)}));
  // The prompt for a password is ticked at first: no password in the files.
  EXPECT_EQ(readFile(zelPath("IMAGES_RDT", 2)), "oracle://scott@no.host/IMAGES_RDT/2.georaster?v=1&i=" + db.instance() + "\n");
  // Starts as true, so that the false below must come from the command.
  VARIANT_BOOL checked = VARIANT_TRUE;
  EXPECT_EQ(command->get_Checked(&checked), S_OK);
  EXPECT_EQ(checked, VARIANT_FALSE);
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
  // Everything the click obtained is released; the map keeps its layers.
  for (const char* object : {"document", "map", "factory"}) EXPECT_EQ(host->extraReferences(object), 0) << object;
  EXPECT_EQ(host->extraReferences("application"), 1);  // the command's hook
  EXPECT_EQ(host->strayLayers(), 0);
  EXPECT_EQ(gdiLiveBitmapCount(), bitmaps);
  command->Release();
  // The reference has been given back, so the fixture must not keep the pointer.
  command = nullptr;
  EXPECT_EQ(host->extraReferences("application"), 0);
  EXPECT_EQ(gdiLiveBitmapCount(), bitmaps - 1);
}

TEST_F(BrowseCommandClick, FailureRowsShowTheirBoxAndAnswerTheirResult) {
  // The usual answers pick rows 2 and 4, so a click tries to add two layers, and a switch such as
  // refuse=2 hits the second.
  const std::string login = loginLine(), browse = "OK\tSCOTT.IMAGES\tRASTER\t2,4";
  const std::string noWindow = "Error: Could not find the application window. [55005]";
  const std::string arcObject = "Error: An ArcObject failed or could not be found. [55002] (checked)";
  // A row gives the host's switches, the dialog answers, and what must follow: the click's result,
  // the exact boxes and the number of layers left in the map.
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::vector<std::string> answers;
    HRESULT result;
    std::vector<std::string> boxes;
    size_t layers;
  };
  // The result tells how a step failed. A call that fails gives its own E_FAIL, an object that
  // comes back null gives E_POINTER, and a window of 0 or -1 gives E_HANDLE, though the box is the
  // same within a group. Cancelled dialogs give E_ABORT and no box. When the second layer fails,
  // the first stays in the map, hence the count of 1.
  const Case cases[] = {
      {"login cancelled", {}, {"Cancel"}, E_ABORT, {}, 0},
      {"browse cancelled", {}, {login, "Cancel"}, E_ABORT, {}, 0},
      {"login closed", {}, {}, E_ABORT, {}, 0},
      {"window 0", {"window=0"}, {login, browse}, E_HANDLE, {noWindow + " (checked)"}, 0},
      {"window -1", {"window=-1"}, {login, browse}, E_HANDLE, {noWindow + " (checked)"}, 0},
      {"window call fails", {"window-call"}, {login, browse}, E_FAIL, {noWindow + " (checked)"}, 0},
      {"no document", {"no-document"}, {login, browse}, E_POINTER, {arcObject}, 0},
      {"document call fails", {"document-call"}, {login, browse}, E_FAIL, {arcObject}, 0},
      {"no map document", {"no-mxdocument"}, {login, browse}, E_NOINTERFACE, {arcObject}, 0},
      {"no focus map", {"no-map"}, {login, browse}, E_POINTER, {arcObject}, 0},
      {"focus map call fails", {"map-call"}, {login, browse}, E_FAIL, {arcObject}, 0},
      {"no raster-layer class", {"no-layer-class"}, {login, browse}, E_FAIL, {arcObject}, 0},
      {"no layer object", {"layer-create"}, {login, browse}, E_FAIL, {arcObject}, 0},
      {"file not taken", {"path=1"}, {login, browse}, E_FAIL,
       {"Error: Layer could not be created. [55003] (checked)"}, 0},
      {"second layer not valid", {"invalid=2"}, {login, browse}, E_FAIL,
       {"Error: Layer could not be created. [55003] (checked)"}, 1},
      {"layer refused", {"refuse=1"}, {login, browse}, E_FAIL,
       {"Error: Layer could not be added to the map. [55004] (checked)"}, 0},
      {"second layer refused", {"refuse=2"}, {login, browse}, E_FAIL,
       {"Error: Layer could not be added to the map. [55004] (checked)"}, 1},
  };
  for (const Case& c : cases) {
    ArcHostSwitches switches;
    // A switch that cannot be parsed stops the test; otherwise the case would run against a host
    // without the fault.
    for (const std::string& s : c.switches) ASSERT_TRUE(arcParseSwitch(s, switches)) << s;
    // A new host for the case, so layers and references left by an earlier one cannot count here.
    makeHost(switches);
    EXPECT_EQ(click(c.answers), c.result) << c.name << "\n" << transcript;
    EXPECT_EQ(boxes, c.boxes) << c.name;
    EXPECT_EQ(host->mapLayers().size(), c.layers) << c.name;
    VARIANT_BOOL checked = VARIANT_TRUE;
    command->get_Checked(&checked);
    // The command must not stay checked after a failure either, whichever step failed.
    EXPECT_EQ(checked, VARIANT_FALSE) << c.name;
    EXPECT_EQ(host->strayLayers(), 0) << c.name;
    for (const char* object : {"document", "map", "factory"})
      EXPECT_EQ(host->extraReferences(object), 0) << c.name << " " << object;
  }
}

TEST_F(BrowseCommandClick, ADialogThatCannotBeShownShowsTheWin32Error) {
  makeHost();
  // No script and no terminal (the tests' standard input is none): the
  // login dialog cannot be shown.
  EnvScope noScript("CV_DIALOG_SCRIPT", nullptr);
  // With a terminal the dialog could be shown and would wait for input, so the test is skipped.
  if (dialogHasTerminal()) GTEST_SKIP() << "runs without a terminal";
  BoxCapture capture(command);
  // OnClick is called directly, since click takes the dialog answers that must be absent here. The
  // result is the same E_ABORT as for a cancelled dialog; the box makes the difference.
  EXPECT_EQ(command->OnClick(), E_ABORT);
  ASSERT_EQ(capture.boxes.size(), 1u);
  // rfind with position 0 asks whether the text starts with this; the system's message after it is
  // not compared.
  EXPECT_EQ(capture.boxes[0].rfind("GetLastError Result: error: ", 0), 0u) << capture.boxes[0];
  EXPECT_EQ(host->mapLayers().size(), 0u);
}

TEST_F(BrowseCommandClick, AWrongPasswordShowsOraclesMessageAndTheLoginComesBackFilledIn) {
  makeHost();
  // Three answers for three dialogs: the login with the wrong password, the login again with the
  // right one, and a Cancel for the browse dialog, which gives the E_ABORT.
  EXPECT_EQ(click({loginLine("not-the-password"), "OK\tscott\t" + pgPassword("scott"), "Cancel"}), E_ABORT);
  ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
  EXPECT_EQ(boxes[0].rfind("Oracle Error: ORA-01017: invalid username/password; logon denied", 0), 0u) << boxes[0];
  EXPECT_NE(boxes[0].find("(checked)"), std::string::npos);
  // The password that was typed must not appear in the message shown.
  EXPECT_EQ(boxes[0].find("not-the-password"), std::string::npos);
  // The second login keeps the database typed (its answer does not give
  // it); with the right password the browse dialog follows.
  const std::string again = "User Name: scott\nPassword: ********\nDatabase: " + db.instance() + "\n";
  // Searching from position 1 passes over a heading at the very start, so this finds the second
  // login.
  const size_t second = transcript.find("=== Login ===", 1);
  ASSERT_NE(second, std::string::npos) << transcript;
  // 14 is the length of the heading with its line break. The password is shown as eight asterisks
  // although the one typed had sixteen characters, so its length is not given away.
  EXPECT_EQ(transcript.compare(second, 14 + again.size(), "=== Login ===\n" + again), 0) << transcript;
  EXPECT_NE(transcript.find("=== Browse GeoRasters ==="), std::string::npos) << transcript;
}

TEST_F(BrowseCommandClick, AMissingPluginShowsItsStatusAndTheLoginComesBack) {
  // The row goes before the click, so the plugin check after the logon finds no CV-OG3.
  ASSERT_TRUE(db.exec("DELETE FROM mdsys.sdo_geor_plugin_registry WHERE plugin_name = 'CV-OG3'"));
  makeHost();
  EXPECT_EQ(click({loginLine(), "Cancel"}), E_ABORT);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Error: ", 0), 0u) << boxes[0];
  EXPECT_NE(boxes[0].find("[53333] (checked)"), std::string::npos) << boxes[0];
  // The second answer, Cancel, was taken by the login that came back; the browse dialog was not
  // reached.
  EXPECT_EQ(transcript.find("=== Browse GeoRasters ==="), std::string::npos);
}

TEST_F(BrowseCommandClick, AFileThatCannotBeWrittenLeavesTheOthersAdded) {
  // A raster data table whose name an oracle URL cannot carry unchanged.
  ASSERT_TRUE(db.exec(
      "INSERT INTO \"SCOTT\".\"IMAGES\" (\"ID\", \"NAME\", \"RASTER\") VALUES (20, 'bad', "
      "mdsys.sdo_georaster(20001, NULL, 'BAD=RDT', 3, XMLPARSE(DOCUMENT '<georasterMetadata "
      "xmlns=\"http://xmlns.oracle.com/spatial/georaster\"><objectInfo><ID>bad</ID></objectInfo><rasterInfo>"
      "<compression><type>CV-OG3</type></compression></rasterInfo></georasterMetadata>')))"));
  makeHost();
  // Rows 1 to 3: ARCHIVE_RDT 7, BAD=RDT 3, IMAGES_RDT 2.
  EXPECT_EQ(click({loginLine(), "OK\tSCOTT.IMAGES\tRASTER\t1-3"}), E_FAIL) << transcript;
  EXPECT_EQ(boxes, (std::vector<std::string>{"Error: Layer could not be created. [55003] (checked)"}));
  EXPECT_EQ(layerPaths(), (std::vector<std::string>{zelPath("ARCHIVE_RDT", 7), zelPath("IMAGES_RDT", 2)}));
  // The folder holds the files of the two good rows and nothing for BAD=RDT.
  EXPECT_EQ(treeOf(appData.folder()),
            (std::vector<std::string>{"db-no.host,1521," + db.instance() + ",ARCHIVE_RDT,7.zel",
                                      "db-no.host,1521," + db.instance() + ",IMAGES_RDT,2.zel"}));
}

TEST_F(BrowseCommandClick, ASecondClickLogsOffTheFirstClicksLogon) {
  makeHost();
  EXPECT_EQ(click({loginLine(), "OK\tSCOTT.IMAGES\tRASTER\t2"}), S_OK) << transcript;
  // The logon belongs to the command and is kept between clicks, so the second click has an old
  // one to replace.
  EXPECT_EQ(db.sessionsOf("scott", 1), 1);  // the logon stays after the click
  // The second login keeps the first one's database: it is not typed again.
  EXPECT_EQ(click({"OK\tscott\t" + pgPassword("scott"), "OK\tSCOTT.IMAGES\tRASTER\t4"}), S_OK) << transcript;
  // Still one session: without the log-off there would be two.
  EXPECT_EQ(db.sessionsOf("scott", 1), 1);
  // The host is the same for both clicks, so the second layer joins the first.
  EXPECT_EQ(layerPaths(), (std::vector<std::string>{zelPath("IMAGES_RDT", 2), zelPath("IMAGES_RDT", 2147483647)}));
}

// The click flow on a state and connection of the test's own.
class BrowseClickFlow : public CommandTest {
 protected:
  // Calls the click function directly instead of the command's OnClick, so that the state and the
  // connection can be looked at afterwards. The script and the box capture end with this call, so
  // their results are copied to the fixture first.
  HRESULT clickFlow(const std::vector<std::string>& answers) {
    DialogScript script(answers);
    BoxCapture capture;
    const HRESULT hr = runBrowseClick(host->application(), testModule(), state, cnx);
    boxes = capture.boxes;
    transcript = script.transcript();
    return hr;
  }
  // State and connection stay the same from one clickFlow to the next, as they would between
  // clicks on one command.
  BrowseState state;
  CVOCIConnection cnx;
};

TEST_F(BrowseClickFlow, NoPasswordStaysAfterTheClickAndOnlyAnUntickedPromptWritesIt) {
  makeHost();
  const std::string password = pgPassword("scott");
  struct Case {
    const char* browse;
    bool pInFile;
  };
  // The fourth field of the second answer, "no", unticks the prompt for a password; without that
  // field the prompt stays ticked.
  const Case cases[] = {{"OK\tSCOTT.IMAGES\tRASTER\t2", false}, {"OK\tSCOTT.IMAGES\tRASTER\t2\tno", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(clickFlow({loginLine(), c.browse}), S_OK) << transcript;
    // The password is cleared once the click is over, while the user name stays for the next
    // login.
    EXPECT_FALSE(state.password.isSet());
    EXPECT_EQ(state.user.str(), "scott");
    // The connection is still logged on, but cannot log on again by itself.
    ASSERT_NE(cnx.getSvcCtxH(), nullptr);
    EXPECT_EQ(cnx.disconnect(), 0u);
    // After the disconnect a new connect has no password to use and answers 4, which shows that
    // the connection kept no copy. The next case therefore starts with a full login.
    EXPECT_EQ(cnx.connect(), 4u);
    // Both cases pick row 2 and so use the same file; the second click has to write it anew for
    // the password entry to appear.
    const std::string line = readFile(zelPath("IMAGES_RDT", 2));
    EXPECT_EQ(line.find("&p="), c.pInFile ? line.find("&p=") : std::string::npos) << line;
    EXPECT_EQ(line.find("&p=") != std::string::npos, c.pInFile) << line;
    // Even where the entry is written, the password must not stand there in clear text.
    EXPECT_EQ(line.find(password), std::string::npos);
  }
}
