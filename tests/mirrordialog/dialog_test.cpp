// zelFetch's dialogs and worker on the layer's scripted back-end, in this
// process: what the user is shown (the transcript), what the import writes
// (against the loopback peer), and the preferences file it keeps.
#include "mirrordialog/ZelFetchTestUtil.h"

#include "mirror/dialog/CAboutDlg.h"
#include "mirror/dialog/CStatusDlg.h"
#include "mirror/dialog/CZelFetchDlg.h"
#include "mirror/dialog/CZelFetchIds.h"
#include "mirror/dialog/CZelFetchResources.h"
#include "mirror/dialog/Dialogger.h"
#include "platform/mfc/mfcres.h"
#include "support/env_scope.h"

using namespace cvtest;
using Corvane::CStatusDlg;

namespace {

// The lines of the main dialog's look after a start with these fields.
std::vector<std::string> mainLook(const std::string& host, const std::string& port, const std::string& dir) {
  // Only the three edit fields vary. The preferences file holds just the server, the port and the
  // folder, so the check boxes are expected in the same state after any start.
  return {"  1000 edit " + cvmfc::quoted(host),
          "  1001 edit " + cvmfc::quoted(port),
          "  1005 edit " + cvmfc::quoted(dir),
          "  1012 check \"Only import georeferenced images\" on",
          "  1013 check \"Write AUX files (recommended for ArcGIS)\" on",
          "  1008 check \"Write AXL files (required for ArcIMS)\" on",
          "  1007 check \"Write World files (used by ArcIMS)\" off",
          "  1 defbutton \"OK\"",
          "  2 button \"Cancel\"",
          "  1014 button \"Debug\" hidden",
          "  icons big 128 small 128",
          "  system menu: \"&Close\" 61536, separator, \"&About zelFetch...\" 16"};
}

// Every one of lines is a line of the transcript entry.
void expectLines(const std::string& entry, const std::vector<std::string>& lines) {
  // The entry is cut into lines and each expected line must equal one of them in full. Their order
  // and any further lines, such as the title line with its position, do not matter.
  std::vector<std::string> have;
  std::istringstream in(entry);
  for (std::string l; std::getline(in, l);) have.push_back(l);
  for (const std::string& l : lines)
    EXPECT_NE(std::find(have.begin(), have.end(), l), have.end()) << "missing line " << l << " in\n" << entry;
}

// The Modified line of a preferences file cut out, for comparing.
std::string withoutModified(std::string text) {
  // The line end stays, so an empty line is left where the Modified line was; prefsText has that
  // empty line too. If no line end follows, everything from the marker on is cut. A text without
  // the marker comes back as it was.
  size_t a = text.find("<!-- Modified: ");
  if (a != std::string::npos) text.erase(a, text.find('\n', a) - a);
  return text;
}

// The file expected for these values, as it looks after withoutModified. The port is written in
// every case; an empty server or folder has no element at all.
std::string prefsText(const std::string& server, int port, const std::string& dir) {
  std::string s = "<?xml version='1.0' encoding='utf-8'?>\n<!-- ZelFetch Preferences File -->\n\n"
                  "<ZelFetch Version='1.0'>\n";
  if (!server.empty()) s += "   <Server>" + server + "</Server>\n";
  s += "   <Port>" + std::to_string(port) + "</Port>\n";
  if (!dir.empty()) s += "   <ImageDir>" + dir + "</ImageDir>\n";
  return s + "</ZelFetch>\n";
}

// Writes the file through the program's own preferences class and returns the bytes on disk, so
// that a test can show later that the program left them alone.
std::string writePrefs(const std::string& path, const std::string& server, int port, const std::string& dir) {
  Corvane::CZelFetchPrefs p;
  p.m_server = server;
  p.m_port = port;
  p.m_imageDir = dir;
  EXPECT_TRUE(p.saveTo(path, 1797728258));
  return readWholeFile(path);
}

}  // namespace

