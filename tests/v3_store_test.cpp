// The v3 store against a real etcd with the v2 API off, checked with etcdctl (ETCDCTL_API=3),
// a client we did not write.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "etcd/cluster/auth_hint.h"
#include "etcd/v3/gateway/api.h"
#include "etcd/v3/grpc/api.h"
#include "etcd/v3/store.h"
#include "testkit/etcd_server.h"
#include "testkit/process.h"

namespace cfgctl::etcd::v3 {
namespace {

using testkit::EtcdCluster;
using testkit::EtcdOptions;

// The caller owns the client. Tests declare it before the store built on it, so that it is
// destroyed after that store.
std::unique_ptr<Client> NewClient(const EtcdCluster& cluster,
                                  std::optional<cluster::Credentials> credentials = std::nullopt) {
  common::Result<std::unique_ptr<Client>> client = Client::New(
      {.endpoints = {"http://" + cluster.address()}, .credentials = std::move(credentials)}, 1);
  EXPECT_TRUE(client) << client.error().text;
  return std::move(*client);
}

// etcdctl's output for `args` against the cluster.
std::string Etcdctl(const EtcdCluster& cluster, std::vector<std::string> args) {
  testkit::TempDir dir;
  std::vector<std::string> argv = {"/usr/bin/etcdctl", "--endpoints=" + cluster.address()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The environment selects etcdctl's v3 commands. The temporary directory is just the working
  // directory of the run and goes away with it.
  const testkit::RunResult run = testkit::Run(argv, dir.path(), {{"ETCDCTL_API", "3"}});
  // A failing etcdctl marks the test failed with its stderr but does not stop it; the output is
  // returned all the same, so the caller's comparison is reported too.
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// Every entry a read visits, as "key=value" lines.
common::Result<std::string> ReadAll(Store& store, std::string_view key) {
  std::string seen;
  common::Result<void> read = store.Read(key, [&seen](const Entry& e) -> common::Result<void> {
    EXPECT_FALSE(e.dir);
    // Key and value are copied into the text during the visit, so nothing here relies on the entry
    // once the visitor has returned.
    seen += std::string(e.key) + "=" + std::string(e.value) + "\n";
    return {};
  });
  // On a failed read the entries gathered so far are dropped and the error alone comes back, which
  // lets a test tell a missing key from a key with an empty value.
  if (!read) return std::unexpected(read.error());
  return seen;
}

EtcdOptions V3Only(std::vector<std::string> extra = {}) {
  return EtcdOptions{.enable_v2 = false, .extra_args = std::move(extra)};
}

TEST(V3Store, WritesReadsAndRemovesTheKeysV2Would) {
  EtcdCluster cluster(V3Only());
  const auto client = NewClient(cluster);
  V3Store store(std::make_unique<gateway::GatewayApi>(*client));
  // The key is normalised before it is stored: "a//b" gains a leading slash and loses the doubled
  // one, and is read back below as /a/b.
  ASSERT_TRUE(store.Put("a//b", "1"));
  ASSERT_TRUE(store.Put("/a", "own"));
  ASSERT_TRUE(store.Put("/a0", "sibling"));   // shares the text prefix, not the tree
  ASSERT_TRUE(store.Put("/a.x", "sibling"));  // sorts between "/a" and "/a/"
  // etcd refuses a txn that puts one key twice, so just the last copy of /a/c/d may be sent. The
  // trailing slash of "/a/c/e/" is dropped, and its empty value still makes a key.
  const KeyValue batch[] = {
      {"/a/c/d", "x"}, {"/a/c/e/", ""}, {"/a/c/d", "last"}, {"/a/\xC3\xA9 \"q\"", "\n\x01"}};
  ASSERT_TRUE(store.PutMany(batch));

  // Entries come in byte order of their keys: the tree's own key first, and the one starting with
  // 0xC3 after the ASCII names. Neither /a.x nor /a0 belongs to the tree.
  const std::string tree = "/a=own\n/a/b=1\n/a/c/d=last\n/a/c/e=\n/a/\xC3\xA9 \"q\"=\n\x01\n";
  EXPECT_EQ(ReadAll(store, "/a").value(), tree);
  EXPECT_EQ(ReadAll(store, "a/").value(), tree);
  // /a/c was never written itself; it exists just as the parent of two keys, and reading it gives
  // those two without an entry for /a/c.
  EXPECT_EQ(ReadAll(store, "/a/c").value(), "/a/c/d=last\n/a/c/e=\n");
  EXPECT_EQ(ReadAll(store, "/a/b").value(), "/a/b=1\n");
  // etcdctl prints the key and the value on a line each, so the empty value of /a/c/e shows as an
  // empty line.
  EXPECT_EQ(Etcdctl(cluster, {"get", "--prefix", "/a/c"}), "/a/c/d\nlast\n/a/c/e\n\n");

  const common::Result<std::string> missing = ReadAll(store, "/nope");
  ASSERT_FALSE(missing);
  // A new cluster starts at revision 1. Four single puts bring it to 5 and the batch, sent as one
  // txn, to 6.
  EXPECT_EQ(missing.error().text, "100: Key not found (/nope) [6]");  // the revision after 5 writes

  const common::Result<std::vector<std::string>> removed = store.Remove("/a");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed,
            (std::vector<std::string>{"/a", "/a/b", "/a/c/d", "/a/c/e", "/a/\xC3\xA9 \"q\""}));
  // etcdctl's --prefix matches plain text, so it would also show leftovers of the tree. Just the
  // siblings remain: '.' sorts right before '/' and '0' right after it, so a range that is one
  // byte too wide would have taken one of them.
  EXPECT_EQ(Etcdctl(cluster, {"get", "--prefix", "/a"}), "/a.x\nsibling\n/a0\nsibling\n");
  // Five keys went in one revision, 7, and the second removal, which finds nothing, adds none.
  EXPECT_EQ(store.Remove("/a").error().text, "100: Key not found (/a) [7]");
}

TEST(V3Store, BatchesShrinkToTheServersTxnLimit) {
  EtcdCluster cluster(V3Only({"--max-txn-ops=4"}));
  const auto client = NewClient(cluster);
  V3Store store(std::make_unique<gateway::GatewayApi>(*client));
  std::vector<KeyValue> items;
  // Numbering from 1000 gives the keys /t/k1000 to /t/k1129. With the repeated first key there are
  // 131 items but 130 distinct keys.
  for (int i = 0; i < 130; ++i) items.push_back({"/t/k" + std::to_string(1000 + i), "v"});
  items.push_back({"/t/k1000", "again"});
  ASSERT_TRUE(store.PutMany(items));
  // The store was not told of the server's limit; it ends at 4 because larger txns were refused,
  // and the refused items still have to be written in smaller ones.
  EXPECT_EQ(store.BatchLimit(), 4u);
  // --limit=1 keeps the output short, while Count still covers the whole range. The line feed in
  // the searched text keeps 130 from matching a longer number.
  EXPECT_NE(Etcdctl(cluster, {"get", "--prefix", "--limit=1", "--write-out=fields", "/t/"})
                .find("\"Count\" : 130\n"),
            std::string::npos);
  // The two copies of this key stand 130 items apart, far more than one txn holds, and the later
  // one must still win.
  EXPECT_EQ(Etcdctl(cluster, {"get", "/t/k1000", "--print-value-only"}), "again\n");
}

TEST(V3Store, ATwinWritesBesideTheFirstWithTheLimitItLearned) {
  EtcdCluster cluster(V3Only({"--max-txn-ops=4"}));
  const auto client = NewClient(cluster);
  V3Store store(std::make_unique<gateway::GatewayApi>(*client));
  // Five items are one more than the server takes in a txn, so this call makes the store learn the
  // limit before the twin is made.
  ASSERT_TRUE(store.PutMany(std::vector<KeyValue>{
      {"/t/a", "1"}, {"/t/b", "2"}, {"/t/c", "3"}, {"/t/d", "4"}, {"/t/e", "5"}}));
  const std::unique_ptr<Store> twin = store.Twin();
  ASSERT_TRUE(twin);
  // The limit reached from five items is only bounded here, not fixed at 4; what matters is that
  // the twin starts with the same one.
  EXPECT_LE(store.BatchLimit(), 4u);
  EXPECT_EQ(twin->BatchLimit(), store.BatchLimit());
  std::vector<KeyValue> mine, theirs;
  // Odd numbers go to this store and even ones to the twin, 100 each, so the two threads never
  // write the same key.
  for (int i = 0; i < 200; ++i) {
    (i % 2 ? mine : theirs).push_back({"/t/k" + std::to_string(i), std::to_string(i)});
  }
  // A default Result<void> is a success, so the loop below starts. The thread alone touches it
  // until the join.
  common::Result<void> twin_wrote;
  std::thread beside([&] {
    // Stops at the first failure, so the error reported after the join is the one that ended the
    // writing.
    for (std::size_t at = 0; at < theirs.size() && twin_wrote; at += 4) {
      // subspan(at, 4) needs four items left from `at`; 100 items divide into 25 full groups, so
      // the last one starts at 96 and fits exactly.
      twin_wrote = twin->PutMany(std::span(theirs).subspan(at, 4));
    }
  });
  for (std::size_t at = 0; at < mine.size(); at += 4) {
    ASSERT_TRUE(store.PutMany(std::span(mine).subspan(at, 4)));
  }
  // The join must come before twin_wrote is read: it ends the thread's writes to it and makes them
  // visible here.
  beside.join();
  ASSERT_TRUE(twin_wrote) << twin_wrote.error().text;
  // The prefix /t/k leaves out the five keys /t/a to /t/e from the first batch, so the count is
  // that of the two writers together: 100 and 100.
  EXPECT_NE(Etcdctl(cluster, {"get", "--prefix", "--limit=1", "--write-out=fields", "/t/k"})
                .find("\"Count\" : 200\n"),
            std::string::npos);
  EXPECT_EQ(Etcdctl(cluster, {"get", "/t/k199", "--print-value-only"}), "199\n");
}

TEST(V3Store, ABatchOverTheByteBudgetGoesInSeveralTxns) {
  EtcdCluster cluster(V3Only());
  const auto client = NewClient(cluster);
  V3Store store(std::make_unique<gateway::GatewayApi>(*client), {.max_txn_bytes = 1000});
  std::vector<KeyValue> items;
  // At about 350 bytes an item, two come to 700 and fit the budget of 1000, while a third would
  // make 1050 and has to open the next txn.
  for (int i = 0; i < 10; ++i) items.push_back({"/b/" + std::to_string(i), std::string(300, 'x')});
  items.push_back({"/b/big", std::string(5000, 'y')});  // over the budget alone: still written
  ASSERT_TRUE(store.PutMany(items));
  // One revision per txn: 10 items of ~350 bytes in txns of 2 (revisions 2 to 6), then the big
  // one alone.
  EXPECT_NE(Etcdctl(cluster, {"get", "/b/", "--prefix", "--write-out=fields"})
                .find("\"Key\" : \"/b/9\"\n\"CreateRevision\" : 6\n"),
            std::string::npos);
  // Revision 7 follows directly on the 6 of /b/9: the big item neither joined the last pair nor
  // cost an extra revision.
  EXPECT_NE(Etcdctl(cluster, {"get", "/b/big", "--write-out=fields"}).find("\"ModRevision\" : 7\n"),
            std::string::npos);
}

// A batch whose later txn fails says how many of its items, from the first on, were written;
// a key given twice whose last copy was not written ends that count at its first copy.
TEST(V3Store, AFailedBatchSaysHowManyItemsWereWritten) {
  EtcdCluster cluster(V3Only({"--max-request-bytes=100000"}));
  const auto client = NewClient(cluster);
  // The store's budget is half the server's request limit, so the small items travel in a txn of
  // their own and succeed; just the one with the huge value is refused.
  V3Store store(std::make_unique<gateway::GatewayApi>(*client), {.max_txn_bytes = 50000});
  const std::string huge(200000, 'h');  // over the server's request limit, alone
  // In the first case a=3 and b=2 are written before the huge item fails, which settles the first
  // three items, the older copy of /w/a included. In the second /w/d is written, but the last copy
  // of /w/c stands behind the huge item, so the count ends at the first copy, at index 0. In the
  // third the failure comes first and /w/e is never sent.
  const struct {
    std::vector<KeyValue> items;
    std::size_t written;
  } cases[] = {
      {{{"/w/a", "1"}, {"/w/b", "2"}, {"/w/a", "3"}, {"/w/huge", huge}}, 3},
      {{{"/w/c", "1"}, {"/w/d", "2"}, {"/w/huge", huge}, {"/w/c", "3"}}, 0},
      {{{"/w/huge", huge}, {"/w/e", "1"}}, 0},
  };
  for (const auto& c : cases) {
    const common::Result<void> put = store.PutMany(c.items);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().text, "etcdserver: request is too large");
    // The count belongs to the latest PutMany, so it is read before the next case. The second case
    // must bring it from 3 back to 0 on the same store.
    EXPECT_EQ(store.PutManyWritten(), c.written);
  }
  // /w/d is there although its case reported 0 written: the count promises a written run from the
  // first item on, not that nothing behind it was written. /w/c is absent because its older value
  // was not sent in place of the newer one.
  EXPECT_EQ(Etcdctl(cluster, {"get", "--prefix", "/w/"}), "/w/a\n3\n/w/b\n2\n/w/d\n2\n");
}

TEST(V3Store, PagesComeFromOneSnapshot) {
  EtcdCluster cluster(V3Only());
  const auto client = NewClient(cluster);
  // With pages of four, the ten entries need at least three: 0 to 3, 4 to 7, then 8 and 9.
  V3Store store(std::make_unique<gateway::GatewayApi>(*client), {.page_size = 4});
  std::vector<KeyValue> items;
  for (int i = 0; i < 10; ++i) items.push_back({"/s/" + std::to_string(i), std::to_string(i)});
  ASSERT_TRUE(store.PutMany(items));
  // The changes made during the read go through a client and a store of their own, so the store
  // that is reading is not entered again from its own visitor.
  auto writer = NewClient(cluster);
  V3Store other(std::make_unique<gateway::GatewayApi>(*writer));
  int visited = 0;
  std::string seen;
  common::Result<void> read = store.Read("/s", [&](const Entry& e) -> common::Result<void> {
    // All three changes are made at the first entry. /s/5 and /s/9 lie on later pages, so a page
    // read at the latest revision would miss the one and show "changed" for the other.
    if (visited++ == 0) {  // written while the read is under way: not in its snapshot
      EXPECT_TRUE(other.Put("/s/00", "new"));
      EXPECT_TRUE(other.Put("/s/9", "changed"));
      EXPECT_TRUE(other.Remove("/s/5"));
    }
    seen += std::string(e.key) + "=" + std::string(e.value) + " ";
    return {};
  });
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(seen, "/s/0=0 /s/1=1 /s/2=2 /s/3=3 /s/4=4 /s/5=5 /s/6=6 /s/7=7 /s/8=8 /s/9=9 ");

  // An error returned by the visitor ends the read and becomes its result, with the text
  // unchanged.
  const common::Result<void> stopped =
      store.Read("/s", [](const Entry&) -> common::Result<void> { return common::Fail("stop"); });
  EXPECT_EQ(stopped.error().text, "stop");
}

// A user root with every right and a user reader who may only read, then authentication on.
void EnableAuthWithReader(const EtcdCluster& cluster) {
  // The user root has to exist before etcd agrees to turn authentication on.
  Etcdctl(cluster, {"user", "add", "root:rootpw"});
  Etcdctl(cluster, {"user", "add", "reader:readpw"});
  Etcdctl(cluster, {"role", "add", "read"});
  // The first "read" is the role, the second the kind of permission. The range runs from "/" up to
  // but not including "0", the byte after '/', so it covers the keys that begin with a slash.
  Etcdctl(cluster, {"role", "grant-permission", "read", "read", "/", "0"});
  Etcdctl(cluster, {"user", "grant-role", "reader", "read"});
  // This step comes last: the commands above carry no user and would be refused once
  // authentication is on.
  Etcdctl(cluster, {"auth", "enable"});
}

// A store over one api that authenticates with these credentials (none: nullopt).
using StoreAs = std::function<std::unique_ptr<V3Store>(std::optional<cluster::Credentials>)>;

// Over either api, on a cluster after EnableAuthWithReader: a token is taken and renewed when
// the cluster drops it; a reader's write, a wrong password and missing credentials are refused
// with the server's reason.
void CheckAuthentication(const EtcdCluster& cluster, const StoreAs& store_as) {
  const std::unique_ptr<V3Store> store = store_as(cluster::Credentials{"root", "rootpw"});
  // This first write makes the store take a token, which the next steps then invalidate.
  ASSERT_TRUE(store->Put("/x", "1"));
  // Turning authentication off and on drops every token the cluster had handed out, as expiry
  // does, without waiting for it.
  Etcdctl(cluster, {"--user=root:rootpw", "auth", "disable"});
  // No --user is needed here, because authentication is off at this point.
  Etcdctl(cluster, {"auth", "enable"});
  // The store still holds the dropped token, so the write succeeds only if it authenticates again
  // and repeats the request; the caller sees no error.
  const common::Result<void> again = store->Put("/x", "2");
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(Etcdctl(cluster, {"--user=root:rootpw", "get", "/x", "--print-value-only"}), "2\n");

  const std::unique_ptr<V3Store> read_only = store_as(cluster::Credentials{"reader", "readpw"});
  // The read shows that the reader's login and role work, so the refusal that follows is about the
  // right to write and not about the user.
  EXPECT_EQ(ReadAll(*read_only, "/x").value(), "/x=2\n");
  const common::Result<void> denied = read_only->Put("/x", "3");
  EXPECT_EQ(denied.error().text, "etcdserver: permission denied");
  EXPECT_EQ(denied.error().kind, common::ErrorKind::kPermission);

  // A wrong password fails while the token is being taken, and the error names the user. The
  // denied write above carries the server's text alone, since its login had succeeded.
  EXPECT_EQ(store_as(cluster::Credentials{"root", "bad"})->Put("/x", "4").error().text,
            "authentication as user \"root\" failed: etcdserver: authentication failed, invalid "
            "user ID or password");
  // Without credentials no token is asked for; the server refuses the put itself, and a hint is
  // added to its message.
  EXPECT_EQ(store_as(std::nullopt)->Put("/x", "5").error().text,
            "etcdserver: user name is empty\n" + std::string(cluster::kAuthenticationHint));
}

TEST(V3Store, AuthenticatesAndRenewsExpiredTokens) {
  EtcdCluster cluster(V3Only());
  EnableAuthWithReader(cluster);
  // Holds the clients for as long as the stores made in the check are in use. They are held by
  // pointer, so growth of the vector does not move a client a store was built on.
  std::vector<std::unique_ptr<Client>> clients;
  CheckAuthentication(cluster, [&](std::optional<cluster::Credentials> credentials) {
    clients.push_back(NewClient(cluster, std::move(credentials)));
    return std::make_unique<V3Store>(std::make_unique<gateway::GatewayApi>(*clients.back()));
  });
}

TEST(V3Store, WritesGoOnWhenTheMemberInUseIsKilled) {
  EtcdOptions options = V3Only();
  // Three members are the fewest that keep a majority, two, after one is killed.
  options.members = 3;
  EtcdCluster cluster(options);
  common::Result<std::unique_ptr<Client>> client =
      Client::New({.endpoints = {"http://" + cluster.address(0), "http://" + cluster.address(1),
                                 "http://" + cluster.address(2)}},
                  3);
  ASSERT_TRUE(client);
  V3Store store(std::make_unique<gateway::GatewayApi>(**client));
  std::vector<KeyValue> items;
  for (int i = 0; i < 128; ++i) items.push_back({"/f/k" + std::to_string(i), "v"});
  int written = 0;
  for (int round = 0; round < 40; ++round) {
    if (round == 10) {  // the member the client is pinned to goes away between two batches
      // The host is copied before the kill, and is compared with the members' addresses to find
      // which one the client is using.
      const std::string pinned = (*client)->Endpoints()[(*client)->Pinned()].host;
      for (int m = 0; m < cluster.size(); ++m) {
        if (cluster.address(m) == pinned) cluster.Kill(m);
      }
    }
    // Each round gives the same 128 keys a new value, so a batch lost after the failover would
    // leave an older round's number behind.
    for (KeyValue& item : items) item.value = "v" + std::to_string(round);
    const common::Result<void> put = store.PutMany(items);
    ASSERT_TRUE(put) << "round " << round << ": " << put.error().text;
    ++written;
  }
  EXPECT_EQ(written, 40);
  // /f/k0 sorts first, and "/f/k0=v39" with its line feed is exactly ten characters; v39 is the
  // value of the last round.
  EXPECT_EQ(ReadAll(store, "/f").value().substr(0, 10), "/f/k0=v39\n");
}

// The guards a guarded write sends, as etcd reads them from the gateway's JSON: a key still
// absent, a key still at the revision read; a failed guard runs the failure ops instead.
TEST(GatewayApi, TxnGuardsAsEtcdReadsThem) {
  EtcdCluster cluster(V3Only());
  const auto client = NewClient(cluster);
  gateway::GatewayApi api(*client);
  const auto put = [](std::string key, std::string value) -> RequestOp {
    return PutRequest{.key = std::move(key), .value = std::move(value)};
  };
  common::Result<TxnResponse> created =
      api.Txn({.compare = {Compare::Absent("/g")}, .success = {put("/g", "1")}});
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_TRUE(created->succeeded);
  // The txn's header carries the revision its put was made at, which is therefore both the create
  // and the mod revision of /g.
  const std::int64_t revision = created->header.revision;

  common::Result<TxnResponse> again = api.Txn({.compare = {Compare::Absent("/g")},
                                               .success = {put("/g", "2")},
                                               .failure = {RangeRequest{.key = "/g"}}});
  ASSERT_TRUE(again) << again.error().text;
  // A guard that does not hold is a normal reply, not an error: the Result is a success and
  // `succeeded` is false.
  EXPECT_FALSE(again->succeeded);
  ASSERT_EQ(again->responses.size(), 1u);
  const auto* current = std::get_if<RangeResponse>(&again->responses[0]);
  ASSERT_NE(current, nullptr);
  ASSERT_EQ(current->kvs.size(), 1u);
  // The value is still "1", so the put of "2" was not run; the reply holds the answer to the
  // failure op.
  EXPECT_EQ(current->kvs[0].value, "1");
  EXPECT_EQ(current->kvs[0].mod_revision, revision);
  EXPECT_EQ(current->kvs[0].create_revision, revision);

  // No failure ops are given, so this refused txn does nothing at all, and /g stays at `revision`
  // for the next guard.
  common::Result<TxnResponse> stale = api.Txn(
      {.compare = {Compare::ModRevisionIs("/g", revision - 1)}, .success = {put("/g", "3")}});
  ASSERT_TRUE(stale) << stale.error().text;
  EXPECT_FALSE(stale->succeeded);
  common::Result<TxnResponse> fresh =
      api.Txn({.compare = {Compare::ModRevisionIs("/g", revision)},
               .success = {put("/g", "4"), DeleteRangeRequest{.key = "/h", .prev_kv = true}}});
  ASSERT_TRUE(fresh) << fresh.error().text;
  EXPECT_TRUE(fresh->succeeded);
  // There is one response per op, in the order sent. Deleting /h, which does not exist, still
  // yields one.
  ASSERT_EQ(fresh->responses.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<PutResponse>(fresh->responses[0]));
  EXPECT_TRUE(std::holds_alternative<DeleteRangeResponse>(fresh->responses[1]));
  EXPECT_EQ(Etcdctl(cluster, {"get", "/g", "--print-value-only"}), "4\n");
}

// ---- The same store over gRPC, with curl as the HTTP/2 transport ---------------------------

// One unary gRPC call through curl (HTTP/2 with prior knowledge; the status from the headers
// or the trailers, both in curl's header dump): a caller we did not write, so that the store
// and the codec meet a real etcd before our own transport exists.
class CurlCaller final : public grpc::GrpcCaller {
 public:
  explicit CurlCaller(std::string address) : address_(std::move(address)) {}

