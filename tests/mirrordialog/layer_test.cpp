// The MFC-like layer under zelFetch, on its scripted back-end: message maps
// searched from the most derived class, a worker thread's calls carried
// over to the user-interface thread (window calls, posted commands, message
// boxes of any code), unattended boxes, and messages to windows that are
// gone.
#include "mirrordialog/ZelFetchTestUtil.h"

#include <atomic>

#include "mirror/dialog/CZelFetchIds.h"
#include "mirror/dialog/CZelFetchResources.h"

using namespace cvtest;

namespace {

// A dialog of the status template that notes the commands it gets and the
// thread they ran on.
class Probe : public CDialog {
 public:
  Probe() : CDialog(Corvane::IDD_STATUS) { Corvane::zelFetchResources(); }
  std::vector<std::string> seen;
  std::vector<bool> onUiThread;

 protected:
  void record(const std::string& what) {
    seen.push_back(what);
    onUiThread.push_back(cvmfc::onUiThread());
  }
  void OnOne() { record("one"); }
  void OnRange(UINT id) { record("range " + std::to_string(id)); }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Probe, CDialog)
  ON_COMMAND(500, &Probe::OnOne)
  ON_COMMAND_RANGE(500, 510, &Probe::OnRange)
END_MESSAGE_MAP()

// Takes one command of its base's range for itself.
class DerivedProbe : public Probe {
 protected:
  void OnFive() { record("five"); }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(DerivedProbe, Probe)
  ON_COMMAND(505, &DerivedProbe::OnFive)
END_MESSAGE_MAP()

// What the worker saw.
struct WorkerView {
  DerivedProbe* dialog = nullptr;
  std::string textBack;
  int boxAnswer = 0;
  int unattendedAnswer = 0;
  std::atomic<bool> worked{false};
};

UINT probeWorker(LPVOID parameter) {
  WorkerView& v = *static_cast<WorkerView*>(parameter);
  CWnd* d = v.dialog;
  for (WPARAM id : {500, 505, 506, 600}) d->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
  d->SetDlgItemText(Corvane::IDC_STATUS_TEXT, "from the worker");
  d->GetDlgItemText(Corvane::IDC_STATUS_TEXT, v.textBack);
  // Boxes of code that knows nothing of the layer.
  v.boxAnswer = ::MessageBoxA(nullptr, "Go on?", "Question", MB_OKCANCEL | MB_ICONQUESTION);
  v.unattendedAnswer = ::MessageBoxA(nullptr, "Really?", "Again", MB_YESNO | MB_DEFBUTTON2);
  v.worked = true;
  d->PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
  return 0;
}

}  // namespace

class MfcLayer : public ZelFetchSession {};

TEST_F(MfcLayer, AWorkersCallsRunOnTheUserInterfaceThreadThroughTheMessageMaps) {
  WorkerView view;
  DerivedProbe probe;
  view.dialog = &probe;
  cvmfc::addScriptCall("start", [&](const cvmfc::Active&) {
    ASSERT_NE(AfxBeginThread(probeWorker, &view), nullptr);
  });
  INT_PTR result = 0;
  const Transcript& t = play("130 call start\nbox answer cancel\n", [&] { result = probe.DoModal(); });
  expectScriptClean();
  EXPECT_TRUE(view.worked);
  EXPECT_EQ(result, IDCANCEL);

  // 500 is the first entry's, 505 the derived class's, 506 the base's range;
  // 600 is nobody's and gets the default handling. All on the dialog's own
  // thread.
  EXPECT_EQ(probe.seen, (std::vector<std::string>{"one", "five", "range 506"}));
  EXPECT_EQ(probe.onUiThread, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(view.textBack, "from the worker");
  EXPECT_TRUE(t.has("text 130 1006 \"from the worker\"")) << t.text();

  EXPECT_EQ(view.boxAnswer, IDCANCEL);
  EXPECT_TRUE(t.has("box \"Question\" owner none icon question buttons OK/Cancel text \"Go on?\"")) << t.text();
  // Nobody answers the second box: its default button does.
  EXPECT_EQ(view.unattendedAnswer, IDNO);
  EXPECT_TRUE(t.has("script: no answer for the box: its default button No")) << t.text();
  EXPECT_EQ(t.entries.back(), "end 130 2");

  // The window is gone: a message to it is refused, and nothing reaches
  // the object.
  EXPECT_FALSE(probe.PostMessage(WM_COMMAND, MAKEWPARAM(500, 0), 0));
  cvmfc::runPendingCalls();
  EXPECT_EQ(probe.seen.size(), 3u);
}

TEST_F(MfcLayer, OnlyNormalPriorityWorkersWithoutFlagsStart) {
  static std::atomic<int> runs{0};
  auto proc = [](LPVOID) -> UINT {
    ++runs;
    return 0;
  };
  EXPECT_EQ(AfxBeginThread(proc, nullptr, 2), nullptr);
  EXPECT_EQ(AfxBeginThread(proc, nullptr, THREAD_PRIORITY_NORMAL, 0, 4), nullptr);
  EXPECT_EQ(AfxBeginThread(nullptr, nullptr), nullptr);
  EXPECT_NE(AfxBeginThread(proc, nullptr), nullptr);
  AfxWaitForThreads();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(AfxRunningThreadCount(), 0);
}
