// The wxWidgets back-end of our MFC-like layer: each dialog is a wxDialog
// laid out from its template in dialog units of the template's font, each
// control the matching wx control. What the user does comes back to the
// layer as window messages: a button or check box as WM_COMMAND BN_CLICKED,
// Escape as IDCANCEL, the close box as SC_CLOSE, the system menu (a pop-up
// on a right click or Alt+Space, GTK windows have no system menu of their
// own) as WM_SYSCOMMAND. Message boxes and the folder chooser are wx dialogs
// of our own, so that a script can press their buttons as a user would.
//
// A script (CV_MFC_SCRIPT) is played by a timer on the user-interface
// thread: a step waits until its window is shown and has settled, then acts
// through the toolkit's events (typing into the wx text control, a
// wxEVT_BUTTON from the button). "shot" saves a PNG of the window as the
// screen shows it.
#include "platform/mfc/wx/mfcwx.h"

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dirctrl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <unistd.h>

#include "platform/mfc/mfcapp.h"
#include "platform/mfc/mfcres.h"
#include "platform/mfc/mfcscript.h"

namespace cvmfc {

namespace {

// The application object the toolkit needs. OnInit only reports success; WxBackend::start calls it
// by hand through CallOnInit.
class LayerApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// The text ends at the first NUL, and bytes that are not valid UTF-8 give an empty string.
wxString fromUtf8(const std::string& s) { return wxString::FromUTF8(s.c_str()); }
std::string toUtf8(const wxString& s) {
  const wxScopedCharBuffer b = s.utf8_str();
  return std::string(b.data(), b.length());
}

// The picture of a layer icon, scaled to a square when size is above 0. With no icon or no XPM
// data the bitmap is invalid, so callers test IsOk before drawing.
wxBitmap bitmapOf(HICON icon, int size = 0) {
  const IconResource* r = iconOf(icon);
  if (r == nullptr || r->xpm == nullptr) return wxBitmap();
  wxBitmap b(r->xpm);
  if (size > 0 && b.IsOk() && (b.GetWidth() != size || b.GetHeight() != size))
    b = wxBitmap(b.ConvertToImage().Rescale(size, size, wxIMAGE_QUALITY_HIGH));
  return b;
}

wxIcon iconFrom(const wxBitmap& b) {
  wxIcon icon;
  if (b.IsOk()) icon.CopyFromBitmap(b);
  return icon;
}

}  // namespace

// A window in front of the user; it knows whether the toolkit has drawn it,
// which a script waits for before it acts or takes a picture.
class TopWindow : public wxDialog {
 public:
  TopWindow(wxWindow* parent, const wxString& title, long style) : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style) {}
  bool painted() const { return m_painted; }

 protected:
  void markPainted() { m_painted = true; }
  // For windows without a paint handler of their own.
  void watchPainting() {
    // Skip lets the toolkit's own painting go on after the flag is set.
    Bind(wxEVT_PAINT, [this](wxPaintEvent& e) {
      m_painted = true;
      e.Skip();
    });
  }

 private:
  bool m_painted = false;
};