  common::Result<grpc::GrpcReply> Call(std::string_view method, std::string_view request,
                                       const grpc::GrpcMetadata& metadata) override {
    testkit::TempDir dir;
    // A gRPC message is preceded by five bytes: a zero flag for "not compressed", then the length
    // as four bytes, highest first. A request of 300 bytes gets 00 00 01 2C.
    std::string framed(5, '\0');
    for (int i = 0; i < 4; ++i) framed[1 + i] = static_cast<char>(request.size() >> (24 - 8 * i));
    framed += request;
    // The request goes through a file because it may contain zero bytes, which a command-line
    // argument cannot carry. curl runs in this directory, hence the bare file names below.
    dir.Write("request", framed);
    std::vector<std::string> argv = {"/usr/bin/curl",
                                     "-s",
                                     "--http2-prior-knowledge",
                                     "-X",
                                     "POST",
                                     "-H",
                                     "content-type: application/grpc",
                                     "-H",
                                     "te: trailers",
                                     "--data-binary",
                                     "@request",
                                     "-D",
                                     "headers",
                                     "-o",
                                     "body"};
    for (const auto& [name, value] : metadata) {
      argv.insert(argv.end(), {"-H", std::string(name).append(": ").append(value)});
    }
    // The address has no scheme, and the method is appended as the path, so it must start with a
    // slash.
    argv.push_back("http://" + address_ + std::string(method));
    // curl's exit status covers the transport alone; a refusal by the server still exits with 0
    // and is read from grpc-status below.
    if (testkit::Run(argv, dir.path()).status != 0) {
      return common::Fail("curl could not reach " + address_, common::ErrorKind::kUnavailable);
    }
    grpc::GrpcReply reply;
    std::istringstream headers(Slurp(dir.path() / "headers"));
    for (std::string line; std::getline(headers, line);) {
      // getline removes the line feed but leaves the carriage return of the header line, which
      // would otherwise end up in the message.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("grpc-status: ")) reply.status = std::stoi(line.substr(13));
      // gRPC percent-encodes this header, so it is decoded before the text is compared with the
      // server's. The offsets 13 and 14 are the lengths of the two header names with colon and
      // space.
      if (line.starts_with("grpc-message: ")) reply.message = PercentDecoded(line.substr(14));
    }
    const std::string body = Slurp(dir.path() / "body");
    // Drops the five-byte prefix of the single message a unary call returns. A shorter body counts
    // as an empty message, and a failed call leaves the body unset.
    if (reply.status == 0) reply.body = body.size() >= 5 ? body.substr(5) : "";
    return reply;
  }