// Adds nothing to the session but a suite name. gtest builds a new object for each test, so every
// test starts with its own temporary folder and an empty transcript.
class ZelFetchDialog : public ZelFetchSession {};

TEST_F(ZelFetchDialog, StartShowsThePreferencesAndTheDefaultOptions) {
  const std::string before = writePrefs(prefsPath(), "srv.example", 8080, "/data/images");
  // A script line names a dialog and what is done in it. Here the main dialog, 102, is dumped into
  // the transcript and then its button 2, Cancel, is pressed.
  const Transcript& t = play("102 look\n102 click 2\n");
  expectScriptClean();
  const int look = t.find("look 102 \" Import from Tessel Server\" at ");
  ASSERT_GE(look, 0) << t.text();
  expectLines(t.entries[look], mainLook("srv.example", "8080", "/data/images"));
  // An end entry gives the dialog and its result: 102 ended with 2, which is IDCANCEL.
  EXPECT_EQ(t.entries.back(), "end 102 2");
  EXPECT_FALSE(t.has("show 130"));
  // Cancel saves nothing.
  EXPECT_EQ(readWholeFile(prefsPath()), before);
}

TEST_F(ZelFetchDialog, FirstStartShowsTheDefaults) {
  // USERPROFILE is taken out of the way and HOME is set, so that the default folder does not
  // depend on who runs the test.
  EnvScope profile("USERPROFILE", nullptr);
  EnvScope home("HOME", "/home/someone");
  const Transcript& t = play("102 look\n102 key escape\n");
  expectScriptClean();
  const int look = t.find("look 102 ");
  ASSERT_GE(look, 0) << t.text();
  expectLines(t.entries[look], mainLook("localhost", "80", "/home/someone"));
  EXPECT_EQ(t.entries.back(), "end 102 2");
  // There was no file at the start and Escape must not create one. "<missing>" is the text that
  // stands for a file that is not there.
  EXPECT_EQ(readWholeFile(prefsPath()), "<missing>");
}

TEST_F(ZelFetchDialog, WithoutQuotesOnTheCommandLineNoPreferencesAreReadOrWritten) {
  const std::string theirs = writePrefs(prefsPath(), "srv.example", 8080, "/data/images");
  // Replaces the quoted command line from SetUp. It has to come before play(), which starts the
  // program that reads it.
  AfxSetCommandLine(binDir() + "/zelFetch");
  EnvScope home("HOME", "/home/someone");
  // OK with a folder that does not exist goes through the step that would save the preferences but
  // stops before an import, so this test needs no server.
  const Transcript& t = play("102 look\n102 set 1005 /nonexistent/x\n102 click 1\nbox answer OK\n102 click 2\n");
  expectScriptClean();
  const int look = t.find("look 102 ");
  ASSERT_GE(look, 0) << t.text();
  expectLines(t.entries[look], mainLook("localhost", "80", "/home/someone"));
  // OK saved into no file: the one beside the program is untouched.
  EXPECT_EQ(readWholeFile(prefsPath()), theirs);
  // Also catches a preferences file written beside the program under some other name.
  EXPECT_EQ(treeOf(binDir()), std::vector<std::string>{"zelFetchPrefs.xml"});
}