namespace {

// The dialog of a CDialog; its events go to the layer while the CDialog
// is attached.
class LayerDialog : public TopWindow {
 public:
  LayerDialog(wxWindow* parent, const DialogTemplate& t, CDialog& owner)
      : TopWindow(parent, fromUtf8(t.caption ? t.caption : ""),
                  wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | (parent == nullptr ? wxDIALOG_NO_PARENT : 0)),
        m_owner(&owner) {
    // The font comes before any conversion: dialog units are measured in it, both for the size
    // below and for the controls createControl places later.
    SetFont(wxFont(t.pointSize > 0 ? t.pointSize : 8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    // The template's size is that of the client area, without the title bar.
    SetClientSize(ConvertDialogToPixels(wxSize(t.cx, t.cy)));
    Bind(wxEVT_BUTTON, &LayerDialog::onButton, this);
    // A check box shares the buttons' handler, since both reach the layer as BN_CLICKED.
    Bind(wxEVT_CHECKBOX, &LayerDialog::onButton, this);
    Bind(wxEVT_CLOSE_WINDOW, &LayerDialog::onClose, this);
    Bind(wxEVT_CHAR_HOOK, &LayerDialog::onKey, this);
    Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { showSystemMenu(); });
    Bind(wxEVT_PAINT, &LayerDialog::onPaint, this);
  }

  // Called when the layer's window goes away. The toolkit may still deliver events until it
  // deletes the dialog, so the handlers test m_owner first.
  void detach() { m_owner = nullptr; }
  CDialog* owner() const { return m_owner; }
  // Set only while WM_PAINT is being handled, null otherwise.
  wxDC* paintDC() const { return m_paintDC; }

  // The system menu as a pop-up; the item chosen is WM_SYSCOMMAND.
  void showSystemMenu() {
    if (m_owner == nullptr) return;
    CMenu* menu = WindowAccess::systemMenu(*m_owner);
    if (menu == nullptr) return;
    wxMenu popup;
    for (const CMenu::Item& i : menu->items()) {
      if ((i.flags & MF_SEPARATOR) != 0)
        popup.AppendSeparator();
      else
        popup.Append((int)i.id, fromUtf8(i.text));
    }
    // The pop-up runs an event loop of its own, in which the dialog may be detached; that is why
    // m_owner is tested again before the message is sent.
    const int chosen = GetPopupMenuSelectionFromUser(popup);
    if (chosen != wxID_NONE && m_owner != nullptr) m_owner->SendMessage(WM_SYSCOMMAND, (WPARAM)chosen, 0);
  }

 private:
  void onButton(wxCommandEvent& e) {
    if (m_owner == nullptr) return;
    CWnd* control = m_owner->GetDlgItem(e.GetId());
    // An id the layer does not know, such as one the toolkit made up for a wxID_ANY control, is
    // left to the toolkit.
    if (control == nullptr) {
      e.Skip();
      return;
    }
    // The id is the low word and the notification code the high word: id 1000 with BN_CLICKED (0)
    // gives a wParam of 1000. Ids are cut to 16 bits here.
    m_owner->SendMessage(WM_COMMAND, MAKEWPARAM(e.GetId(), BN_CLICKED), (LPARAM)control->m_hWnd);
  }
  void onClose(wxCloseEvent& e) {
    // The layer decides: a dialog closes only through EndDialog.
    if (e.CanVeto()) e.Veto();
    if (m_owner != nullptr) WindowAccess::pressCloseBox(*m_owner);
  }
  // The hook sees a key before the focused control does. A branch that returns without Skip uses
  // the key up; the last Skip passes the other keys on to the control.
  void onKey(wxKeyEvent& e) {
    if (m_owner == nullptr) return e.Skip();
    if (e.GetKeyCode() == WXK_ESCAPE) {
      WindowAccess::pressEscape(*m_owner);
      return;
    }
    if (e.GetKeyCode() == WXK_SPACE && e.AltDown()) {
      showSystemMenu();
      return;
    }
    if ((e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) &&
        dynamic_cast<wxButton*>(wxWindow::FindFocus()) == nullptr) {
      // Enter on a field is the default button's command; on a button, that
      // button's (the toolkit clicks it).
      WindowAccess::pressEnter(*m_owner);
      return;
    }
    e.Skip();
  }
  void onPaint(wxPaintEvent&) {
    // The paint DC is made even without an owner, because a paint handler must validate the window
    // or it is asked to paint again.
    wxPaintDC dc(this);
    markPainted();
    if (m_owner == nullptr) return;
    // The DC is lent to WxWindow::drawIcon for the length of the message. SendMessage returns only
    // when the handler is done, so the pointer is cleared before the DC goes.
    m_paintDC = &dc;
    m_owner->SendMessage(WM_PAINT, 0, 0);
    m_paintDC = nullptr;
  }

  CDialog* m_owner;
  wxDC* m_paintDC = nullptr;
};

class WxWindow : public NativeWindow {
 public:
  // A dialog.
  WxWindow(CWnd& window, LayerDialog* dialog) : NativeWindow(window), m_widget(dialog), m_dialog(dialog) {}
  // A control.
  WxWindow(CWnd& window, wxWindow* widget, ControlKind kind, const std::string& text)
      : NativeWindow(window), m_widget(widget), m_kind(kind), m_text(text) {}

  // Detaching comes first, so that events raised by hiding and destroying do not reach a CDialog
  // that is going away. Destroy leaves the deletion to the toolkit. A control needs nothing here:
  // its widget belongs to the dialog and is deleted with it.
  ~WxWindow() override {
    if (m_dialog != nullptr) {
      m_dialog->detach();
      m_dialog->wxTopLevelWindow::Show(false);
      m_dialog->Destroy();
    }
  }

