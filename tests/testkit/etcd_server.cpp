/*
 * Runs real etcd members as child processes on loopback ports for the tests, and kills them when
 * the cluster object is destroyed. The constructor first picks the ports of all members, because
 * each one must be told about the others, then forks them, then waits until each reports healthy.
 * Health checks, reads and writes go through a small HTTP client over plain sockets, to a port
 * without TLS, so they need no certificates. The process ids kept in members_ tie this together:
 * Kill clears them, so a test may kill a member early and the destructor skips it. Certificates
 * for TLS clusters are files that must be made before the cluster starts.
 */
#include "testkit/etcd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace cfgctl::testkit {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Slashes stay as they are, so a key keeps its path below /v2/keys. Other special bytes become %
// and two hex digits: a blank is 0x20, so hex[2] and hex[0] give %20.
std::string PercentEscape(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // unsigned, because a negative char would be out of range for isalnum and would index before the
  // start of hex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Binds to port 0, which lets the kernel choose, and asks getsockname for the result. The socket
// is closed before the number is handed out, since etcd has to bind the port itself.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("no free loopback port");
  return ntohs(addr.sin_port);
}

std::string HttpExchange(int port, const std::string& method, const std::string& target,
                         const std::string& form_body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(port);
  // Limits each wait for data to five seconds. When it runs out, recv returns -1, the loop below
  // ends, and the caller gets whatever has arrived.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // A refused connection gives an empty reply, not an exception. WaitUntilHealthy depends on this
  // while a member is still starting.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  // With HTTP/1.0 and no keep-alive the server closes the connection after its answer, so the loop
  // below can read until recv returns 0 without looking at a length.
  std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  // A PUT states its length even when the body is empty.
  if (!form_body.empty() || method == "PUT") {
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(form_body.size()) + "\r\n";
  }
  request += "\r\n" + form_body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  ::close(fd);
  return reply;
}