TEST_F(ZelFetchDialog, ImportMirrorsTheWholeServerAsZelGetDoes) {
  CV_REQUIRE_HTTP_PEER();
  const std::string host = "127.0.0.1", port = std::to_string(HttpPeer::get().port());
  // The World files box, 1007, starts off and is switched on; the other three are on from the
  // start. Together they match the options -g -u -x -w given to the console tool below.
  const Transcript& t = play("102 set 1000 " + host + "\n102 set 1001 " + port + "\n102 set 1005 " + workDir() +
                             "\n102 check 1007 1\n102 click 1\nbox answer OK\n");
  expectScriptClean();

  // The status dialog over the main one, d = (main width - own width) / 2
  // from its left and top edges.
  Placement main, status;
  ASSERT_TRUE(placementOf(t.entries[t.find("show 102 ")], main)) << t.text();
  ASSERT_TRUE(placementOf(t.entries[t.find("show 130 \"Status\"")], status)) << t.text();
  // The same distance is used for both edges, and it comes from the widths alone: with a main
  // dialog 400 wide and a status dialog 300 wide it would be 50 to the right and 50 down.
  const int d = (main.w - status.w) / 2;
  EXPECT_EQ(status.x, main.x + d);
  EXPECT_EQ(status.y, main.y + d);
  EXPECT_TRUE(t.has("show 130 \"Status\" at " + std::to_string(main.x + d) + "," + std::to_string(main.y + d) + " ") &&
              t.entries[t.find("show 130 ")].find(" owner 102") != std::string::npos)
      << t.text();

  // Progress in control 1006, then the status dialog hides, the box is its,
  // and both dialogs end with OK.
  const int shown = t.find("show 130 "), first = t.find("text 130 1006 ", shown), hidden = t.find("hide 130");
  const int box = t.find("box \"Import Complete\" owner 130 icon information buttons OK text \"You can now use these "
                         "images within ArcGIS and ArcIMS applications.\"");
  ASSERT_GE(first, 0) << t.text();
  EXPECT_EQ(t.entries[first], "text 130 1006 \"Getting catalogs from server\"");
  EXPECT_TRUE(t.has("text 130 1006 \"processing catalog cat1, folder /2008.05/north...\""));
  EXPECT_LT(first, hidden);
  EXPECT_LT(hidden, box);
  EXPECT_LT(box, t.find("end 130 1"));
  // The main dialog closes by itself once the import has worked, so the script needs no click on
  // it after the box.
  EXPECT_EQ(t.entries.back(), "end 102 1");
  // Only messages up to level 6 reach the control: no debug lines.
  for (const std::string& e : t.all("text 130 1006 ")) EXPECT_EQ(e.find("CVCSClient"), std::string::npos) << e;

  // The worker put the current directory back to the target.
  EXPECT_EQ(currentDirectory(), workDir());

  // The preferences hold what was typed.
  EXPECT_EQ(withoutModified(readWholeFile(prefsPath())),
            withoutModified(prefsText(host, HttpPeer::get().port(), workDir())));

  // The same files as the console tool's with the same options.
  IoTempDir console;
  // The bare address makes the console tool mirror the whole server with its subfolders, which is
  // what the dialog does too.
  const ProgramRun zelget = runZelGet({"-g", "-u", "-x", "-w", host + ":" + port}, console.path());
  ASSERT_EQ(zelget.exitCode, 0) << zelget.err;
  const std::string root = host + "_" + port;
  std::map<std::string, std::string> ours = filesOf(workDir() + "/" + root), theirs = filesOf(console.path() + "/" + root);
  // Two empty maps would compare equal, so the dialog's files must be there before the comparison
  // means something.
  ASSERT_FALSE(ours.empty());
  EXPECT_TRUE(ours.count("cat1/l7.ovx.zel") && ours.count("cat1/l7.ovx.zlw") && ours.count("cat1/l7.ovx.aux") &&
              ours.count("cat1/cat1.axl") && ours.count("cat1/2008.05/north/north.axl"));
  EXPECT_EQ(ours["cat1/l7.ovx.zel"], "http://" + host + ":" + port + "/corvane/vexil/getimage?cat=cat1&item=/l7.ovx");
  // The names are compared before the contents, because looking up a missing name in theirs below
  // would add an empty entry for it.
  std::vector<std::string> ourNames, theirNames;
  for (auto& kv : ours) ourNames.push_back(kv.first);
  for (auto& kv : theirs) theirNames.push_back(kv.first);
  EXPECT_EQ(ourNames, theirNames);
  for (auto& kv : ours) {
    std::string mine = kv.second, other = theirs[kv.first];
    // ArcXML names the folder it was written in.
    replaceAll(mine, workDir(), "<dir>");
    replaceAll(other, console.path(), "<dir>");
    EXPECT_EQ(mine, other) << kv.first;
  }
}