  // Not owned by this object; the toolkit's window tree owns it.
  wxWindow* widget() const { return m_widget; }
  LayerDialog* dialog() const { return m_dialog; }

  void setText(const std::string& text) override {
    // Kept because text() answers from it for the controls whose label the toolkit may alter.
    m_text = text;
    if (m_dialog != nullptr) {
      m_dialog->SetTitle(fromUtf8(text));
      return;
    }
    switch (m_kind) {
      case ControlKind::Static: {
        wxStaticText* s = static_cast<wxStaticText*>(m_widget);
        // SetLabelText shows an ampersand as it is, where SetLabel would take it for a shortcut
        // mark.
        s->SetLabelText(fromUtf8(text));
        // Wrapping puts line breaks into the label, to fit the width the template gave the
        // control.
        s->Wrap(s->GetSize().GetWidth());
        break;
      }
      // ChangeValue sends no text event, unlike SetValue, so a change by the program does not look
      // like typing.
      case ControlKind::Edit: static_cast<wxTextCtrl*>(m_widget)->ChangeValue(fromUtf8(text)); break;
      case ControlKind::Icon: break;
      default: m_widget->SetLabel(fromUtf8(text));
    }
  }
  // A title and an edit field are read from the widget, as the user may have changed the field.
  // Other controls give the text last set, without the line breaks of wrapping or any shortcut
  // handling.
  std::string text() const override {
    if (m_dialog != nullptr) return toUtf8(m_dialog->GetTitle());
    if (m_kind == ControlKind::Edit) return toUtf8(static_cast<wxTextCtrl*>(m_widget)->GetValue());
    return m_text;
  }
  // SetValue sends no event, so checking by program does not come back as BN_CLICKED. Other kinds
  // of control ignore the call.
  void setChecked(bool checked) override {
    if (m_kind == ControlKind::CheckBox) static_cast<wxCheckBox*>(m_widget)->SetValue(checked);
  }
  bool checked() const override {
    return m_kind == ControlKind::CheckBox && static_cast<wxCheckBox*>(m_widget)->GetValue();
  }
  void show(bool visible) override {
    // wxDialog::Show(false) would end a modal loop; hiding a dialog must not.
    if (m_dialog != nullptr)
      m_dialog->wxTopLevelWindow::Show(visible);
    else
      m_widget->Show(visible);
  }
  bool visible() const override { return m_widget->IsShown(); }
  CRect rect() const override {
    // A dialog answers in screen pixels, a control relative to its dialog. Right and bottom lie
    // outside: x 10 with width 100 gives right 110.
    wxRect r = m_dialog != nullptr ? m_dialog->GetScreenRect() : m_widget->GetRect();
    return CRect(r.x, r.y, r.x + r.width, r.y + r.height);
  }
  CSize clientSize() const override {
    wxSize s = m_widget->GetClientSize();
    CSize out;
    out.cx = s.x;
    out.cy = s.y;
    return out;
  }
  void moveTo(int x, int y) override { m_widget->Move(x, y); }
  void resize(int cx, int cy) override { m_widget->SetSize(cx, cy); }
  bool iconic() const override { return m_dialog != nullptr && m_dialog->IsIconized(); }
  void setIcon(HICON icon, bool big) override {
    if (m_dialog == nullptr) return;
    // SetIcons replaces the whole set, so both handles are kept and the bundle is rebuilt from
    // them; otherwise setting the small icon would lose the big one.
    m_icons[big ? 1 : 0] = icon;
    wxIconBundle bundle;
    if (m_icons[1] != nullptr) bundle.AddIcon(iconFrom(bitmapOf(m_icons[1], 32)));
    if (m_icons[0] != nullptr) bundle.AddIcon(iconFrom(bitmapOf(m_icons[0], 16)));
    m_dialog->SetIcons(bundle);
  }
  void drawIcon(int x, int y, HICON icon) override {
    wxBitmap b = bitmapOf(icon);
    if (!b.IsOk()) return;
    // During WM_PAINT the icon goes into the paint DC. At other times it is drawn straight on the
    // window and lasts only until the next repaint.
    if (m_dialog != nullptr && m_dialog->paintDC() != nullptr) {
      m_dialog->paintDC()->DrawBitmap(b, x, y, true);
    } else {
      wxClientDC dc(m_widget);
      dc.DrawBitmap(b, x, y, true);
    }
  }
  // Blocks in the dialog's modal loop and returns the value endModal gave, cut to int. A control
  // answers -1.
  INT_PTR runModal() override { return m_dialog != nullptr ? (INT_PTR)m_dialog->ShowModal() : -1; }
  void endModal(INT_PTR result) override {
    // The toolkit asserts when EndModal is called on a dialog that is not modal, hence the test.
    if (m_dialog != nullptr && m_dialog->IsModal()) m_dialog->EndModal((int)result);
  }

