// The program zelFetch as a user starts it, in a process of its own: on the
// layer's scripted back-end (no display), and on real wxWidgets windows on an
// Xvfb display (xvfb-run), each time importing a whole server from the
// loopback peer. The real windows' pictures are kept as test artefacts in
// test-artefacts/zelFetch of the build folder.
#include "mirrordialog/ZelFetchTestUtil.h"

#include <cstdio>


using namespace cvtest;

namespace {

// What ImageMagick's identify says of a picture: "PNG WIDTH HEIGHT COLOURS";
// empty when it cannot read it.
std::string identifyPicture(const std::string& path) {
  const std::string command = "identify -format '%m %w %h %k' '" + path + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  return out;
}

bool haveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The transcript file of a child as entries (a line that starts with
// blanks continues the entry before it).
Transcript readTranscript(const std::string& path) {
  Transcript t;
  std::istringstream in(readWholeFile(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == ' ' && !t.entries.empty())
      t.entries.back() += "\n" + line;
    else
      t.entries.push_back(line);
  }
  return t;
}

class ZelFetchProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(binDir().c_str(), 0755);
    mkdir(workDir().c_str(), 0755);
    ASSERT_TRUE(placeProgram(CV_ZELFETCH, binDir(), m_program));
  }

  std::string binDir() const { return m_tmp.path() + "/bin"; }
  std::string workDir() const { return m_tmp.path() + "/work"; }
  std::string file(const std::string& name) const { return m_tmp.file(name); }