TEST_F(ZelFetchDialog, OkBuildsTheServerTextAndTheFlags) {
  // Nothing listens on this port, so each import fails soon after it starts, and the server text
  // and flags can be checked without a server.
  const std::string closed = std::to_string(closedPort());
  struct Row {
    std::string host, port;
    bool world, axl, aux, georef;
    std::string server;
    // World files add 2, AXL files 4, georeferenced images only 8 and AUX files 16, while 1 is set
    // in every row. The first row has all but the world files: 1 + 4 + 16 + 8 = 29. With all four
    // boxes on it is 31.
    uint8_t flags;
    // What the preferences keep of the port field. It can differ from the port used: 8080 is saved
    // even when the host text brings its own port, and an empty or negative field leaves 80.
    int savedPort;
  } rows[] = {
      {"127.0.0.1", closed, false, true, true, true, "127.0.0.1:" + closed, 1 | 4 | 16 | 8, std::stoi(closed)},
      {"http://127.0.0.1/corvane", closed, true, false, false, false, "127.0.0.1:" + closed, 1 | 2, std::stoi(closed)},
      {"127.0.0.1:" + closed, "", false, false, false, false, "127.0.0.1:" + closed, 1, 80},
      {"127.0.0.1:" + closed, "8080", true, true, true, true, "127.0.0.1:" + closed, 31, 8080},
      {"http://127.0.0.1:" + closed + "/x/y", "", false, false, true, false, "127.0.0.1:" + closed, 1 | 16, 80},
      {"//127.0.0.1", closed, false, true, false, false, "127.0.0.1:" + closed, 1 | 4, std::stoi(closed)},
      // A negative port keeps the saved one but is sent as typed.
      {"127.0.0.1", "-5", false, false, false, true, "127.0.0.1:-5", 1 | 8, 80},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.host + " / " + r.port);
    // Without this, a row with an empty port field would find the port saved by the row before it
    // instead of the default 80.
    std::remove(prefsPath().c_str());
    // The status dialog is gone when play() returns, so its values are copied out while it is
    // open. The starting values match no row, so a call that did not take place shows up as a
    // failure.
    std::string seenServer = "<none>";
    int seenFlags = -1;
    // Registered anew in each row, because the function holds references to variables of that row.
    // It runs at the script line "130 call status", while the status dialog is the active one.
    cvmfc::addScriptCall("status", [&](const cvmfc::Active& a) {
      const CStatusDlg* s = dynamic_cast<const CStatusDlg*>(a.dialog);
      ASSERT_NE(s, nullptr);
      seenServer = s->serverText();
      seenFlags = s->flags();
    });
    auto check = [](int id, bool on) { return "102 check " + std::to_string(id) + (on ? " 1\n" : " 0\n"); };
    // The transcript grows over all the rows. Searching from this index keeps an error box of an
    // earlier row from satisfying the check.
    const int start = (int)transcript().entries.size();
    const Transcript& t = play("102 set 1000 " + r.host + "\n102 set 1001 " + r.port + "\n" + check(1007, r.world) +
                               check(1008, r.axl) + check(1013, r.aux) + check(1012, r.georef) + "102 set 1005 " +
                               workDir() + "\n102 click 1\n130 call status\nbox answer OK\n102 click 2\n");
    expectScriptClean();
    EXPECT_EQ(seenServer, r.server);
    EXPECT_EQ(seenFlags, r.flags);
    EXPECT_GE(t.find("box \"Error\" owner 130 icon warning buttons OK text \"There has been an error communicating "
                     "with " + r.server + ".\\nPlease verify",
                     start),
              0)
        << t.text();
    EXPECT_EQ(t.entries.back(), "end 102 2");
    // The host is saved as it was typed, scheme and path included; the cleaned form is used for
    // the connection alone.
    EXPECT_EQ(withoutModified(readWholeFile(prefsPath())), withoutModified(prefsText(r.host, r.savedPort, workDir())));
  }
}

