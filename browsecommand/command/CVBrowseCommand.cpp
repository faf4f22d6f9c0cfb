/*
 * Presents the browse flow to the map host as a COM command button. The module handle has to be
 * set before a command is created, since the constructor loads the bitmap from it. OnCreate stores
 * the host's application, and OnClick passes it on with the session's state and connection. Texts
 * are answered as fresh BSTRs, while the bitmap and the application reference are held until the
 * destructor.
 */
#include "browsecommand/command/CVBrowseCommand.h"

#include <exception>
#include <string>

#include "browsecommand/command/CVBrowseClick.h"
#include "browsecommand/dialogs/CVBrowseResources.h"
#include "browsecommand/dialogs/CVBrowseState.h"
#include "browsecommand/session/CVBrowseSession.h"
#include "platform/win32/windlg.h"
#include "platform/win32/winnls.h"

namespace Corvane {

namespace {

HINSTANCE gModule = nullptr;

const char kCaptionFallback[] = "Add Spatial Tessel Data...";

// When allocation fails the caller's pointer is left null, together with E_OUTOFMEMORY.
HRESULT answerText(const char16_t* text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::u16string widen(const std::string& text) {
  // With length -1 the count includes the terminating zero: "abc" gives 4, and the resize below
  // drops it to 3. A count of 1 is an empty text and 0 a failed conversion; both answer an empty
  // string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 1) return std::u16string();
  std::u16string out(size_t(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
  out.resize(size_t(n - 1));
  return out;
}

}  // namespace

void setBrowseCommandModule(HINSTANCE module) { gModule = module; }
HINSTANCE browseCommandModule() { return gModule; }

CVBrowseCommand::CVBrowseCommand() { m_bitmap = LoadBitmapA(gModule, MAKEINTRESOURCEA(IDB_BROWSE_COMMAND)); }

CVBrowseCommand::~CVBrowseCommand() {
  if (m_bitmap) DeleteObject(m_bitmap);
  if (m_application) m_application->Release();
}

// The cast selects the ICommand part of the object, whose address differs from that of its other
// base; other interfaces are left to the base class.
HRESULT CVBrowseCommand::queryOwnInterface(REFIID iid, void** out) {
  if (iid == IID_ICommand) return answer(static_cast<ICommand*>(this), out);
  return CVComUnknown::queryOwnInterface(iid, out);
}

HRESULT CVBrowseCommand::get_Enabled(VARIANT_BOOL* enabled) {
  if (!enabled) return E_POINTER;
  *enabled = VARIANT_TRUE;
  return S_OK;
}

HRESULT CVBrowseCommand::get_Checked(VARIANT_BOOL* checked) {
  if (!checked) return E_POINTER;
  *checked = m_busy ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CVBrowseCommand::get_Name(BSTR* name) { return answerText(u"File_AddTesselData", name); }

// An empty m_caption means not loaded yet. The fallback is not empty, so a resource text that is
// missing or cannot be converted still yields a caption, and later calls skip the loading.
const std::u16string& CVBrowseCommand::caption() {
  if (m_caption.empty()) {
    m_caption = widen(loadBrowseString(gModule, IDS_BROWSE_COMMAND_CAPTION, kCaptionFallback));
    if (m_caption.empty()) m_caption = widen(kCaptionFallback);
  }
  return m_caption;
}

HRESULT CVBrowseCommand::get_Caption(BSTR* text) {
  if (!text) return E_POINTER;
  return answerText(caption().c_str(), text);
}

HRESULT CVBrowseCommand::get_Tooltip(BSTR* text) { return get_Caption(text); }

HRESULT CVBrowseCommand::get_Message(BSTR* message) { return answerText(u"Add images from Spatial Tessel", message); }

HRESULT CVBrowseCommand::get_HelpFile(BSTR* helpFile) { return answerText(u"AddTesselData.hlp", helpFile); }

HRESULT CVBrowseCommand::get_HelpContextID(LONG* helpId) {
  if (!helpId) return E_POINTER;
  *helpId = 0;
  return S_OK;
}

HRESULT CVBrowseCommand::get_Bitmap(OLE_HANDLE* bitmap) {
  if (!bitmap) return E_POINTER;
  *bitmap = reinterpret_cast<OLE_HANDLE>(m_bitmap);
  return S_OK;
}

HRESULT CVBrowseCommand::get_Category(BSTR* category) { return answerText(u"File", category); }

// Keeps the reference that QueryInterface returns until the next OnCreate or the destructor. A
// null or unsuitable hook still answers S_OK but leaves no application, and a later click then
// ends with E_POINTER.
HRESULT CVBrowseCommand::OnCreate(IUnknown* hook) {
  IApplication* application = nullptr;
  if (hook == nullptr || FAILED(hook->QueryInterface(IID_IApplication, reinterpret_cast<void**>(&application))))
    application = nullptr;
  // Released only after the new reference is held, so being handed the same application again does
  // no harm.
  if (m_application) m_application->Release();
  m_application = application;
  return S_OK;
}

HRESULT CVBrowseCommand::OnClick() {
  // Resets the flag on return and on exception alike, so get_Checked cannot stay true after a
  // click.
  struct Busy {
    bool& flag;
    explicit Busy(bool& f) : flag(f) { flag = true; }
    ~Busy() { flag = false; }
  } busy(m_busy);
  // Nothing may leave the module: a click that throws ends as a failure,
  // its way out already cleaned up.
  try {
    return runBrowseClick(m_application, gModule, browseState(), browseConnection());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace Corvane
