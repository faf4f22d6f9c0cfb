// The reference-list raster plug-in (module zel): what happens when the host
// loads and unloads it, and openZelContentSource, the one routine through
// which every open of a reference-list file passes.
//
// Attach (zelDllMain with reason 1, run when the module is loaded):
//   CV_ARCGIS_LOGFILE names the trace log (zelplugin/start/CVZelTrace.h);
//   "Dll Loading" is traced; CV_ARCGIS_TRANSPORT_FORMAT (when set and not
//   empty) is the transport format asked of streaming content, else "jpg";
//   the login dialog's resources are registered under the module; the
//   host's window is looked up (none here: "ArcMap window not found" is
//   traced and dialogs have no owner); the keychain is made (a failure
//   refuses the load); then the settings that steer the plug-in and the
//   components it loads are traced, one "NAME=value" line each, passwords in
//   URLs removed. Nothing else of the environment is written: other
//   variables may hold secrets.
// Detach (reason 0): "Dll Unloading", tracing off, the keychain's passwords
//   wiped and the plug-in's reference to it released. The engine is not
//   touched.
//
// The engine: made by class id at an open when the plug-in holds none (a
// failed creation is tried once more after CoInitializeEx on the calling
// thread), given the keychain, and released by zelReleaseEngine, which
// every file close calls; the next open makes a new one. Content sources
// still open keep their own references to the engine they came from. The
// held engine is guarded by a lock, so opens and closes on several host
// threads never use an engine another thread released.
#pragma once

#include "foundation/com/CVInterfaces.h"
#include "platform/win32/wintypes.h"

namespace Corvane {

class CVvHwndKeychain;

// The transport format asked of streaming content when none is set.
constexpr const char* DEF_TRANSPORT_FORMAT = "jpg";

// The body of the module's DllMain: reasons 1 (attach) and 0 (detach) are
// handled, every other one does nothing. TRUE, except an attach whose
// keychain cannot be made.
BOOL zelDllMain(HMODULE module, DWORD reason, LPVOID reserved);
// The plug-in is attached and its keychain exists: the exports serve.
bool zelAttached();

// The URL named by the reference-list file at path, in an initialised
// content source (the caller holds its only reference): true, or false with
// *content null. The first line of the file is the URL; it ends at a line
// feed or a carriage return, or at the end of the file. A line longer than
// the engine's reference lists allow is refused, never cut.
bool openZelContentSource(const char* path, ICVContentImp** content);

// What a file close does to the engine: the plug-in's reference goes.
void zelReleaseEngine();
// The engine held now (no reference added), or null.
ICVRenderingEngine* zelEngine();

CVvHwndKeychain* zelKeychain();
// cvs_transportFormat: the format set at attach, or null.
const char* zelTransportFormat();

// A copy of text in a zero-filled block of the process heap (HeapAlloc),
// which the host frees; null for null or when memory is short.
char* zelDupString(const char* text);

}  // namespace Corvane