TEST_F(ZelFetchDialog, AFailedImportShowsWhyAndKeepsTheDialog) {
  const std::string port = std::to_string(closedPort());
  // The second look comes after the error box is answered, which shows that the main dialog can be
  // used again.
  const Transcript& t = play("102 set 1000 127.0.0.1\n102 set 1001 " + port + "\n102 set 1005 " + workDir() +
                             "\n102 click 1\nbox answer OK\n102 look\n102 click 2\n");
  expectScriptClean();
  // The detail is the failing step's line: a refused connection is libcurl's
  // code 7.
  const std::string text = Corvane::importFailureText(
      "127.0.0.1:" + port, "[" + std::to_string((int32_t)0x80650007) + "] getting catalogs (m_client.getCatalogs(cats))");
  const int box = t.find("box \"Error\" owner 130 icon warning buttons OK text " + cvmfc::quoted(text));
  ASSERT_GE(box, 0) << t.text();
  // The status dialog is hidden before the box appears but ends only after it is answered, since
  // it is the owner of the box.
  EXPECT_LT(t.find("hide 130"), box);
  EXPECT_GT(t.find("end 130 2"), box);
  // The main dialog is shown again with its fields as they were.
  const int look = t.find("look 102 ", box);
  ASSERT_GE(look, 0);
  expectLines(t.entries[look], {"  1000 edit \"127.0.0.1\"", "  1001 edit \"" + port + "\"",
                                "  1005 edit " + cvmfc::quoted(workDir())});
  EXPECT_EQ(t.entries.back(), "end 102 2");
  // What was made before the failure stays.
  EXPECT_EQ(treeOf(workDir()), std::vector<std::string>{"127.0.0.1_" + port + "/"});
}

TEST_F(ZelFetchDialog, AnInvalidDirectoryIsReportedAndNothingRuns) {
  const Transcript& t =
      play("102 set 1005 /nonexistent/x\n102 click 1\nbox answer OK\n102 look\n102 click 2\n");
  expectScriptClean();
  EXPECT_TRUE(t.has("box \"Error\" owner 102 icon warning buttons OK text \"Invalid directory: /nonexistent/x\""))
      << t.text();
  EXPECT_FALSE(t.has("show 130"));
  EXPECT_TRUE(t.has("look 102 "));
  // The preferences were saved first.
  EXPECT_NE(readWholeFile(prefsPath()).find("<ImageDir>/nonexistent/x</ImageDir>"), std::string::npos);
}

TEST_F(ZelFetchDialog, TheUserCannotCloseTheStatusDialog) {
  // A port that takes the connection but sends nothing keeps the worker waiting, so the status
  // dialog is still open while the script tries to close it. With a closed port the import could
  // end before those keys were played.
  SilentPort silent;
  ASSERT_GT(silent.port(), 0);
  // Closing the port resets the waiting connection. The import then fails, and the error box that
  // the script answers next can appear.
  cvmfc::addScriptCall("release", [&](const cvmfc::Active&) { silent.release(); });
  const Transcript& t = play("102 set 1000 127.0.0.1\n102 set 1001 " + std::to_string(silent.port()) +
                             "\n102 set 1005 " + workDir() +
                             "\n102 click 1\n130 key escape\n130 key enter\n130 close\n130 look\n130 call release\n"
                             "box answer OK\n102 click 2\n");
  expectScriptClean();
  const int look = t.find("look 130 ");
  ASSERT_GE(look, 0) << t.text();
  EXPECT_EQ(t.entries[look].find(" hidden"), std::string::npos);
  EXPECT_GT(t.find("end 130 "), t.find("box \"Error\" owner 130"));
  // The first end of dialog 130 is the one with result 2, and by the line above it comes after the
  // error box. Had Escape, Enter or Close worked, an earlier end entry would be found.
  EXPECT_EQ(t.find("end 130 "), t.find("end 130 2"));
}

