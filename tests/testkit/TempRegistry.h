// A registry store of the test's own: a fresh temporary file named by
// CV_REGISTRY for the lifetime of the object, so that parallel tests never
// share one. Registers built modules through cvregsvr as a user would.
//
//   TEST(MyComponent, Creates) {
//     TempRegistry reg;
//     ASSERT_EQ(reg.regsvr({CV_MODULE_cvtest_component}), 0);
//     ... CoCreateInstance ...
//   }
//
// CV_MODULE_<target> comes from cv_test_modules() in cmake/CVModule.cmake.
#pragma once

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class TempRegistry {
 public:
  TempRegistry() {
    char tmpl[] = "/tmp/cvregXXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
    path_ = dir_ + "/registry.reg";
    const char* old = std::getenv("CV_REGISTRY");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("CV_REGISTRY", path_.c_str(), 1);
  }
  ~TempRegistry() {
    if (hadOld_) setenv("CV_REGISTRY", old_.c_str(), 1);
    else unsetenv("CV_REGISTRY");
    if (dir_.empty()) return;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") unlink((dir_ + "/" + n).c_str());
      }
      closedir(d);
    }
    rmdir(dir_.c_str());
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }

  // Runs cvregsvr [-u] MODULE... against this store; its exit status, or -1.
  // What it writes to stderr goes to *errors when given.
  int regsvr(const std::vector<std::string>& modules, bool unregister = false, std::string* errors = nullptr) const {
    std::string tool = std::string(CV_BINARY_DIR) + "/bin/cvregsvr";
    std::vector<std::string> args{tool};
    if (unregister) args.push_back("-u");
    args.insert(args.end(), modules.begin(), modules.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (errors && pipe(pipeFds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      if (errors) {
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
      }
      execv(tool.c_str(), argv.data());
      _exit(127);
    }
    if (errors) {
      close(pipeFds[1]);
      errors->clear();
      char buf[512];
      ssize_t n;
      while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) errors->append(buf, size_t(n));
      close(pipeFds[0]);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  std::string dir_, path_, old_;
  bool hadOld_ = false;
};