std::string HttpRequest(int port, const std::string& method, const std::string& target,
                        const std::string& form_body) {
  const std::string reply = HttpExchange(port, method, target, form_body);
  const std::size_t body = reply.find("\r\n\r\n");
  // The 4 skips the blank line itself. No reply and a reply without a body both come back as an
  // empty string.
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

// Makes two separate CAs: ca signs server and client, other-ca signs stranger. That gives the
// tests a certificate that is well formed but comes from the wrong CA.
void MakeTestCertificates(const std::string& dir) {
  // The keys are written without a passphrase, so etcd and cfgctl can read them unattended;
  // locked.key below is the one exception.
  const std::string req =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 ";
  const std::string leaf = " -addext basicConstraints=critical,CA:FALSE";
  const std::vector<std::string> commands = {
      req + "-keyout ca.key -out ca.pem -subj /CN=cfgctl-test-ca",
      req + "-keyout other-ca.key -out other-ca.pem -subj /CN=cfgctl-other-ca",
      req + "-keyout server.key -out server.pem -subj /CN=server -CA ca.pem -CAkey ca.key" + leaf +
          " -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
          " -addext extendedKeyUsage=serverAuth,clientAuth",
      req + "-keyout client.key -out client.pem -subj /CN=client -CA ca.pem -CAkey ca.key" + leaf +
          " -addext extendedKeyUsage=clientAuth",
      req + "-keyout stranger.key -out stranger.pem -subj /CN=stranger -CA other-ca.pem" +
          " -CAkey other-ca.key" + leaf + " -addext extendedKeyUsage=clientAuth",
      "openssl pkey -in client.key -aes256 -passout pass:secret -out locked.key",
  };
  // std::system starts a new shell for each command, so each needs its own cd. The directory
  // stands in single quotes and must not contain one.
  const std::string in_dir = "cd '" + dir + "' && ";
  for (const std::string& command : commands) {
    const std::string line = in_dir + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
  }
}

EtcdCluster::EtcdCluster(const EtcdOptions& options) {
  const char* shm = "/dev/shm";
  // Keeps etcd's data in memory where that is possible. The final 0 leaves a TMPDIR that is
  // already set alone. The change applies to the whole test process and the children it starts.
  if (std::filesystem::is_directory(shm)) ::setenv("TMPDIR", shm, 0);
  data_ = std::make_unique<TempDir>();
  std::string initial_cluster;
  for (int i = 0; i < options.members; ++i) {
    Member m{"m" + std::to_string(i), FreePort(), FreePort(), -1};
    // A TLS member gets a further port that speaks plain HTTP, for this class's own requests.
    // Without TLS the two ports are the same.
    m.plain_port = options.tls ? FreePort() : m.client_port;
    if (!initial_cluster.empty()) initial_cluster += ",";
    initial_cluster += m.name + "=http://127.0.0.1:" + std::to_string(m.peer_port);
    members_.push_back(m);
  }
  for (Member& m : members_) {
    const std::string client =
        (options.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m.client_port);
    // The plain address is listened on but not advertised, so clients that ask the cluster for its
    // members learn only the https one.
    const std::string listen =
        options.tls ? client + ",http://127.0.0.1:" + std::to_string(m.plain_port) : client;
    const std::string peer = "http://127.0.0.1:" + std::to_string(m.peer_port);
    const std::string dir = (data_->path() / m.name).string();
    // Each flag beside its value.
    // clang-format off
    std::vector<std::string> argv = {
        "/usr/bin/etcd", "--name", m.name, "--data-dir", dir,
        options.enable_v2 ? "--enable-v2=true" : "--enable-v2=false",
        "--listen-client-urls", listen, "--advertise-client-urls", client,
        "--listen-peer-urls", peer, "--initial-advertise-peer-urls", peer,
        "--initial-cluster", initial_cluster, "--initial-cluster-token", "cfgctl-test",
        "--log-level", "error", "--logger", "zap"};
    // clang-format on
    if (options.tls) {
      argv.insert(argv.end(),
                  {"--cert-file", options.tls->cert_file, "--key-file", options.tls->key_file});
      if (options.tls->client_cert_auth) {
        argv.insert(argv.end(),
                    {"--client-cert-auth", "--trusted-ca-file", options.tls->trusted_ca_file});
      }
    }
    argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
    m.pid = ::fork();
    // The child sends its output to /dev/null and turns into etcd. If that fails it leaves with
    // _exit, which runs none of the exit handlers copied from the test process; the parent then
    // notices through the health check.
    if (m.pid == 0) {
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
      std::vector<char*> args;
      // The pointers refer to the strings in argv, which live until execv replaces the process.
      // The list must end with a null pointer.
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  // Waits only after all members are started: a member is healthy once the cluster has a leader,
  // and the first of three cannot get a majority alone.
  for (int m = 0; m < size(); ++m) WaitUntilHealthy(m);
}

// Asks every 50 ms and throws after 90 seconds. A member that is not listening yet gives an empty
// answer, which counts as not healthy.
void EtcdCluster::WaitUntilHealthy(int member) const {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (HttpRequest(members_[member].plain_port, "GET", "/health").find("true") ==
         std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up) {
      throw std::runtime_error("etcd member " + std::to_string(member) + " is not healthy");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

EtcdCluster::~EtcdCluster() {
  for (int i = 0; i < size(); ++i) Kill(i);
}

std::string EtcdCluster::address(int member) const {
  return "127.0.0.1:" + std::to_string(members_[member].client_port);
}

void EtcdCluster::Kill(int member) {
  Member& m = members_[member];
  // Skips a member that is already dead. It also keeps 0 and -1 away from kill, where they would
  // mean a whole process group or every process that may be signalled.
  if (m.pid <= 0) return;
  ::kill(m.pid, SIGKILL);
  ::waitpid(m.pid, nullptr, 0);
  // waitpid has released the id by now and the system may give it to another process, so it must
  // not be signalled again.
  m.pid = -1;
}

// Looks up to 400 times, 10 ms apart, for a connection from pid to a member's client port, so it
// waits about four seconds at least before it gives up with -1. Otherwise it kills the first match
// and returns its index.
int EtcdCluster::KillMemberConnectedTo(int pid) {
  for (int tries = 0; tries < 400; ++tries) {
    for (int port : ConnectedPorts(pid)) {
      for (int m = 0; m < size(); ++m) {
        if (client_port(m) != port) continue;
        Kill(m);
        return m;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Returns false for a missing key and for an answer that is not JSON, and then leaves value
// untouched. The key must begin with a slash, as it is joined directly to /v2/keys.
bool EtcdCluster::Read(const std::string& key, std::string* value, int member) const {
  const std::string body =
      HttpRequest(members_[member].plain_port, "GET", "/v2/keys" + PercentEscape(key));
  // The false turns exceptions off, so an empty or broken body gives a discarded value.
  const auto reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.contains("node")) return false;
  // A directory has a node without a value and reads as an empty string.
  if (value != nullptr) *value = reply["node"].value("value", "");
  return true;
}

// Escapes every byte, so that &, = and + in a value cannot be taken for form syntax: "a b" is sent
// as value=%61%20%62. The request goes to member 0, which must be running, and its answer is not
// looked at.
void EtcdCluster::Write(const std::string& key, const std::string& value) const {
  std::string body = "value=";
  for (unsigned char c : value) {
    static const char* hex = "0123456789ABCDEF";
    body += '%';
    body += hex[c >> 4];
    body += hex[c & 15];
  }
  HttpRequest(members_[0].plain_port, "PUT", "/v2/keys" + PercentEscape(key), body);
}

void EtcdCluster::MakeDir(const std::string& key) const {
  HttpRequest(members_[0].plain_port, "PUT", "/v2/keys" + PercentEscape(key), "dir=true");
}

}  // namespace cfgctl::testkit