  // zelFetch with the script on the back-end, under xvfb-run when wanted;
  // its transcript.
  ChildRun run(const std::string& backend, const std::string& script, bool xvfb, Transcript& transcript) {
    const std::string scriptPath = file("script"), transcriptPath = file("transcript");
    EXPECT_TRUE(m_tmp.write("script", script));
    std::remove(transcriptPath.c_str());
    std::vector<std::string> argv;
    if (xvfb) argv = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp"};
    argv.push_back(m_program);
    const std::map<std::string, std::string> env = {
        {"CV_MFC_BACKEND", backend}, {"CV_MFC_SCRIPT", scriptPath}, {"CV_MFC_TRANSCRIPT", transcriptPath},
        {"HOME", m_tmp.path()},      {"USERPROFILE", ""},           {"CV_DIALOG_SCRIPT", ""},
        // No session bus or accessibility bridge is there to reach.
        {"NO_AT_BRIDGE", "1"},       {"GTK_A11Y", "none"},          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    std::map<std::string, std::string> childEnv = env;
    if (xvfb) {
      // Pictures show the final state of a control, not a check mark
      // half way through GTK's animation.
      std::filesystem::create_directories(m_tmp.path() + "/.config/gtk-3.0");
      EXPECT_TRUE(m_tmp.write(".config/gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=0\n"));
      // GTK keeps caches to the end of the process, which a leak checker
      // of a sanitized build would report; the headless run checks ours.
      const char* asan = std::getenv("ASAN_OPTIONS");
      childEnv["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    }
    ChildRun r = runChild(argv, m_tmp.path(), childEnv, 240);
    transcript = readTranscript(transcriptPath);
    return r;
  }

  // The script of a whole-server import from the peer, with pictures of the
  // main dialog, the about box and the closing box taken on the way.
  std::string importScript(const std::string& port, const std::string& shots) const {
    return "102 set 1000 127.0.0.1\n"
           "102 set 1001 " + port + "\n"
           "102 set 1005 " + workDir() + "\n"
           "102 check 1007 1\n"
           "102 look\n"
           "102 shot " + shots + "/main.png\n"
           "102 sys 16\n"
           "100 shot " + shots + "/about.png\n"
           "100 key enter\n"
           "102 click 1\n"
           "box shot " + shots + "/complete.png\n"
           "box answer OK\n";
  }

  // What both back-ends show the same: the import ran to its end, wrote
  // the whole server and kept what was typed beside the program.
  void expectImported(const ChildRun& r, const Transcript& t, const std::string& port) {
    EXPECT_FALSE(r.timedOut) << t.text() << r.err;
    EXPECT_EQ(r.exitCode, 0) << t.text() << r.err;
    EXPECT_FALSE(t.has("script failure")) << t.text();
    EXPECT_FALSE(t.has("script: ")) << t.text();
    EXPECT_TRUE(t.has("text 100 1013 \"zelFetch Version 6.1.2.2248\"")) << t.text();
    EXPECT_TRUE(t.has("text 130 1006 \"Getting catalogs from server\"")) << t.text();
    const int box = t.find("box \"Import Complete\" owner 130 icon information buttons OK");
    EXPECT_GE(box, 0) << t.text();
    EXPECT_GT(t.find("end 130 1"), box) << t.text();
    ASSERT_FALSE(t.entries.empty());
    EXPECT_EQ(t.entries.back(), "end 102 1") << t.text();

    const std::string root = workDir() + "/127.0.0.1_" + port;
    for (const char* f : {"cat1/l7.ovx.zel", "cat1/l7.ovx.zlw", "cat1/l7.ovx.aux", "cat1/cat1.axl",
                          "cat1/2008.05/north/north.axl"})
      EXPECT_TRUE(std::filesystem::is_regular_file(root + "/" + f)) << f;
    EXPECT_EQ(readWholeFile(root + "/cat1/l7.ovx.zel"),
              "http://127.0.0.1:" + port + "/corvane/vexil/getimage?cat=cat1&item=/l7.ovx");
    const std::string prefs = readWholeFile(binDir() + "/zelFetchPrefs.xml");
    EXPECT_NE(prefs.find("   <Server>127.0.0.1</Server>\n   <Port>" + port + "</Port>\n   <ImageDir>" + workDir() +
                         "</ImageDir>\n</ZelFetch>\n"),
              std::string::npos)
        << prefs;
  }

  IoTempDir m_tmp;
  std::string m_program;
};

}  // namespace

TEST_F(ZelFetchProgram, ImportsHeadlessOnTheScriptedBackend) {
  CV_REQUIRE_HTTP_PEER();
  const std::string port = std::to_string(HttpPeer::get().port());
  const std::string shots = m_tmp.path() + "/shots";
  mkdir(shots.c_str(), 0755);
  Transcript t;
  const ChildRun r = run("scripted", importScript(port, shots), false, t);
  expectImported(r, t, port);
  // Without a display a picture is what the window shows, as text.
  EXPECT_NE(readWholeFile(shots + "/about.png").find("1013 static \"zelFetch Version 6.1.2.2248\""),
            std::string::npos);
  EXPECT_NE(readWholeFile(shots + "/main.png").find("1007 check \"Write World files (used by ArcIMS)\" on"),
            std::string::npos);
}

TEST_F(ZelFetchProgram, ImportsOnRealWindowsUnderXvfb) {
  CV_REQUIRE_HTTP_PEER();
  if (!haveProgram("xvfb-run") || !haveProgram("Xvfb") || !haveProgram("xauth") || !haveProgram("identify"))
    GTEST_SKIP() << "xvfb-run, Xvfb, xauth or ImageMagick's identify is not installed (scripts/install-deps)";
  const std::string port = std::to_string(HttpPeer::get().port());
  const std::string shots = CV_TEST_ARTEFACTS;
  ASSERT_TRUE(std::filesystem::create_directories(shots) || std::filesystem::is_directory(shots));
  for (const char* name : {"main.png", "about.png", "complete.png"}) std::remove((shots + "/" + name).c_str());

  Transcript t;
  const ChildRun r = run("wx", importScript(port, shots), true, t);
  expectImported(r, t, port);

  // Each picture is a PNG of the window's size with more than a few colours
  // (text, frames and icons drawn, not an empty area).
  for (const char* name : {"main.png", "about.png", "complete.png"}) {
    SCOPED_TRACE(name);
    const std::string path = shots + "/" + name;
    std::string size;
    for (const std::string& e : t.all("shot "))
      if (e.find(cvmfc::quoted(path)) != std::string::npos) size = e.substr(e.rfind(' ') + 1);
    ASSERT_FALSE(size.empty()) << t.text();
    std::istringstream picture(identifyPicture(path));
    std::string format;
    int w = 0, h = 0, colours = 0;
    picture >> format >> w >> h >> colours;
    EXPECT_EQ(format, "PNG");
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), size);
    EXPECT_GT(colours, 8);
  }
}