 private:
  wxWindow* m_widget;
  LayerDialog* m_dialog = nullptr;
  ControlKind m_kind = ControlKind::Static;
  std::string m_text;
  HICON m_icons[2] = {nullptr, nullptr};
};

// The cast relies on each native window of this back-end being a WxWindow, as createDialog and
// createControl make them. No window, or one without a native part, gives null, which the creating
// calls take as no parent.
wxWindow* widgetOf(CWnd* window) {
  if (window == nullptr) return nullptr;
  WxWindow* n = static_cast<WxWindow*>(WindowAccess::native(*window));
  return n != nullptr ? n->widget() : nullptr;
}

}  // namespace

// A message box: icon, text and the Win32 type's buttons.
class BoxDialog : public TopWindow {
 public:
  BoxDialog(wxWindow* parent, const BoxRequest& r)
      : TopWindow(parent, fromUtf8(r.caption),
                  wxCAPTION | wxCLOSE_BOX | (parent == nullptr ? wxDIALOG_NO_PARENT : 0)),
        m_type(r.type) {
    watchPainting();
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* body = new wxBoxSizer(wxHORIZONTAL);
    wxArtID art;
    switch (r.type & MB_ICONMASK) {
      case MB_ICONHAND: art = wxART_ERROR; break;
      case MB_ICONQUESTION: art = wxART_QUESTION; break;
      case MB_ICONEXCLAMATION: art = wxART_WARNING; break;
      case MB_ICONASTERISK: art = wxART_INFORMATION; break;
    }
    // A type without an icon leaves the art id empty, and the text then stands alone.
    if (!art.empty()) {
      wxBitmap b = wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX);
      if (b.IsOk()) body->Add(new wxStaticBitmap(this, wxID_ANY, b), 0, wxALL, 10);
    }
    wxStaticText* text = new wxStaticText(this, wxID_ANY, wxString());
    // Set after creation so that ampersands in the message are shown and not taken as shortcut
    // marks.
    text->SetLabelText(fromUtf8(r.text));
    text->Wrap(420);
    body->Add(text, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    top->Add(body, 1, wxEXPAND);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    const std::vector<BoxButton> buttons = boxButtons(r.type);
    const size_t def = boxDefaultButton(r.type);
    for (size_t i = 0; i < buttons.size(); ++i) {
      // The button carries the Win32 answer as its toolkit id, so the id of the button event can
      // be passed to EndModal as it is.
      wxButton* b = new wxButton(this, buttons[i].id, buttons[i].name);
      m_buttons[buttons[i].id] = b;
      row->Add(b, 0, wxALL, 5);
      if (i == def) {
        b->SetDefault();
        b->SetFocus();
      }
    }
    top->Add(row, 0, wxALIGN_CENTER | wxBOTTOM, 5);
    SetSizerAndFit(top);
    if (parent != nullptr)
      CentreOnParent();
    else
      CentreOnScreen();
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { EndModal(e.GetId()); });
    // A box with only Yes and No has no escape answer (0), so the close box is vetoed and the user
    // must press a button.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
      if (escapeAnswer() != 0)
        EndModal(escapeAnswer());
      else if (e.CanVeto())
        e.Veto();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
      if (e.GetKeyCode() == WXK_ESCAPE) {
        if (escapeAnswer() != 0) EndModal(escapeAnswer());
        // Escape is used up even when it has no answer; passed on, it would get the toolkit's own
        // Escape handling.
        return;
      }
      e.Skip();
    });
  }

  // Null when the box's type has no such button.
  wxButton* button(int id) const {
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
  }

 private:
  // Escape and the close box: Cancel when there is one, OK for a box with
  // OK alone, else nothing (as Win32 boxes do).
  int escapeAnswer() const {
    if (m_buttons.count(IDCANCEL)) return IDCANCEL;
    if ((m_type & MB_TYPEMASK) == MB_OK) return IDOK;
    return 0;
  }

  UINT m_type;
  std::map<int, wxButton*> m_buttons;
};

