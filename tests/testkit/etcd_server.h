#pragma once
// Real etcd members for tests: started on free loopback ports (the v2 API enabled unless asked
// otherwise) with a data dir of their own, stopped and removed when the object goes.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/process.h"

namespace cfgctl::testkit {

// A port that was free a moment ago on 127.0.0.1.
int FreePort();

// One GET or PUT over a fresh connection to 127.0.0.1:port; returns the body ("" on failure).
std::string HttpRequest(int port, const std::string& method, const std::string& target,
                        const std::string& form_body = "");

// The same request; returns the whole reply as it came (status line, headers, body), for a
// test server that forwards to a member.
std::string HttpExchange(int port, const std::string& method, const std::string& target,
                         const std::string& form_body = "");

// Certificates for TLS tests, made with the `openssl` command line into `dir` (PEM, P-256):
//   ca.pem                  the test CA
//   server.pem, server.key  signed by it, for 127.0.0.1 and localhost
//   client.pem, client.key  a client certificate signed by it
//   other-ca.pem            a CA that signed nothing here
//   stranger.pem, .key      a client certificate signed by a CA the server does not trust
//   locked.key              client.key under a passphrase
void MakeTestCertificates(const std::string& dir);

// TLS for the members' client port (https), with these files.
struct EtcdTls {
  std::string cert_file;
  std::string key_file;
  std::string trusted_ca_file;  // with client_cert_auth: the CA of accepted client certificates
  bool client_cert_auth = false;
};

// How the members of a test cluster are started.
struct EtcdOptions {
  int members = 1;
  bool enable_v2 = true;                  // false: the v3 API only, as etcd 3.5+ runs by default
  std::vector<std::string> extra_args{};  // more flags for every member ("--max-txn-ops=4")
  // Serve the client port over TLS. Each member then also listens on a plain port of the
  // fixture's own, for its health checks and its Read and Write helpers.
  std::optional<EtcdTls> tls{};
};

class EtcdCluster {
 public:
  static EtcdOptions MembersOnly(int members) {
    EtcdOptions options;
    options.members = members;
    return options;
  }
  // Starts `members` members in one cluster and waits until it has a leader.
  explicit EtcdCluster(int members = 1) : EtcdCluster(MembersOnly(members)) {}
  explicit EtcdCluster(const EtcdOptions& options);
  ~EtcdCluster();
  EtcdCluster(const EtcdCluster&) = delete;
  EtcdCluster& operator=(const EtcdCluster&) = delete;

  int size() const { return static_cast<int>(members_.size()); }
  int client_port(int member = 0) const { return members_[member].client_port; }
  // The member's plain http port: client_port, or under tls the fixture's own port beside it,
  // for a test that sets up and writes its keys without certificates.
  int plain_port(int member = 0) const { return members_[member].plain_port; }
  // "127.0.0.1:port", the form an operator writes in etcd_addrs.
  std::string address(int member = 0) const;
  // Ends a member at once (SIGKILL).
  void Kill(int member);
  // Waits (up to 90 s: a loaded machine can take long to elect) until `member` says it is
  // healthy: it serves and its cluster has a leader (after a Kill, once the others have
  // elected one).
  void WaitUntilHealthy(int member) const;
  // Waits (up to 4 s) until process `pid` holds a connection to a member, then kills that
  // member and returns its index; -1 when the process never connected.
  int KillMemberConnectedTo(int pid);

  // Reads a key's value through member `member`, or nullopt-like "" with found=false.
  bool Read(const std::string& key, std::string* value, int member = 0) const;
  // Writes a plain value through member 0.
  void Write(const std::string& key, const std::string& value) const;
  // Makes an empty directory.
  void MakeDir(const std::string& key) const;

 private:
  struct Member {
    std::string name;
    int client_port = 0;
    int peer_port = 0;
    pid_t pid = -1;
    int plain_port = 0;  // the fixture's own port: client_port, or a plain one beside https
  };
  std::unique_ptr<TempDir> data_;
  std::vector<Member> members_;
};

}  // namespace cfgctl::testkit