 private:
  static std::string Slurp(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  static std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Both digits must lie inside the text, so a '%' among the last two characters is copied as
      // it is. In "a%20b" the '%' is at 1, the digits give a space, and the loop goes on at 'b'.
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  std::string address_;
};

// A member that serves gRPC alone: every call below is native gRPC.
EtcdOptions GrpcOnly(std::vector<std::string> extra = {}) {
  // The cluster then has no JSON gateway to fall back on, so a call that works went over gRPC.
  extra.push_back("--enable-grpc-gateway=false");
  return V3Only(std::move(extra));
}

TEST(V3StoreOverGrpc, WritesReadsRemovesAndShrinksItsBatches) {
  EtcdCluster cluster(GrpcOnly({"--max-txn-ops=4"}));
  CurlCaller caller(cluster.address());
  // Pages of three make the read of the ten entries below span several calls.
  V3Store store(std::make_unique<grpc::GrpcApi>(caller, grpc::GrpcApiOptions{}), {.page_size = 3});
  ASSERT_TRUE(store.Put("a//b", "1"));
  ASSERT_TRUE(store.Put("/a", "own"));
  std::vector<KeyValue> batch = {{"/a/\xC3\xA9 \"q\"", "\n\x01"}, {"/a/c/e/", ""}};
  for (int i = 0; i < 6; ++i) batch.push_back({"/a/k" + std::to_string(i), std::to_string(i)});
  ASSERT_TRUE(store.PutMany(batch));
  EXPECT_EQ(store.BatchLimit(), 4u);
  EXPECT_EQ(ReadAll(store, "/a").value(),
            "/a=own\n/a/b=1\n/a/c/e=\n/a/k0=0\n/a/k1=1\n/a/k2=2\n/a/k3=3\n/a/k4=4\n/a/k5=5\n"
            "/a/\xC3\xA9 \"q\"=\n\x01\n");
  EXPECT_EQ(Etcdctl(cluster, {"get", "/a/k5", "--print-value-only"}), "5\n");
  // Two puts bring the new cluster to revision 3, and the eight batch items in two txns of four to
  // 5. The larger txns refused on the way used no revision.
  EXPECT_EQ(ReadAll(store, "/nope").error().text, "100: Key not found (/nope) [5]");
  const common::Result<std::vector<std::string>> removed = store.Remove("/a/c");
  ASSERT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(*removed, std::vector<std::string>{"/a/c/e"});
  // The removal of /a/c/e took revision 6. A put on the root is refused and leaves it there.
  EXPECT_EQ(store.Put("/", "x").error().text, "107: Root is read only (/) [6]");
}

TEST(V3StoreOverGrpc, AuthenticatesRenewsAndShowsTheServersRefusals) {
  EtcdCluster cluster(GrpcOnly());
  EnableAuthWithReader(cluster);
  CurlCaller caller(cluster.address());
  CheckAuthentication(cluster, [&](std::optional<cluster::Credentials> credentials) {
    grpc::GrpcApiOptions options;
    // With nullopt the callback stays unset, which is how this api is told to send no credentials.
    // Otherwise it captures a copy, so it stays valid after this lambda has returned.
    if (credentials) {
      options.credentials = [credentials] { return credentials; };
    }
    return std::make_unique<V3Store>(std::make_unique<grpc::GrpcApi>(caller, options));
  });
}

// The guards apply's batches rest on, over either api: a stale revision or a key that is no
// longer absent fails the whole txn with the key named, and nothing of it is written.
void CheckGuardedWrites(Store& store, const EtcdCluster& cluster) {
  ASSERT_TRUE(store.Put("/g/a", "1"));
  std::int64_t a_revision = 0;
  // The tree holds just /g/a, so the visitor leaves that key's revision in a_revision. The value
  // returned is for the whole read and cannot be older than an entry in it.
  const common::Result<std::int64_t> read =
      store.ReadVersioned("/g", [&](const VersionedEntry& entry) -> common::Result<void> {
        a_revision = entry.revision;
        return {};
      });
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_GE(*read, a_revision);
  // The put comes first and its guard holds, since revision 0 stands for a key that must be
  // absent. Only the delete is out of date, so a store that wrote op by op would leave /g/b
  // behind.
  const std::vector<GuardedWrite> stale = {
      {.op = GuardedWrite::Op::kPut, .key = "/g/b", .value = "b", .revision = 0},
      {.op = GuardedWrite::Op::kDelete, .key = "/g/a", .revision = a_revision - 1}};
  const common::Result<void> refused = store.WriteGuarded(stale);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, common::ErrorKind::kConflict);
  EXPECT_EQ(refused.error().text, "key /g/a changed since it was read");
  // etcdctl prints nothing and exits with 0 for an absent key, so the empty output proves that the
  // put was not applied.
  EXPECT_EQ(Etcdctl(cluster, {"get", "/g/b"}), "");

  // The same two writes with the revision that was read. /g/b must still be absent for its guard
  // to hold, which the refused batch has to have left true.
  const std::vector<GuardedWrite> fresh = {
      {.op = GuardedWrite::Op::kPut, .key = "/g/b", .value = "b", .revision = 0},
      {.op = GuardedWrite::Op::kDelete, .key = "/g/a", .revision = a_revision}};
  ASSERT_TRUE(store.WriteGuarded(fresh));
  EXPECT_EQ(Etcdctl(cluster, {"get", "--prefix", "/g/"}), "/g/b\nb\n");
}

TEST(V3StoreGuards, OverTheGateway) {
  EtcdCluster cluster(V3Only());
  const auto client = NewClient(cluster);
  V3Store store(std::make_unique<gateway::GatewayApi>(*client));
  CheckGuardedWrites(store, cluster);
}

TEST(V3StoreGuards, OverGrpc) {
  EtcdCluster cluster(GrpcOnly());
  CurlCaller caller(cluster.address());
  V3Store store(std::make_unique<grpc::GrpcApi>(caller, grpc::GrpcApiOptions{}));
  CheckGuardedWrites(store, cluster);
}

}  // namespace
}  // namespace cfgctl::etcd::v3