// The folder chooser: the file system's folders as a tree, OK and Cancel.
class FolderDialog : public TopWindow {
 public:
  FolderDialog(wxWindow* parent, const FolderRequest& r)
      : TopWindow(parent, fromUtf8(r.title),
                  wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER | (parent == nullptr ? wxDIALOG_NO_PARENT : 0)) {
    watchPainting();
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    wxStaticText* title = new wxStaticText(this, wxID_ANY, wxString());
    title->SetLabelText(fromUtf8(r.title));
    top->Add(title, 0, wxLEFT | wxRIGHT | wxTOP, 8);
    // The tree shows folders only and starts at the user's home folder.
    m_tree = new wxGenericDirCtrl(this, wxID_ANY, wxGetHomeDir(), wxDefaultPosition, wxSize(380, 320),
                                  wxDIRCTRL_DIR_ONLY | wxDIRCTRL_3D_INTERNAL);
    top->Add(m_tree, 1, wxEXPAND | wxALL, 8);
    // No handlers are bound here: wxDialog itself ends the modal loop for these two ids.
    // chooseFolder tests for wxID_OK, and a script finds the buttons by the same ids.
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(top);
    if (parent != nullptr)
      CentreOnParent();
    else
      CentreOnScreen();
  }

  wxGenericDirCtrl* tree() const { return m_tree; }

 private:
  wxGenericDirCtrl* m_tree;
};

namespace {

// Handles a made-up click at once. If the click opens a modal window, this returns only after that
// window has closed.
void pressButton(wxWindow* button) {
  wxCommandEvent e(wxEVT_BUTTON, button->GetId());
  e.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(e);
}

}  // namespace

// ---------------------------------------------------------------- backend

class WxBackend::Player : public ScriptActor {
 public:
  explicit Player(WxBackend& backend) : m_backend(backend) {}
  // Deleting a timer also stops it, so no tick can arrive for a player that is gone.
  ~Player() override {
    for (wxTimer* t : m_timers) delete t;
  }

  void start() { schedule(); }