TEST_F(ZelFetchDialog, TheCatalogClientsBoxesBelongToNoWindow) {
  CV_REQUIRE_HTTP_PEER();
  // Complete image details added to the second row, so that the cut-off answer is what goes wrong
  // there.
  const std::string info = R"("info": {"width": "10", "height": "10", "bitspersample": "8", "srs": "EPSG:4326",
      "georgn": "0.5,10.5,10.5,0.5"})";
  struct Row {
    std::string site;
    std::string box;  // the client's box
    std::string answer;
    // What importFailureText puts into the failure box. It is the last line logged, which need not
    // be the step that failed first: after Cancel it is the line from the folder's traversal.
    std::string detail;  // the last message, in the failure box
  } rows[] = {
      {R"({"catalogs": [], "answer": {"raw": "<ContentList type='catalog'>\n<Item name='a'>\n</ContentList>"}})",
       "box \"Parse Error\" owner none icon warning buttons OK text \"mismatched tag line#3\"", "OK",
       "[1] getting catalogs (m_client.getCatalogs(cats))"},
      {R"({"catalogs": [{"name": "C", "root": {"folders": [], "images": [{"name": "a.ovx", "answer": {"raw": "<Image"},)" +
           info + R"(}]}}]})",
       "box \"Error \" owner none icon warning buttons OK/Cancel text \"There was an error getting information for "
       "image \\\"/a.ovx\\\" in catalog \\\"C\\\".\\nPerhaps the image is corrupt.\\n\\nPress \\\"OK\\\" to continue, "
       "or \\\"Cancel\\\" to cancel.\"",
       // The last line logged: the failure as the folder's traversal reports it.
       "Cancel", "[1] traversing folder C"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.box);
    const std::string host = putSite(r.site);
    INT_PTR result = 0;
    // Opens the status dialog directly on top of the main one, with the test site as its server
    // and 1 as its flags, instead of going through the fields and OK. The current directory is set
    // first so that the import works inside the temporary folder.
    cvmfc::addScriptCall("import", [&](const cvmfc::Active& a) {
      ASSERT_EQ(chdir(workDir().c_str()), 0);
      CStatusDlg status(a.dialog, host, 1);
      // DoModal returns only when the dialog has ended, so the box answers in the script below are
      // used up while this call is still running.
      result = status.DoModal();
    });
    const int start = (int)transcript().entries.size();
    // The first answer goes to the client's own box and the second to the failure box of the
    // status dialog.
    const Transcript& t = play("102 call import\nbox answer " + r.answer + "\nbox answer OK\n102 click 2\n");
    expectScriptClean();
    EXPECT_EQ(result, IDCANCEL);
    const int client = t.find(r.box, start);
    ASSERT_GE(client, 0) << t.text();
    const int failure = t.find("box \"Error\" owner 130 icon warning buttons OK text " +
                                   cvmfc::quoted(Corvane::importFailureText(host, r.detail)),
                               start);
    // The client's box has no owner and comes first; the failure box belongs to dialog 130 and
    // follows once the import has given up.
    EXPECT_GT(failure, client) << t.text();
  }
}

TEST_F(ZelFetchDialog, TheAboutBoxShowsTheVersion) {
  // The low four bits of a WM_SYSCOMMAND value are used by the system and have to be masked off:
  // 31 & 0xFFF0 is 16, the menu's About entry. So this message must open the same box as 16 does.
  cvmfc::addScriptCall("sys31", [](const cvmfc::Active& a) { a.dialog->SendMessage(WM_SYSCOMMAND, 31, 0); });
  const Transcript& t = play("102 sys 16\n100 look\n100 key enter\n102 call sys31\n100 close\n102 sys 61536\n");
  expectScriptClean();
  EXPECT_TRUE(t.has("text 100 1013 \"zelFetch Version 6.1.2.2248\""));
  const int look = t.find("look 100 \"About zelFetch\" at ");
  ASSERT_GE(look, 0) << t.text();
  expectLines(t.entries[look], {"  - icon 128", "  1013 static \"zelFetch Version 6.1.2.2248\"", "  1 defbutton \"OK\""});
  EXPECT_TRUE(t.has("show 100 \"About zelFetch\"") && t.entries[t.find("show 100 ")].find("owner 102") != std::string::npos);
  // The box was opened twice: Enter pressed its default button and gave 1, and closing the window
  // gave 2.
  EXPECT_EQ(t.all("end 100 "), (std::vector<std::string>{"end 100 1", "end 100 2"}));
  // The system menu's Close has its default handling: the dialog's Cancel.
  EXPECT_EQ(t.entries.back(), "end 102 2");
  EXPECT_EQ(Corvane::zelFetchVersion(), "6.1.2.2248");
}

