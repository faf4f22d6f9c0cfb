// What the browse command's object tests share: the module AddTesselData
// registered into a registry of the test's own, the host's objects
// (platform/arcobjects) serving the raster-layer class, the command made by
// class id and hooked to the host's application, the message boxes it shows
// (with whether the command reported itself checked at that moment), and
// the answers of its two dialogs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BrowseTestUtil.h"
#include "CatalogueTestUtil.h"
#include "browsecommand/command/CVBrowseCommand.h"
#include "browsecommand/files/CVZelFile.h"
#include "platform/arcobjects/ArcHost.h"
#include "platform/win32/combase.h"
#include "platform/win32/windialog.h"
#include "testkit/TempRegistry.h"

namespace cvtest {

// Boxes shown while a capture is active: "caption: text", with " (checked)"
// when the command answered checked then.
class BoxCapture {
 public:
  explicit BoxCapture(ICommand* command = nullptr) {
    s_current = this;
    m_command = command;
    dialogSetMessageBoxHandler(&BoxCapture::show);
  }
  ~BoxCapture() {
    dialogSetMessageBoxHandler(nullptr);
    s_current = nullptr;
  }
  std::vector<std::string> boxes;

 private:
  static int show(HWND, LPCSTR text, LPCSTR caption, UINT) {
    std::string line = std::string(caption ? caption : "") + ": " + (text ? text : "");
    VARIANT_BOOL checked = VARIANT_FALSE;
    if (s_current->m_command && SUCCEEDED(s_current->m_command->get_Checked(&checked)) && checked)
      line += " (checked)";
    s_current->boxes.push_back(line);
    return IDOK;
  }
  static inline BoxCapture* s_current = nullptr;
  ICommand* m_command = nullptr;
};

class CommandTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(reg.regsvr({CV_MODULE_AddTesselData}), 0);
  }
  void TearDown() override {
    if (command) command->Release();
    command = nullptr;
    host.reset();
    CatalogueTest::TearDown();
    CoUninitialize();
  }
  // The host with the switches, and the command hooked to its application.
  void makeHost(const Corvane::ArcHostSwitches& switches = Corvane::ArcHostSwitches()) {
    if (command) command->Release();
    command = nullptr;
    host = std::make_unique<Corvane::ArcHost>(switches);
    ASSERT_EQ(host->serveLayerClass(), S_OK);
    ASSERT_EQ(CoCreateInstance(Corvane::CLSID_BrowseCommand, nullptr, CLSCTX_INPROC_SERVER, IID_ICommand,
                               reinterpret_cast<void**>(&command)),
              S_OK);
    ASSERT_EQ(command->OnCreate(host->application()), S_OK);
  }
  std::string loginLine(const std::string& password = "") const {
    return "OK\tscott\t" + (password.empty() ? pgPassword("scott") : password) + "\t" + db.instance();
  }
  // The click with these dialog answers; the boxes it showed go to boxes.
  HRESULT click(const std::vector<std::string>& answers) {
    DialogScript script(answers);
    BoxCapture capture(command);
    const HRESULT hr = command->OnClick();
    boxes = capture.boxes;
    transcript = script.transcript();
    return hr;
  }
  std::vector<std::string> layerPaths() const {
    std::vector<std::string> out;
    for (const auto& l : host->mapLayers()) out.push_back(l.path);
    return out;
  }
  // Where the click writes the file of an object of the test database.
  std::string zelPath(const std::string& rdt, int64_t id) const {
    return appData.file(Corvane::zelFileName(Corvane::splitDatabaseText(db.instance().c_str()), rdt.c_str(), id));
  }

  TempRegistry reg;
  AppDataScope appData;
  std::unique_ptr<Corvane::ArcHost> host;
  ICommand* command = nullptr;
  std::vector<std::string> boxes;
  std::string transcript;
};

}  // namespace cvtest