  // Replaces the whole text rather than adding to it. SetValue sends the text event, as typing
  // does. The cast needs an edit control, which the caller must make sure of.
  bool typeText(CWnd& edit, const std::string& text, std::string&) override {
    wxTextCtrl* t = static_cast<wxTextCtrl*>(widgetOf(&edit));
    t->SetFocus();
    t->SetValue(fromUtf8(text));
    t->SetInsertionPointEnd();
    return true;
  }
  bool clickControl(CWnd& control, std::string& why) override {
    wxWindow* w = widgetOf(&control);
    if (wxCheckBox* c = dynamic_cast<wxCheckBox*>(w)) {
      // A made-up event does not change the box, so the state is turned over first; a handler that
      // asks IsDlgButtonChecked then sees the new value, as after a real click.
      c->SetValue(!c->GetValue());
      wxCommandEvent e(wxEVT_CHECKBOX, c->GetId());
      e.SetEventObject(c);
      e.SetInt(c->GetValue() ? 1 : 0);
      c->GetEventHandler()->ProcessEvent(e);
      return true;
    }
    if (dynamic_cast<wxButton*>(w) == nullptr) {
      why = "not a button";
      return false;
    }
    pressButton(w);
    return true;
  }
  // Goes to the layer directly, so Enter is the default button's command here whichever control
  // has the focus.
  bool pressKey(CDialog& dialog, bool enter, std::string&) override {
    if (enter)
      WindowAccess::pressEnter(dialog);
    else
      WindowAccess::pressEscape(dialog);
    return true;
  }
  bool clickCloseBox(CDialog& dialog, std::string&) override {
    // Close raises the close event, and LayerDialog::onClose vetoes it and hands it to the layer.
    // The return value says nothing about whether the dialog ended.
    widgetOf(&dialog)->Close();
    return true;
  }
  bool chooseSystemCommand(CDialog& dialog, UINT id, std::string&) override {
    // Sent without opening the pop-up, and without looking whether the menu has the id.
    dialog.SendMessage(WM_SYSCOMMAND, id, 0);
    return true;
  }
  bool setIconic(CDialog& dialog, bool iconic, std::string&) override {
    static_cast<wxTopLevelWindow*>(widgetOf(&dialog))->Iconize(iconic);
    return true;
  }
  bool repaint(CDialog& dialog, std::string&) override {
    wxWindow* w = widgetOf(&dialog);
    w->Refresh();
    // Refresh only marks the window; Update paints it now, so WM_PAINT has been handled on return.
    w->Update();
    return true;
  }
  bool shoot(const Active& active, const std::string& file, std::string& why) override {
    TopWindow* w = m_backend.topOf(active);
    if (w == nullptr) {
      why = "no window to take";
      return false;
    }
    // Painted afresh first, so that the picture holds the present state.
    w->Refresh();
    w->Update();
    // The window's own pixels (its client area: this platform draws no
    // frame around it unless a window manager runs).
    const wxSize r = w->GetClientSize();
    wxBitmap picture(r.x, r.y);
    {
      // The inner block ends the memory DC before the file is written: a bitmap should not be
      // saved while it is still selected into a DC.
      wxClientDC window(w);
      wxMemoryDC memory(picture);
      if (!memory.Blit(0, 0, r.x, r.y, &window, 0, 0)) {
        why = "the window cannot be read";
        return false;
      }
    }
    if (!picture.SaveFile(fromUtf8(file), wxBITMAP_TYPE_PNG)) {
      why = "cannot write " + file;
      return false;
    }
    note("shot " + active.name() + " " + quoted(file) + " " + std::to_string(r.x) + "x" + std::to_string(r.y));
    return true;
  }
  bool answerBox(const Active& active, int buttonId, std::string& why) override {
    // The key is the address of the request, the same pointer messageBox registered. The count
    // test keeps operator[] from adding an empty entry.
    BoxDialog* box = m_backend.m_boxes.count(active.box) ? m_backend.m_boxes[active.box] : nullptr;
    wxButton* b = box != nullptr ? box->button(buttonId) : nullptr;
    if (b == nullptr) {
      why = "the box has no such button";
      return false;
    }
    pressButton(b);
    return true;
  }
  // A null path means Cancel; otherwise the folder is selected and OK pressed.
  bool answerFolder(const Active& active, const std::string* path, std::string& why) override {
    FolderDialog* d = m_backend.m_folders.count(active.folder) ? m_backend.m_folders[active.folder] : nullptr;
    if (d == nullptr) {
      why = "no folder chooser";
      return false;
    }
    if (path != nullptr) {
      if (!wxDirExists(fromUtf8(*path))) {
        why = "no folder " + *path;
        return false;
      }
      d->tree()->SetPath(fromUtf8(*path));
      // SetPath reports no failure, so the selection is read back. The comparison is by text: the
      // script must write the path just as the tree gives it.
      if (toUtf8(d->tree()->GetPath()) != *path) {
        why = "the chooser cannot show " + *path;
        return false;
      }
    }
    if (wxWindow* b = d->FindWindow(path != nullptr ? wxID_OK : wxID_CANCEL)) pressButton(b);
    return true;
  }

 private:
  typedef std::chrono::steady_clock Clock;
  static constexpr int kTickMs = 50;
  static constexpr int kSettleMs = 200;  // after the first paint

  // Each tick is a timer of its own, started before the step runs: a step
  // may open a modal window whose loop must go on playing the script, and
  // a timer does not fire again inside its own handler.
  void schedule() {
    wxTimer* t = new wxTimer;
    t->Bind(wxEVT_TIMER, [this, t](wxTimerEvent&) { tick(t); });
    m_timers.push_back(t);
    // One shot only; the next tick needs a new call of schedule.
    t->StartOnce(kTickMs);
  }

  void tick(wxTimer* self) {
    // Marks the timer as having its handler on the stack. Say A's step opens a modal dialog and B
    // fires in that dialog's loop: A has run out but is in the set, so B's clean-up must not
    // delete it.
    m_inside.insert(self);
    for (auto it = m_timers.begin(); it != m_timers.end();) {
      // A spent timer whose handler has returned is deleted here, by a later tick.
      if (!(*it)->IsRunning() && m_inside.count(*it) == 0) {
        delete *it;
        it = m_timers.erase(it);
      } else {
        ++it;
      }
    }
    Script* s = script();
    if (s != nullptr && !s->done()) {
      schedule();
      // Calls waiting from other threads are run first, since they may open or change the window
      // the step is for.
      runPendingCalls();
      play(*s);
    }
    // Only now may another tick delete this timer; with a modal step this point is reached after
    // the dialog has closed.
    m_inside.erase(self);
  }