TEST_F(ZelFetchDialog, BrowseChoosesTheTargetDirectory) {
  EnvScope profile("USERPROFILE", nullptr);
  EnvScope home("HOME", "/home/someone");
  const std::string pick = workDir() + "/pick";
  // The folder has to exist before the script chooses it.
  ASSERT_EQ(mkdir(pick.c_str(), 0755), 0);
  const Transcript& t = play("102 set 1005 /before\n102 click 1004\nfolder choose " + pick +
                             "\n102 click 1004\nfolder cancel\n102 look\n102 click 2\n");
  expectScriptClean();
  EXPECT_EQ(t.all("folder \"Choose folder to populate...\" owner 102").size(), 2u) << t.text();
  // The entries show what the program put into the field: the default at the start, then the
  // chosen folder. The text set by the script is not among them, and the cancelled second choice
  // adds nothing.
  EXPECT_EQ(t.all("text 102 1005 "),
            (std::vector<std::string>{"text 102 1005 \"/home/someone\"", "text 102 1005 " + cvmfc::quoted(pick)}));
  EXPECT_TRUE(t.has("answer folder cancelled"));
  expectLines(t.entries[t.find("look 102 ")], {"  1005 edit " + cvmfc::quoted(pick)});
}

// Painting is tried once while minimised and once after restoring, and just one paint entry is
// expected.
TEST_F(ZelFetchDialog, AMinimisedDialogDrawsItsIconCentred) {
  HICON dragIcon = nullptr;
  cvmfc::addScriptCall("drag", [&](const cvmfc::Active& a) {
    // Asked for while the dialog is open, since the message needs a live window; the handle is
    // compared after the run.
    dragIcon = (HICON)a.dialog->SendMessage(WM_QUERYDRAGICON, 0, 0);
  });
  const Transcript& t = play("102 iconic 1\n102 paint\n102 iconic 0\n102 paint\n102 call drag\n102 click 2\n");
  expectScriptClean();
  Placement main;
  ASSERT_TRUE(placementOf(t.entries[t.find("show 102 ")], main));
  // A 32-pixel icon in the middle of the client area, drawn once: only
  // while the window is minimised.
  EXPECT_EQ(t.all("paint 102 "), std::vector<std::string>{"paint 102 icon 128 at " + std::to_string((main.w - 31) / 2) +
                                                          "," + std::to_string((main.h - 31) / 2)});
  EXPECT_EQ(dragIcon, cvmfc::iconHandle(cvmfc::findIcon(Corvane::IDR_MAINFRAME)));
  EXPECT_NE(dragIcon, nullptr);
}

