// The user-interface thread: the back-end in use, the calls other threads
// carry over to it, the stack of windows in front of the user and the
// transcript.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/mfc/mfcbackend.h"
#include "platform/win32/windialog.h"

namespace cvmfc {

namespace {

// Held by shared_ptr from both the queue and a waiting caller, so it outlives its removal from the
// queue.
struct Call {
  std::function<void()> run;
  bool waited = false;  // someone waits for done
  bool done = false;
};

struct UiState {
  std::mutex lock;
  std::condition_variable changed;  // a call was queued or done, or a thread ended
  std::deque<std::shared_ptr<Call>> calls;
  unsigned signals = 0;  // thread ends and wakes since the user-interface thread last looked
  int workers = 0;       // threads begun with AfxBeginThread that have not ended
  // The default id stands for no user-interface thread; onUiThread then answers true on every
  // thread.
  std::thread::id uiThread;
  std::vector<Active> active;  // user-interface thread only
};

UiState& state() {
  static UiState s;
  return s;
}

std::atomic<Backend*> g_backend{nullptr};

struct Transcript {
  std::mutex lock;
  std::function<void(const std::string&)> sink;
};

Transcript& transcript() {
  static Transcript t;
  return t;
}

int layerMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return showMessageBox(owner, text, caption, type);
}

}  // namespace

// The calling thread becomes the user-interface thread. Its id is set before the back-end is
// published, so a thread that sees the new back-end also finds the id. The pointer is only stored,
// so the back-end must live until another one or null is installed.
void installBackend(Backend* backend) {
  UiState& s = state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.uiThread = backend != nullptr ? std::this_thread::get_id() : std::thread::id();
  }
  g_backend.store(backend);
  dialogSetMessageBoxHandler(backend != nullptr ? &layerMessageBox : nullptr);
}

Backend* backend() { return g_backend.load(); }

bool onUiThread() {
  UiState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.uiThread == std::thread::id() || s.uiThread == std::this_thread::get_id();
}

// Runs directly when there is no back-end or the caller is on the right thread already; queueing
// there would wait for itself. Otherwise it blocks until runPendingCall has finished the call,
// which is why callers may capture their locals by reference. The user-interface thread must keep
// taking calls meanwhile.
void callOnUiThread(const std::function<void()>& run) {
  Backend* b = backend();
  if (b == nullptr || onUiThread()) {
    run();
    return;
  }
  UiState& s = state();
  auto call = std::make_shared<Call>();
  call->run = run;
  call->waited = true;
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.calls.push_back(call);
  }
  s.changed.notify_all();
  b->wake();
  // The predicate is tested before sleeping, so a call that finished between the wake and this
  // line is not missed.
  std::unique_lock<std::mutex> g(s.lock);
  s.changed.wait(g, [&] { return call->done; });
}

// Queues even when called on the user-interface thread, so run happens later, after the calls
// already waiting. Without a back-end it stays queued until someone takes it.
void postToUiThread(std::function<void()> run) {
  UiState& s = state();
  auto call = std::make_shared<Call>();
  call->run = std::move(run);
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.calls.push_back(call);
  }
  s.changed.notify_all();
  if (Backend* b = backend()) b->wake();
}

// Takes the oldest call and runs it with the lock released, because the call may queue others or
// open a modal loop that takes the next ones itself.
bool runPendingCall() {
  UiState& s = state();
  std::shared_ptr<Call> call;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.calls.empty()) return false;
    call = s.calls.front();
    s.calls.pop_front();
  }
  try {
    call->run();
  } catch (...) {
    // A call that throws must still release its caller.
    note("error: a call carried over to the user-interface thread threw");
  }
  {
    std::lock_guard<std::mutex> g(s.lock);
    call->done = true;
  }
  if (call->waited) s.changed.notify_all();
  return true;
}

// Also runs the calls that are queued while it works, and counts them.
int runPendingCalls() {
  int n = 0;
  while (runPendingCall()) ++n;
  return n;
}

// Returns at once when a call or a signal is already there: a worker that ended just before leaves
// signals at 1, which is consumed here. Queued calls are left for runPendingCall. False means that
// the time ran out.
bool waitForCall(int milliseconds) {
  UiState& s = state();
  std::unique_lock<std::mutex> g(s.lock);
  bool woken = s.changed.wait_for(g, std::chrono::milliseconds(milliseconds),
                                  [&] { return !s.calls.empty() || s.signals != 0; });
  s.signals = 0;
  return woken;
}

void signalUiThread() {
  UiState& s = state();
  {
    std::lock_guard<std::mutex> g(s.lock);
    ++s.signals;
  }
  s.changed.notify_all();
}

void workerStarted() {
  UiState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.workers;
}

void workerEnded() {
  UiState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  --s.workers;
  ++s.signals;
  // Still under the lock: whoever sees the count drop has to take the lock
  // first, so this thread is done with the condition by then.
  s.changed.notify_all();
}

int runningWorkers() {
  UiState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.workers;
}

void pushActive(const Active& active) { state().active.push_back(active); }

void popActive() {
  if (!state().active.empty()) state().active.pop_back();
}

// Leaves out untouched when no window is in front.
bool activeWindow(Active& out) {
  if (state().active.empty()) return false;
  out = state().active.back();
  return true;
}

std::string Active::name() const {
  switch (kind) {
    case DIALOG: return dialog != nullptr ? std::to_string(dialog->GetTemplateId()) : std::string("none");
    case BOX: return "box";
    case FOLDER: return "folder";
  }
  return "none";
}

void setTranscript(std::function<void(const std::string&)> sink) {
  Transcript& t = transcript();
  std::lock_guard<std::mutex> g(t.lock);
  t.sink = std::move(sink);
}

// The sink runs with the transcript's lock held, so it must not call note or setTranscript itself.
// Without a sink the line is appended to the file named by the environment, opened anew for each
// line; failures there drop the line silently.
void note(const std::string& line) {
  Transcript& t = transcript();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.sink) {
    t.sink(line);
    return;
  }
  const char* path = std::getenv("CV_MFC_TRANSCRIPT");
  if (path == nullptr || *path == '\0') return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  const char* p = text.data();
  size_t left = text.size();
  // write may take only part of the text, so the loop goes on from where it stopped.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= (size_t)n;
  }
  ::close(fd);
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up (UTF-8 text) are copied as they are and not taken for
  // control characters. Byte 0x01 comes out as \x01.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += (char)c;
        }
    }
  }
  return out + "\"";
}

}  // namespace cvmfc