  // Plays at most one step per tick. The front window must be shown, painted and settled; then the
  // script's head step is tried, and a box or chooser left without an answer gets its default. If
  // nothing moves on for the patience time, the process ends.
  void play(Script& s) {
    const Clock::time_point now = Clock::now();
    // The patience runs from the first tick, not from the making of the player.
    if (m_lastProgress == Clock::time_point()) m_lastProgress = now;
    Active active;
    TopWindow* top = activeWindow(active) ? m_backend.topOf(active) : nullptr;
    if (top == nullptr || !top->IsShownOnScreen() || !top->painted()) {
      m_settling = nullptr;
    } else if (top != m_settling) {
      m_settling = top;
      // A window new to the front starts its own wait. Found ready at 0 ms, it gets its first step
      // at the first tick from 200 ms on. Further steps on the same window need no new wait.
      m_since = now;
    } else if (now - m_since >= std::chrono::milliseconds(kSettleMs)) {
      if (s.runHead(*this, active)) {
        // The clock is read again, because a step that ran a modal dialog may have taken far
        // longer than since now was taken.
        m_lastProgress = Clock::now();
        return;
      }
      if (active.kind != Active::DIALOG) {
        // A box or chooser the script does not answer: unattended.
        m_lastProgress = Clock::now();
        std::string why;
        if (active.kind == Active::BOX) {
          const std::vector<BoxButton> buttons = boxButtons(active.box->type);
          const BoxButton& def = buttons[boxDefaultButton(active.box->type)];
          note(std::string("script: no answer for the box: its default button ") + def.name);
          answerBox(active, def.id, why);
        } else {
          note("script: no answer for the folder chooser: cancelled");
          answerFolder(active, nullptr, why);
        }
        return;
      }
    }
    if (now - m_lastProgress > std::chrono::milliseconds(m_backend.m_patienceMs)) {
      const ScriptStep* next = s.head();
      s.fail(next, "its window did not come in " + std::to_string(m_backend.m_patienceMs) + " ms");
      // _exit runs no destructors and writes out no buffers, so all output streams are flushed
      // first to keep the notes and the failure message.
      std::fflush(nullptr);
      _exit(3);
    }
  }

  WxBackend& m_backend;
  std::vector<wxTimer*> m_timers;
  // Timers whose handlers have not returned; more than one when modal loops are nested.
  std::set<wxTimer*> m_inside;
  // Only compared, never followed, so it may outlive its window.
  TopWindow* m_settling = nullptr;
  // Has meaning only while m_settling is set.
  Clock::time_point m_since;
  Clock::time_point m_lastProgress;
};

WxBackend::WxBackend() {}

WxBackend::~WxBackend() { stop(); }

bool WxBackend::start(int& argc, char** argv) {
  // Must come before wxEntryStart, which works with the application object set here. The toolkit
  // takes ownership of it.
  wxApp::SetInstance(new LayerApp);
  // The toolkit may take its own options out of argc and argv.
  if (!wxEntryStart(argc, argv)) {
    wxEntryCleanup();
    return false;
  }
  // Set only on success, so that stop cleans up just once and does nothing after a failed start.
  m_started = true;
  // GTK sets the C library's locale from the environment; numbers the
  // program writes stay in the C form.
  std::setlocale(LC_NUMERIC, "C");
  // Log messages go to stderr instead of opening a window, which a script would not know of.
  // SetActiveTarget returns the old target, which is then ours to delete.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    std::fprintf(stderr, "wx assertion %s failed in %s (%s:%d): %s\n", (const char*)cond.utf8_str(),
                 (const char*)func.utf8_str(), (const char*)file.utf8_str(), line, (const char*)msg.utf8_str());
  });
  wxTheApp->CallOnInit();
  // Without this handler Player::shoot could not save its PNG files.
  wxImage::AddHandler(new wxPNGHandler);
  // The player comes last because its timers need the running toolkit.
  if (script() != nullptr) {
    m_player.reset(new Player(*this));
    m_player->start();
  }
  return true;
}

void WxBackend::stop() {
  if (!m_started) return;
  // The timers must go while the toolkit still exists, so the player is dropped before
  // wxEntryCleanup.
  m_player.reset();
  m_started = false;
  wxEntryCleanup();
}

