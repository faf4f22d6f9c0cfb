// The module AddTesselData: the browse command's class, its registry
// entries, and its resources (string table and button bitmap), registered
// under the module's handle while it is attached. The browse state and the
// process's database login live as long as the module.
#include "browsecommand/command/CVBrowseCommand.h"
#include "browsecommand/command/CVBrowseRegistration.h"
#include "browsecommand/dialogs/CVBrowseResources.h"
#include "foundation/com/CVComModule.h"
#include "platform/win32/wingdi.h"

namespace Corvane {
namespace {

// The button image: 16 by 16 pixels of 24 bits (blue, green, red), top row
// first: a globe-blue tile with a light frame and a tessellation of darker
// cells.
constexpr int kSide = 16;
BYTE gBitmap[kSide * kSide * 3];

void drawButton() {
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      BYTE* p = gBitmap + (y * kSide + x) * 3;
      const bool frame = x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1;
      const bool cell = ((x / 4) + (y / 4)) % 2 == 0;
      p[0] = frame ? 0xF0 : cell ? 0xC0 : 0x90;
      p[1] = frame ? 0xF0 : cell ? 0x70 : 0x50;
      p[2] = frame ? 0xF0 : cell ? 0x20 : 0x10;
    }
}

const CVComClassEntry kClasses[] = {
    {&CLSID_BrowseCommand, &comCreateInstance<CVBrowseCommand>, "BrowseCommand Class", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

class AddTesselDataInfo : public CVComDllInfo {
 public:
  AddTesselDataInfo() : CVComDllInfo(kClasses) {}
  HRESULT registerServer() override { return registerBrowseCommand(modulePath()); }
  HRESULT unregisterServer() override { return unregisterBrowseCommand(); }
  HRESULT onProcessAttach() override {
    HINSTANCE self = moduleHandleOf(static_cast<const void*>(&kClasses));
    drawButton();
    setBrowseCommandModule(self);
    if (!registerBrowseCommandResources(self) ||
        !registerModuleBitmap(self, IDB_BROWSE_COMMAND, kSide, kSide, 24, gBitmap))
      return E_FAIL;
    return S_OK;
  }
  HRESULT onProcessDetach() override {
    HINSTANCE self = browseCommandModule();
    unregisterModuleBitmaps(self);
    unregisterBrowseCommandResources(self);
    return S_OK;
  }
};

AddTesselDataInfo gInfo;

}  // namespace
}  // namespace Corvane

CV_COM_MODULE(Corvane::gInfo)
