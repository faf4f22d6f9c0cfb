/*
 * Keeps a dialog as a list of control objects and runs it as a text prompt instead of a window.
 * The user methods (typing, choosing, selecting, checking, pressing) check that a control exists
 * and is enabled, change it and, except for typing, call the model's handlers. runModal turns the
 * model into a prompt, gets an answer, applies it field by field through those methods, then
 * presses the answered button, and repeats until the model has ended. Each prompt row has a
 * matching entry in a parallel array of controls, and revision counters on the lists reveal when a
 * handler has refilled one.
 */
#include "browsecommand/dialogs/CVDialogModel.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/win32/windialog.h"
#include "platform/win32/winsync.h"

namespace Corvane {

// ----------------------------------------------------------------- controls

CVDlgControl::~CVDlgControl() {}

// Every edit control is wiped, not just those marked as passwords.
CVDlgEdit::~CVDlgEdit() { cvprompt::wipe(text); }

// The old text is wiped before the assignment, which may release its buffer. The argument must
// therefore not refer to this control's own text, or it would be wiped before it is copied.
void CVDlgEdit::setText(const std::string& value) {
  cvprompt::wipe(text);
  text = value;
}

// The revision goes up even if the list was already empty or is refilled with the same entries, so
// applyField can notice any refill.
void CVDlgComboBox::reset() {
  entries.clear();
  chosen = -1;
  ++revision;
}

std::string CVDlgComboBox::chosenText() const {
  return chosen >= 0 && (size_t)chosen < entries.size() ? entries[(size_t)chosen] : std::string();
}

void CVDlgListView::deleteAllRows() {
  rows.clear();
  ++revision;
}

// A position past the end appends: 9 in a list of three rows becomes 3.
void CVDlgListView::insertRow(size_t position, std::vector<std::string> texts) {
  Row row;
  row.texts = std::move(texts);
  rows.insert(rows.begin() + (ptrdiff_t)std::min(position, rows.size()), std::move(row));
  ++revision;
}

size_t CVDlgListView::selectedCount() const {
  size_t n = 0;
  for (const Row& r : rows) n += r.selected ? 1 : 0;
  return n;
}

// -------------------------------------------------------------------- model

namespace {

// Win32's MulDiv for the non-negative values of dialog units: rounded.
int mulDiv(int value, int numerator, int denominator) {
  // The product is formed in 64 bits, and half the denominator is added before dividing, so halves
  // round away from zero: 7 * 6 / 4 is 10.5 and gives (42 + 2) / 4 = 11. Negative products are
  // mirrored, so -7 gives -11.
  const long long p = (long long)value * numerator;
  return (int)(p >= 0 ? (p + denominator / 2) / denominator : -((-p + denominator / 2) / denominator));
}

}  // namespace

// Dialog units are a quarter of the base unit across and an eighth of it down, hence the divisors
// 4 and 8.
CVDialogModel::CVDialogModel(int templateId, std::string caption_, int widthDu, int heightDu)
    : caption(std::move(caption_)),
      m_templateId(templateId),
      m_clientWidth(mulDiv(widthDu, kBaseUnitX, 4)),
      m_clientHeight(mulDiv(heightDu, kBaseUnitY, 8)) {}

CVDialogModel::~CVDialogModel() {}

// Converts the four edges rather than a width and height, so controls that share an edge in dialog
// units still share it after rounding.
CVDlgRect CVDialogModel::toPixels(const CVDlgRect& du) {
  return CVDlgRect{mulDiv(du.left, kBaseUnitX, 4), mulDiv(du.top, kBaseUnitY, 8), mulDiv(du.right, kBaseUnitX, 4),
                   mulDiv(du.bottom, kBaseUnitY, 8)};
}

// Returns the first control with this id, or null. The model keeps ownership, so the pointer must
// not be deleted.
CVDlgControl* CVDialogModel::control(int id) const {
  for (const auto& c : m_controls)
    if (c->id() == id) return c.get();
  return nullptr;
}

namespace {
template <class T>
T* ofKind(CVDlgControl* c, CVDlgKind kind) {
  // The cast relies on kind() naming the control's real class. An id of another kind gives null,
  // just like an unknown id.
  return c != nullptr && c->kind() == kind ? static_cast<T*>(c) : nullptr;
}
}  // namespace

CVDlgEdit* CVDialogModel::edit(int id) const { return ofKind<CVDlgEdit>(control(id), CVDlgKind::Edit); }
CVDlgComboBox* CVDialogModel::comboBox(int id) const {
  return ofKind<CVDlgComboBox>(control(id), CVDlgKind::ComboBox);
}
CVDlgListView* CVDialogModel::listView(int id) const {
  return ofKind<CVDlgListView>(control(id), CVDlgKind::ListView);
}
CVDlgCheckBox* CVDialogModel::checkBox(int id) const {
  return ofKind<CVDlgCheckBox>(control(id), CVDlgKind::CheckBox);
}
CVDlgButton* CVDialogModel::button(int id) const { return ofKind<CVDlgButton>(control(id), CVDlgKind::Button); }

// Replaces the whole text and calls no handler. A limit of 0 means no limit; with a limit of 4,
// "abcdef" is stored as "abcd". The working copies are wiped because the field may hold a
// password.
bool CVDialogModel::userType(int editId, const std::string& typed) {
  CVDlgEdit* e = edit(editId);
  if (e == nullptr || !e->enabled) return false;
  std::string text = typed;
  if (e->limit != 0 && text.size() > e->limit) {
    std::string rest = text.substr(e->limit);
    cvprompt::wipe(rest);
    text.resize(e->limit);
  }
  e->setText(text);
  cvprompt::wipe(text);
  return true;
}

bool CVDialogModel::userChoose(int comboId, int entry) {
  CVDlgComboBox* c = comboBox(comboId);
  if (c == nullptr || !c->enabled || entry < 0 || (size_t)entry >= c->entries.size()) return false;
  // The choice is stored before the handler runs, because handlers read it to refill dependent
  // lists. The handler is called even if the entry was already chosen.
  c->chosen = entry;
  onSelChange(comboId);
  return true;
}

// The rows given are the complete new selection, not rows to toggle. All indices are checked
// before any row changes, so one bad index leaves the selection intact, and the handler runs once
// at most.
bool CVDialogModel::userSelectRows(int listId, const std::vector<size_t>& rows) {
  CVDlgListView* l = listView(listId);
  if (l == nullptr || !l->enabled) return false;
  for (size_t r : rows)
    if (r >= l->rows.size()) return false;
  bool changed = false;
  for (size_t i = 0; i < l->rows.size(); ++i) {
    const bool want = std::find(rows.begin(), rows.end(), i) != rows.end();
    if (l->rows[i].selected != want) {
      l->rows[i].selected = want;
      changed = true;
    }
  }
  if (changed) onItemChanged(listId);
  return true;
}

bool CVDialogModel::userCheck(int checkId, bool checked) {
  CVDlgCheckBox* c = checkBox(checkId);
  if (c == nullptr || !c->enabled) return false;
  c->checked = checked;
  onCommand(checkId);  // an automatic check box reports its click too
  return true;
}

// True means the handler was called, not that the dialog ended.
bool CVDialogModel::userPress(int buttonId) {
  CVDlgButton* b = button(buttonId);
  if (b == nullptr || !b->enabled) return false;
  onCommand(buttonId);
  return true;
}

// ------------------------------------------------------------ the prompt

namespace {

std::atomic<CVDialogObserver> g_observer{nullptr};

// A row of text alone.
cvprompt::Row textRow(const std::string& text) {
  cvprompt::Row r;
  r.label = text;
  return r;
}
std::atomic<void*> g_observerContext{nullptr};

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  // Text made up of blanks and tabs alone has no first character to keep. Otherwise, for "  yes ",
  // the start is 2 and the last character is at 4, so 3 characters are taken.
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string lowered(std::string s) {
  // tolower is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast to unsigned char.
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// Text that is already wide enough is returned uncut. Right alignment puts the fill in front.
std::string padded(const std::string& text, size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

std::string withoutTrailingBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// "1,3,4": the selected rows, numbered from 1.
std::string selectionText(const CVDlgListView& l) {
  // parseRows accepts this form too, so an answer that repeats the shown text means the same
  // selection; with no row selected the text is empty.
  std::string out;
  for (size_t i = 0; i < l.rows.size(); ++i)
    if (l.rows[i].selected) out += (out.empty() ? "" : ",") + std::to_string(i + 1);
  return out;
}

// Row numbers as typed: "1,3", "1 3", "2-4"; "none" or "-" for no row.
// False when a part is not a row number of the list.
bool parseRows(const std::string& typed, size_t rowCount, std::vector<size_t>& rows) {
  rows.clear();
  const std::string t = lowered(trimmed(typed));
  if (t == "none" || t == "-") return true;
  std::string part;
  // Adds one part, a number or a range, as indices from 0: "2-4" adds 1, 2 and 3. An empty part is
  // accepted, which lets "1, 3" through although it has two separators in a row.
  auto take = [&](const std::string& p) {
    if (p.empty()) return true;
    const size_t dash = p.find('-');
    // A part without a dash becomes a range from the number to itself. In "1-2-3" the second half
    // is "2-3", which is no number, so the part is refused.
    const std::string a = p.substr(0, dash), b = dash == std::string::npos ? a : p.substr(dash + 1);
    auto number = [&](const std::string& s, size_t& n) {
      // Nine digits at most keep the value within 32 bits, so strtoul can't overflow.
      if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
      n = (size_t)std::strtoul(s.c_str(), nullptr, 10);
      return n >= 1 && n <= rowCount;
    };
    size_t from = 0, to = 0;
    if (!number(a, from) || !number(b, to) || to < from) return false;
    for (size_t r = from; r <= to; ++r)
      if (std::find(rows.begin(), rows.end(), r - 1) == rows.end()) rows.push_back(r - 1);
    return true;
  };
  for (char c : t) {
    // Blanks separate parts, so a range must be typed without them: in "2 - 4" the dash stands
    // alone and is refused.
    if (c == ',' || c == ' ' || c == '\t') {
      if (!take(part)) return false;
      part.clear();
    } else {
      part += c;
    }
  }
  // The last part has no separator after it and is still waiting here.
  if (!take(part)) return false;
  std::sort(rows.begin(), rows.end());
  // Separators alone name no row and count as an error; clearing the selection takes "none" or
  // "-". After a false result the list may be partly filled and must not be used.
  return !rows.empty();
}

// yes or no as typed; false when it is neither.
bool parseCheck(const std::string& typed, bool& value) {
  // The comparison ignores case and surrounding blanks. An unrecognised answer leaves value as it
  // was.
  const std::string t = lowered(trimmed(typed));
  if (t == "yes" || t == "y" || t == "x" || t == "1" || t == "on" || t == "true") {
    value = true;
    return true;
  }
  if (t == "no" || t == "n" || t == "0" || t == "off" || t == "false") {
    value = false;
    return true;
  }
  return false;
}

// The entries of a drop-down list, numbered from 1.
void addEntryRows(const CVDlgComboBox& c, cvprompt::Prompt& p, std::vector<CVDlgControl*>& bound) {
  // Each row added to the prompt needs its entry in bound, null for plain text, or later answers
  // would be applied to the wrong controls.
  if (c.entries.empty()) {
    p.rows.push_back(textRow("  (none)"));
    bound.push_back(nullptr);
    return;
  }
  // The numbers are padded to the width of the largest one: with 12 entries, 1 is written as " 1".
  const size_t width = std::to_string(c.entries.size()).size();
  for (size_t i = 0; i < c.entries.size(); ++i) {
    p.rows.push_back(textRow("  " + padded(std::to_string(i + 1), width, true) + "  " + c.entries[i]));
    bound.push_back(nullptr);
  }
}

// The rows of a list view under its column headers, numbered from 1.
void addListRows(const CVDlgListView& l, cvprompt::Prompt& p, std::vector<CVDlgControl*>& bound) {
  // Each column is as wide as its header or its longest cell. Cells beyond the last header are
  // ignored.
  std::vector<size_t> widths;
  for (const auto& col : l.columns) widths.push_back(col.header.size());
  for (const auto& row : l.rows)
    for (size_t c = 0; c < row.texts.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], row.texts[c].size());
  const size_t numberWidth = std::to_string(std::max<size_t>(l.rows.size(), 1)).size();
  // Headers and data rows go through the same formatter, so they line up; a row with too few texts
  // gets blank cells.
  auto line = [&](const std::string& number, const std::vector<std::string>& texts) {
    std::string out = "  " + padded(number, numberWidth, true);
    for (size_t c = 0; c < widths.size(); ++c)
      out += "  " + padded(c < texts.size() ? texts[c] : std::string(), widths[c], l.columns[c].right);
    return withoutTrailingBlanks(out);
  };
  std::vector<std::string> headers;
  for (const auto& col : l.columns) headers.push_back(col.header);
  p.rows.push_back(textRow(line("", headers)));
  bound.push_back(nullptr);
  if (l.rows.empty()) {
    p.rows.push_back(textRow("  (none)"));
    bound.push_back(nullptr);
  }
  for (size_t i = 0; i < l.rows.size(); ++i) {
    p.rows.push_back(textRow(line(std::to_string(i + 1), l.rows[i].texts)));
    bound.push_back(nullptr);
  }
}

// A field that shows its current value in its label, for the terminal
// (which shows only the label before it reads).
std::string withValue(const std::string& label, const std::string& value, bool terminal) {
  // nameOf later cuts the label at " [", so the two must agree on this form.
  if (!terminal || value.empty()) return label;
  return label + " [" + value + "]";
}

// The model as one prompt: bound[i] is the control of the prompt's row i
// (null for a row of text).
cvprompt::Prompt promptOf(const CVDialogModel& m, std::vector<CVDlgControl*>& bound, bool terminal) {
  cvprompt::Prompt p;
  p.caption = m.caption;
  p.noun = "dialog";
  p.unattendedTakesDefault = false;
  // From here on, every push to p.rows is paired with a push to bound.
  bound.clear();
  std::vector<std::string> unavailable;
  bool defaultFound = false;
  const auto& controls = m.controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    CVDlgControl* c = controls[i].get();
    if (c->kind() == CVDlgKind::Button) {
      const CVDlgButton* b = static_cast<const CVDlgButton*>(c);
      // If several buttons are marked as default, the first one wins. The size is read before the
      // button is added, so it is this button's index.
      if (b->isDefault && !defaultFound) {
        p.defaultButton = p.buttons.size();
        defaultFound = true;
      }
      p.buttons.push_back({b->id(), b->text});
      if (!b->enabled) unavailable.push_back(b->text);
      continue;
    }
    std::string label;
    if (c->kind() == CVDlgKind::Static) {
      // A static control right before an edit, drop-down list or list view becomes that field's
      // label and is consumed with it. In front of anything else it is a text row of its own, and
      // it is dropped if empty.
      const bool labels = i + 1 < controls.size() && (controls[i + 1]->kind() == CVDlgKind::Edit ||
                                                       controls[i + 1]->kind() == CVDlgKind::ComboBox ||
                                                       controls[i + 1]->kind() == CVDlgKind::ListView);
      if (!labels) {
        if (!c->text.empty()) {
          p.rows.push_back(textRow(c->text));
          bound.push_back(nullptr);
        }
        continue;
      }
      label = c->text;
      c = controls[++i].get();
    }
    cvprompt::Row row;
    row.id = c->id();
    row.hasField = true;
    row.editable = c->enabled;
    switch (c->kind()) {
      case CVDlgKind::Edit: {
        const CVDlgEdit* e = static_cast<const CVDlgEdit*>(c);
        row.secret = e->password;
        row.limit = e->limit;
        row.text = e->text;
        // A password is kept out of the label, because the label is displayed.
        row.label = e->password ? label : withValue(label, e->text, terminal);
        break;
      }
      case CVDlgKind::ComboBox: {
        const CVDlgComboBox* cb = static_cast<const CVDlgComboBox*>(c);
        // The entries go in as text rows ahead of the field itself, so the user sees the numbers
        // before answering.
        addEntryRows(*cb, p, bound);
        row.text = cb->chosenText();
        row.label = withValue(label, row.text, terminal);
        // A list without entries offers nothing to answer, and runModal skips rows that are not
        // editable.
        row.editable = row.editable && !cb->entries.empty();
        break;
      }
      case CVDlgKind::ListView: {
        const CVDlgListView* l = static_cast<const CVDlgListView*>(c);
        addListRows(*l, p, bound);
        row.text = selectionText(*l);
        row.label = withValue(label, row.text, terminal);
        row.editable = row.editable && !l->rows.empty();
        break;
      }
      case CVDlgKind::CheckBox: {
        const CVDlgCheckBox* cb = static_cast<const CVDlgCheckBox*>(c);
        row.text = cb->checked ? "yes" : "no";
        row.label = withValue(c->text + ":", row.text, terminal);
        break;
      }
      default:
        break;
    }
    p.rows.push_back(row);
    bound.push_back(c);
  }
  // Disabled buttons stay among the prompt's buttons; the user is told here, and runModal rejects
  // them unless the answer itself enables them.
  for (const std::string& b : unavailable) {
    p.rows.push_back(textRow("(" + b + " is greyed out)"));
    bound.push_back(nullptr);
  }
  return p;
}

// A field's name for notes: its label without the colon.
std::string nameOf(const cvprompt::Row& row, const CVDlgControl& c) {
  // Undoes what promptOf added to the label: "GeoRaster Tables: [A.B]" becomes "GeoRaster Tables".
  // A check box uses its own text, which never had the value appended.
  std::string name = c.kind() == CVDlgKind::CheckBox ? c.text : row.label;
  const size_t bracket = name.find(" [");
  if (c.kind() != CVDlgKind::CheckBox && bracket != std::string::npos) name.resize(bracket);
  while (!name.empty() && (name.back() == ':' || name.back() == ' ')) name.pop_back();
  return name.empty() ? std::string("The field") : name;
}

// The contents of every list but one, to tell whether a change refilled
// another list.
std::vector<uint64_t> listRevisions(const CVDialogModel& m, const CVDlgControl* except) {
  // Compares counters instead of texts, so a refill that brings back the same entries still
  // counts. The control being changed is left out, since only effects on other lists matter.
  std::vector<uint64_t> out;
  for (const auto& c : m.controls()) {
    if (c.get() == except) continue;
    if (c->kind() == CVDlgKind::ComboBox) out.push_back(static_cast<const CVDlgComboBox*>(c.get())->revision);
    if (c->kind() == CVDlgKind::ListView) out.push_back(static_cast<const CVDlgListView*>(c.get())->revision);
  }
  return out;
}

// The outcome of applying one answer. Refilled stops runModal from applying the remaining fields
// and the button; Refused leaves the control alone and adds a note, while the rest of the answer
// still goes ahead.
enum class Applied { Unchanged, Changed, Refilled, Refused };

// What the user typed into one field, applied to its control.
Applied applyField(CVDialogModel& m, CVDlgControl& c, const cvprompt::Row& row, const std::string& typed, bool terminal,
                   std::string& note) {
  switch (c.kind()) {
    case CVDlgKind::Edit: {
      CVDlgEdit& e = static_cast<CVDlgEdit&>(c);
      // On a terminal an empty answer keeps a text that was shown.
      if (typed == e.text || (terminal && typed.empty() && !e.password)) return Applied::Unchanged;
      m.userType(e.id(), typed);
      return Applied::Changed;
    }
    case CVDlgKind::ComboBox: {
      CVDlgComboBox& cb = static_cast<CVDlgComboBox&>(c);
      const std::string t = trimmed(typed);
      if (t.empty() || t == cb.chosenText()) return Applied::Unchanged;
      int entry = -1;
      // The text of an entry is tried before its number, so an entry that is itself called "2"
      // wins over the second entry.
      for (size_t i = 0; i < cb.entries.size() && entry < 0; ++i)
        if (cb.entries[i] == t) entry = (int)i;
      // Fewer than ten digits always fit in a long, so strtol can't overflow.
      if (entry < 0 && t.size() < 10 && t.find_first_not_of("0123456789") == std::string::npos) {
        const long n = std::strtol(t.c_str(), nullptr, 10);
        if (n >= 1 && (size_t)n <= cb.entries.size()) entry = (int)n - 1;
      }
      if (entry < 0) {
        note += "(" + nameOf(row, c) + ": there is no entry \"" + t + "\"; the choice is left as it was)\n";
        return Applied::Refused;
      }
      // Typing the number of the current entry must not reach userChoose, which would call the
      // handler and refill the dependent lists for nothing.
      if (entry == cb.chosen) return Applied::Unchanged;
      // Taken before the choice, because userChoose runs the handler that may refill other lists.
      // In the browse dialog, choosing another table resets the column list, so the counters
      // differ and the result is Refilled.
      const std::vector<uint64_t> before = listRevisions(m, &c);
      m.userChoose(cb.id(), entry);
      return listRevisions(m, &c) != before ? Applied::Refilled : Applied::Changed;
    }
    case CVDlgKind::ListView: {
      CVDlgListView& l = static_cast<CVDlgListView&>(c);
      const std::string t = trimmed(typed);
      // An empty answer keeps the selection, on a terminal or from a script.
      if (t.empty() || t == selectionText(l)) return Applied::Unchanged;
      std::vector<size_t> rows;
      if (!parseRows(t, l.rows.size(), rows)) {
        note += "(" + nameOf(row, c) + ": \"" + t + "\" names no rows 1 to " + std::to_string(l.rows.size()) +
                "; the selection is left as it was)\n";
        return Applied::Refused;
      }
      const std::vector<uint64_t> before = listRevisions(m, &c);
      m.userSelectRows(l.id(), rows);
      return listRevisions(m, &c) != before ? Applied::Refilled : Applied::Changed;
    }
    case CVDlgKind::CheckBox: {
      CVDlgCheckBox& cb = static_cast<CVDlgCheckBox&>(c);
      const std::string t = trimmed(typed);
      bool value = cb.checked;
      if (t.empty()) return Applied::Unchanged;
      if (!parseCheck(t, value)) {
        note += "(" + nameOf(row, c) + ": answer yes or no; it is left as it was)\n";
        return Applied::Refused;
      }
      // userCheck calls the handler even when the state stays the same, so an unchanged answer
      // stops here.
      if (value == cb.checked) return Applied::Unchanged;
      m.userCheck(cb.id(), value);
      return Applied::Changed;
    }
    default:
      return Applied::Unchanged;
  }
}

}  // namespace

// Draws the model as it stands, without running onInit or asking anything. Values are left out of
// the labels, as they are meant for the terminal alone.
std::string renderDialog(const CVDialogModel& model) {
  std::vector<CVDlgControl*> bound;
  return cvprompt::render(promptOf(model, bound, false));
}

void setDialogObserver(CVDialogObserver observer, void* context) {
  // The context is stored first and runModal loads the function first, so a newly set function is
  // not called with the context that preceded it.
  g_observerContext.store(context);
  g_observer.store(observer);
}

INT_PTR runModal(CVDialogModel& model, HWND) {
  model.restart();
  model.onInit();
  // onInit may already have ended the dialog, in which case nothing is shown.
  if (model.ended()) return model.result();
  const bool terminal = !dialogIsScripted();
  // Each round shows the dialog once; a model that never ends gets as many
  // rounds as the user or the script gives answers.
  for (int round = 0; round < 1000; ++round) {
    std::vector<CVDlgControl*> bound;
    // Built anew each round, because the last answer may have changed lists, values or enabled
    // buttons.
    const cvprompt::Prompt prompt = promptOf(model, bound, terminal);
    if (CVDialogObserver observer = g_observer.load()) observer(model, g_observerContext.load());
    const cvprompt::Answer answer = cvprompt::run(prompt);
    if (answer.kind == cvprompt::Answer::NOT_SHOWN) {
      SetLastError(ERROR_NOT_SUPPORTED);  // nobody to ask
      return -1;
    }
    if (answer.kind == cvprompt::Answer::CLOSED) {
      // The handler is called directly, so closing works without a Cancel button. A model that
      // doesn't end on it gives -1.
      model.onCommand(IDCANCEL);  // as Escape does
      return model.ended() ? model.result() : -1;
    }
    // Handled before any field is applied, so what was typed along with Cancel is discarded. If
    // there is no enabled Cancel button, the handler is called directly.
    if (answer.buttonId == IDCANCEL) {
      if (!model.userPress(IDCANCEL)) model.onCommand(IDCANCEL);
      if (model.ended()) return model.result();
      continue;
    }
    std::string note;
    bool refilled = false;
    // Stops at the first refill: the remaining answers refer to lists as they were shown. Row
    // numbers typed for one table's objects would otherwise select objects of another.
    for (size_t i = 0; i < prompt.rows.size() && i < bound.size() && i < answer.texts.size() && !refilled; ++i) {
      if (bound[i] == nullptr || !prompt.rows[i].editable) continue;
      const Applied a = applyField(model, *bound[i], prompt.rows[i], answer.texts[i], terminal, note);
      refilled = a == Applied::Refilled;
      if (model.ended()) return model.result();
    }
    // The button isn't pressed after a refill either, so the user can answer again with the new
    // lists in view.
    if (refilled) {
      note += "(the lists changed: the dialog is shown again)\n";
    } else {
      // The enabled state is read after the fields were applied. In the browse dialog, one answer
      // can therefore select a row and press OK, although OK was greyed out when the prompt was
      // drawn.
      CVDlgButton* b = model.button(answer.buttonId);
      if (b != nullptr && !b->enabled) note += "(" + b->text + " is not available: nothing was done)\n";
      else if (!model.userPress(answer.buttonId)) model.onCommand(answer.buttonId);
    }
    // Written before the end check, so notes about refused fields appear even when the button
    // closes the dialog.
    if (!note.empty()) dialogWriteToUser(note);
    if (model.ended()) return model.result();
  }
  SetLastError(ERROR_NOT_SUPPORTED);
  return -1;
}

}  // namespace Corvane