// Null when the window is not there: a dialog without a native window, or a box or chooser that is
// not registered.
TopWindow* WxBackend::topOf(const Active& active) {
  switch (active.kind) {
    case Active::DIALOG: return static_cast<TopWindow*>(widgetOf(active.dialog));
    case Active::BOX: return m_boxes.count(active.box) ? m_boxes[active.box] : nullptr;
    case Active::FOLDER: return m_folders.count(active.folder) ? m_folders[active.folder] : nullptr;
  }
  return nullptr;
}

std::unique_ptr<NativeWindow> WxBackend::createDialog(CDialog& dialog, const DialogTemplate& t, CWnd* owner) {
  wxWindow* parent = widgetOf(owner);
  LayerDialog* d = new LayerDialog(parent, t, dialog);
  const wxSize size = d->GetSize();
  wxRect area = parent != nullptr ? parent->GetScreenRect() : wxRect(wxPoint(0, 0), wxGetDisplaySize());
  // Centred on the owner, or on the display without one. An owner at x 100 and 800 wide with a
  // dialog 300 wide gives 100 + (800 - 300) / 2 = 350.
  d->Move(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
  return std::unique_ptr<NativeWindow>(new WxWindow(dialog, d));
}

std::unique_ptr<NativeWindow> WxBackend::createControl(NativeWindow& dialog, CWnd& control, const ControlTemplate& t) {
  LayerDialog* d = static_cast<WxWindow&>(dialog).dialog();
  // A unit is a quarter of the font's average character width across and an eighth of its height
  // down. With characters of 8 by 16 pixels, (10, 20) becomes (20, 40).
  const wxPoint pos = d->ConvertDialogToPixels(wxPoint(t.x, t.y));
  const wxSize size = d->ConvertDialogToPixels(wxSize(t.cx, t.cy));
  // Controls with IDC_STATIC get an id of the toolkit's choosing, so their events match no control
  // of the layer.
  const int id = t.id == IDC_STATIC ? wxID_ANY : t.id;
  const std::string text = t.text ? t.text : "";
  wxWindow* w = nullptr;
  switch (t.kind) {
    // Made empty; setText below fills it, so that wrapping and ampersands are handled in one
    // place. The style keeps the template's size when the label changes.
    case ControlKind::Static: w = new wxStaticText(d, id, wxString(), pos, size, wxST_NO_AUTORESIZE); break;
    case ControlKind::Edit: w = new wxTextCtrl(d, id, fromUtf8(text), pos, size); break;
    case ControlKind::Button:
    case ControlKind::DefButton: {
      wxButton* b = new wxButton(d, id, fromUtf8(text), pos, size);
      if (t.kind == ControlKind::DefButton) b->SetDefault();
      w = b;
      break;
    }
    case ControlKind::CheckBox: w = new wxCheckBox(d, id, fromUtf8(text), pos, size); break;
    case ControlKind::GroupBox: w = new wxStaticBox(d, id, fromUtf8(text), pos, size); break;
    case ControlKind::Icon:
      // Takes the size of its picture, not the template's cx and cy.
      w = new wxStaticBitmap(d, id, bitmapOf(iconHandle(findIcon(t.image))), pos, wxDefaultSize);
      break;
  }
  std::unique_ptr<WxWindow> n(new WxWindow(control, w, t.kind, text));
  if (t.kind == ControlKind::Static) n->setText(text);
  return n;
}

// The box is registered under the request's address while its modal loop runs, which is how a
// script finds it. The entry goes before the box, a local object, does.
int WxBackend::messageBox(const BoxRequest& request) {
  BoxDialog box(widgetOf(request.ownerWindow), request);
  m_boxes[&request] = &box;
  int answer = box.ShowModal();
  m_boxes.erase(&request);
  return answer;
}

bool WxBackend::chooseFolder(const FolderRequest& request, std::string& path) {
  FolderDialog chooser(widgetOf(request.owner), request);
  m_folders[&request] = &chooser;
  const bool chosen = chooser.ShowModal() == wxID_OK;
  m_folders.erase(&request);
  // A cancelled chooser leaves the caller's path as it was.
  if (chosen) path = toUtf8(chooser.tree()->GetPath());
  return chosen && !path.empty();
}

// CallAfter may be used from another thread: it queues the function for the event loop, so the
// pending calls run on the user-interface thread. Without an application object nothing is queued.
void WxBackend::wake() {
  if (wxTheApp != nullptr) wxTheApp->CallAfter([] { runPendingCalls(); });
}

}  // namespace cvmfc