// Three sessions run in one test, so the transcript adds up and each row looks at its last entry.
// The third row answers the box with "o", which is taken as its OK button.
TEST_F(ZelFetchDialog, TheDialogManagersKeys) {
  struct Row {
    const char* script;
    const char* last;
  } rows[] = {
      {"102 key escape\n", "end 102 2"},
      {"102 close\n", "end 102 2"},
      // Enter is the default button (OK): here it finds no directory.
      {"102 set 1005 /nonexistent/y\n102 key enter\nbox answer o\n102 key escape\n", "end 102 2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.script);
    const Transcript& t = play(r.script);
    expectScriptClean();
    EXPECT_EQ(t.entries.back(), r.last);
  }
  // Proof that Enter pressed OK in the third row: without the click the folder would not have been
  // checked and there would be no such box.
  EXPECT_TRUE(transcript().has("box \"Error\" owner 102 icon warning buttons OK text \"Invalid directory: /nonexistent/y\""));
}

TEST(ZelFetchServer, CleanHostNameTable) {
  struct Row {
    const char* text;
    const char* host;
  } rows[] = {
      {"srv", "srv"},
      {"http://srv/corvane", "srv"},
      {"http://srv/", "srv"},
      {"https://srv.example.com/a/b?c", "srv.example.com"},
      {"http:srv", "srv"},
      {"//srv", "srv"},
      {"srv/corvane/vexil", "srv"},
      {"http://srv:8080/corvane", "srv:8080"},
      // A port typed into the host field keeps the host.
      {"srv:8080", "srv:8080"},
      {"srv:8080/corvane", "srv:8080"},
      {"127.0.0.1:80", "127.0.0.1:80"},
      // What is not a port after the colon is a scheme.
      {"srv:80x", "80x"},
      {"srv:", ""},
      {"http://", ""},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(Corvane::cleanHostName(r.text), r.host) << r.text;
}

// The host is cleaned first, and the port field is added only when the host has no port of its
// own: "srv:9090" with 80 stays "srv:9090". The field is added as text, so "-5" goes through
// unchanged, and an empty host still gives ":80".
TEST(ZelFetchServer, ServerTextTable) {
  struct Row {
    const char* host;
    const char* port;
    const char* server;
  } rows[] = {
      {"srv", "8080", "srv:8080"},
      {"http://srv/", "", "srv"},
      {"srv", "-5", "srv:-5"},
      {"srv:9090", "", "srv:9090"},
      {"srv:9090", "80", "srv:9090"},
      {"http://srv:9090/x", "80", "srv:9090"},
      {"", "80", ":80"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Corvane::zelFetchServerText(r.host, r.port), r.server) << r.host << " / " << r.port;
}

class ZelFetchDialogger : public ZelFetchSession {};

TEST_F(ZelFetchDialogger, ShowsMessagesUpToItsLevelAndKeepsTheLast) {
  // This test opens a bare dialog instead of running CZelFetchApp, so the resources are asked for
  // here, before IDD_STATUS is used.
  Corvane::zelFetchResources();
  // One pair is stored after every write, because the control and the last message drift apart
  // when a message is above the level.
  std::vector<std::pair<std::string, std::string>> seen;  // control text, last message
  uint32_t levelSeen = 0;
  cvmfc::addScriptCall("write", [&](const cvmfc::Active& a) {
    // Made on the open status dialog and read before setLevel is called, so levelSeen is the level
    // that it starts with.
    Corvane::Dialogger log(a.dialog);
    levelSeen = log.getLevel();
    struct Write {
      uint32_t level;
      const char* text;
    } writes[] = {{6, "six"}, {7, "seven"}, {3, "[5] three"}, {40, "trace"}, {0, nullptr}};
    // Messages up to level 6 change both values, those above it just the last message: after
    // "seven" the control still reads "six". The null text at level 0 empties both.
    for (const Write& w : writes) {
      log.write(w.level, w.text);
      std::string control;
      a.dialog->GetDlgItemText(Corvane::IDC_STATUS_TEXT, control);
      seen.push_back({control, log.lastMessage()});
    }
    // With the level raised to 7, a message that was held back before now reaches the control.
    log.setLevel(7);
    log.write(7, "seven again");
    std::string control;
    a.dialog->GetDlgItemText(Corvane::IDC_STATUS_TEXT, control);
    seen.push_back({control, log.lastMessage()});
  });
  // A plain CDialog has no import running behind it, so nothing else writes to the control and,
  // unlike the real status dialog, it can be closed by the script.
  play("130 call write\n130 close\n", [] {
    CDialog status(Corvane::IDD_STATUS);
    status.DoModal();
  });
  expectScriptClean();
  EXPECT_EQ(levelSeen, 6u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"six", "six"},       {"six", "seven"}, {"[5] three", "[5] three"}, {"[5] three", "trace"},
      {"", ""},             {"seven again", "seven again"}};
  EXPECT_EQ(seen, expected);
}
