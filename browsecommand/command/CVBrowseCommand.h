// The browse command as the map host sees it: a command button in the
// host's "File" category, captioned "Add Spatial Tessel Data...", whose
// click runs the browse flow (CVBrowseClick.h). The host creates it through
// the module's class factory (plainly or aggregated), hands it its hook
// (the application) through OnCreate and clicks it; the command reports
// itself as checked while a click is being handled.
//
// The object answers IUnknown and ICommand only. Results that come back
// through a pointer answer E_POINTER for a null pointer; strings are new
// BSTRs that the host frees.
#pragma once

#include <string>

#include "foundation/com/CVComUnknown.h"
#include "platform/arcobjects/ArcObjects.h"
#include "platform/win32/wingdi.h"

namespace Corvane {

// {B38397A2-517B-40F2-A4E0-7C3C58435671}
constexpr CLSID CLSID_BrowseCommand = {0xB38397A2, 0x517B, 0x40F2, {0xA4, 0xE0, 0x7C, 0x3C, 0x58, 0x43, 0x56, 0x71}};

enum : UINT { IDB_BROWSE_COMMAND = 101 };

class CVBrowseCommand : public CVComUnknown, public ICommand {
 public:
  CVBrowseCommand();
  ~CVBrowseCommand() override;
  CV_COM_DELEGATING_UNKNOWN
  HRESULT queryOwnInterface(REFIID iid, void** out) override;

  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override;
  HRESULT STDMETHODCALLTYPE get_Checked(VARIANT_BOOL* checked) override;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_Caption(BSTR* caption) override;
  HRESULT STDMETHODCALLTYPE get_Tooltip(BSTR* tooltip) override;
  HRESULT STDMETHODCALLTYPE get_Message(BSTR* message) override;
  HRESULT STDMETHODCALLTYPE get_HelpFile(BSTR* helpFile) override;
  HRESULT STDMETHODCALLTYPE get_HelpContextID(LONG* helpId) override;
  HRESULT STDMETHODCALLTYPE get_Bitmap(OLE_HANDLE* bitmap) override;
  HRESULT STDMETHODCALLTYPE get_Category(BSTR* category) override;
  HRESULT STDMETHODCALLTYPE OnCreate(IUnknown* hook) override;
  HRESULT STDMETHODCALLTYPE OnClick() override;

 private:
  const std::u16string& caption();

  HBITMAP m_bitmap = nullptr;
  IApplication* m_application = nullptr;
  bool m_busy = false;
  std::u16string m_caption;  // loaded once
};

// The module whose resources the command loads (its own, set when the
// module is attached).
void setBrowseCommandModule(HINSTANCE module);
HINSTANCE browseCommandModule();

}  // namespace Corvane
