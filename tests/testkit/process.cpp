/*
 * Starts programs with fork and exec, captures what they print, and inspects their sockets through
 * /proc. A Child is built with both pipes open; Wait drains them, then reaps the process, and the
 * destructor does the same for a Child nobody waited for. Run and RunCfgctl wrap that into one
 * blocking call.
 */
#include "testkit/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cfgctl::testkit {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cfgctl-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream file(path_ / name, std::ios::binary);
  file << content;
}

namespace {

// Reads both pipes to their end without letting either one fill up.
void Drain(int out_fd, int err_fd, RunResult& result) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hangup sets revents as well, and the read then returns 0, which closes that end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::vector<std::pair<std::string, std::string>>& env) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec leaves the program only the dup2 copies on its standard streams. A stray write
  // end held elsewhere would keep Drain from seeing the end of the stream.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, STDIN_FILENO);
    // After the chdir a relative argv[0] resolves against `cwd`, and execv does not search PATH.
    // Exit status 126 means the directory could not be entered, 127 that the program could not be
    // started.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends are closed by now; otherwise its own copies would hold the pipes open
  // and Wait would hang.
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

Child::~Child() {
  // Blocks until a child still running has ended, so no zombie is left behind.
  if (pid_ > 0) Wait();
}

RunResult Child::Wait() {
  RunResult result;
  // Drained before waitpid, since a child stuck on a full pipe would not exit. This closes both
  // descriptors, so Wait is for one call only.
  Drain(out_fd_, err_fd_, result);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child killed by SIGKILL, signal 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult Run(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              const std::vector<std::pair<std::string, std::string>>& env) {
  return Child(argv, cwd, env).Wait();
}

std::string CfgctlBinary() {
  // The environment variable takes precedence over the path compiled in.
  if (const char* path = std::getenv("CFGCTL_BINARY_UNDER_TEST")) return path;
  return CFGCTL_BINARY;
}

RunResult RunCfgctl(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> argv{CfgctlBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, cwd, env);
}

// The remote ports of the established TCP connections that process `pid` holds.
std::set<int> ConnectedPorts(int pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fd_dir, ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    // "socket:[12345]" has 14 characters; dropping the 8 in front and the bracket at the end
    // leaves the inode "12345".
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // header
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // State 01 is ESTABLISHED. The table covers IPv4 sockets of other processes too, hence the
    // inode match. The port is hexadecimal: "0100007F:1F90" gives 8080.
    if (state == "01" && inodes.contains(inode)) {
      ports.insert(std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

}  // namespace cfgctl::testkit
