#pragma once
// Runs the built tool as a child process in a directory of its own.

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cfgctl::testkit {

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; 128 + signal number when killed
};

// A fresh directory under the system's temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to the file `name` inside the directory.
  void Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// A child process started with its output captured; Wait collects it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
        const std::vector<std::pair<std::string, std::string>>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  int pid() const { return pid_; }
  // Reads both streams to their end and waits for the exit status.
  RunResult Wait();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Runs `argv` (argv[0] is the program) in `cwd` with extra environment variables, and waits.
RunResult Run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              const std::vector<std::pair<std::string, std::string>>& env = {});

// Runs the cfgctl binary under test with `args` in `cwd`.
RunResult RunCfgctl(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const std::vector<std::pair<std::string, std::string>>& env = {});

// The path of the cfgctl binary under test.
std::string CfgctlBinary();

// The remote ports of the established TCP connections that process `pid` holds.
std::set<int> ConnectedPorts(int pid);

}  // namespace cfgctl::testkit
