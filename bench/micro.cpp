// Micro-benchmarks of the hot pieces: the settings file loader, the value codec against raw
// OpenSSL on the same bytes, and the decoding of etcd replies (v2, the v3 gateway's JSON, v3
// protobuf) and import files.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <simdjson.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/import_json.h"
#include "common/base64.h"
#include "config/ini.h"
#include "crypto/codec.h"
#include "etcd/v2/keys.h"
#include "etcd/v3/gateway/reply.h"
#include "etcd/v3/grpc/messages.h"

namespace {

using namespace cfgctl;

// ---- INI ----------------------------------------------------------------------------------

// A settings file of `lines` lines in the shapes operators write: comments, sections, both
// delimiters, quoted values, continuations and references.
std::string IniText(int lines) {
  std::string text = "# generated settings\netcd_addrs = 127.0.0.1:2379\nrunmode = prod\n";
  for (int i = 3; i < lines; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 10) {
      case 0:
        text += "[section" + n + "]\n";
        break;
      case 1:
        text += "; a comment about key" + n + "\n";
        break;
      case 2:
        text += "key" + n + ": \"quoted value " + n + "\"\n";
        break;
      case 3:
        text += "key" + n + " = value with %(runmode)s reference\n";
        break;
      case 4:
        text += "key" + n + " = continued \\\n";
        break;
      case 5:
        text += "   second line of key" + std::to_string(i - 1) + "\n";
        break;
      default:
        text += "key" + n + " = plain-value-" + n + " ; trailing comment\n";
        break;
    }
  }
  return text;
}

class IniFile {
 public:
  IniFile() : text_(IniText(10'000)) {
    char name[] = "/tmp/cfgctl-micro-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0 || ::write(fd, text_.data(), text_.size()) != static_cast<ssize_t>(text_.size())) {
      std::abort();
    }
    ::close(fd);
    path_ = name;
  }
  ~IniFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string path_;
};

const IniFile& Ini() {
  static IniFile file;
  return file;
}

void BM_IniLoad10000Lines(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = config::LoadIni(Ini().path());
    if (!doc) state.SkipWithError(doc.error().text.c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * Ini().text().size());
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_IniLoad10000Lines)->Unit(benchmark::kMicrosecond);

void BM_IniLoadAndRead(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = config::LoadIni(Ini().path());
    if (!doc) state.SkipWithError(doc.error().text.c_str());
    for (const char* key : {"etcd_addrs", "runmode", "encrypt_key", "project_name", "set"}) {
      benchmark::DoNotOptimize(config::ReadValue(*doc, "", key));
    }
  }
  state.SetBytesProcessed(state.iterations() * Ini().text().size());
}
BENCHMARK(BM_IniLoadAndRead)->Unit(benchmark::kMicrosecond);

// ---- Codec --------------------------------------------------------------------------------

const std::string kKey = "0123456789abcdef";

std::string Value(std::size_t size) {
  std::string value(size, '\0');
  for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<char>('a' + i % 26);
  return value;
}

// What a write does to a value: AesEncrypt, then Base64UrlSafeEncode.
void BM_CodecEncrypt(benchmark::State& state) {
  const std::string value = Value(state.range(0));
  for (auto _ : state) {
    auto crypted = crypto::AesEncrypt(value, kKey);
    benchmark::DoNotOptimize(crypto::Base64UrlSafeEncode(*crypted));
  }
  state.SetBytesProcessed(state.iterations() * value.size());
}
BENCHMARK(BM_CodecEncrypt)->Arg(32)->Arg(4096)->Arg(1 << 20);

// What a read does to a stored value: Base64URLDecode, then AesDecrypt.
void BM_CodecDecrypt(benchmark::State& state) {
  const std::string value = Value(state.range(0));
  const std::string stored = crypto::Base64UrlSafeEncode(*crypto::AesEncrypt(value, kKey));
  for (auto _ : state) {
    auto decoded = crypto::Base64URLDecode(stored);
    benchmark::DoNotOptimize(crypto::AesDecrypt(*decoded, kKey));
  }
  state.SetBytesProcessed(state.iterations() * value.size());
}
BENCHMARK(BM_CodecDecrypt)->Arg(32)->Arg(4096)->Arg(1 << 20);

// The same bytes through OpenSSL alone: AES-128-ECB with PKCS padding (one context, keyed per
// value as the codec does), then EVP_EncodeBlock's standard Base64.
void BM_EvpEncrypt(benchmark::State& state) {
  const std::string value = Value(state.range(0));
  std::vector<unsigned char> crypted(value.size() + 16);
  std::vector<unsigned char> text(crypted.size() / 3 * 4 + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto* key = reinterpret_cast<const unsigned char*>(kKey.data());
  for (auto _ : state) {
    int n = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_EncryptUpdate(ctx, crypted.data(), &n, reinterpret_cast<const unsigned char*>(value.data()),
                      static_cast<int>(value.size()));
    EVP_EncryptFinal_ex(ctx, crypted.data() + n, &tail);
    benchmark::DoNotOptimize(EVP_EncodeBlock(text.data(), crypted.data(), n + tail));
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * value.size());
}
BENCHMARK(BM_EvpEncrypt)->Arg(32)->Arg(4096)->Arg(1 << 20);

void BM_EvpDecrypt(benchmark::State& state) {
  const std::string value = Value(state.range(0));
  std::vector<unsigned char> crypted(value.size() + 16);
  std::vector<unsigned char> text(crypted.size() / 3 * 4 + 8);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto* key = reinterpret_cast<const unsigned char*>(kKey.data());
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  EVP_EncryptUpdate(ctx, crypted.data(), &n, reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
  EVP_EncryptFinal_ex(ctx, crypted.data() + n, &tail);
  const int text_size = EVP_EncodeBlock(text.data(), crypted.data(), n + tail);
  std::vector<unsigned char> raw(crypted.size() + 8), plain(crypted.size() + 16);
  for (auto _ : state) {
    const int raw_size = EVP_DecodeBlock(raw.data(), text.data(), text_size);
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_DecryptUpdate(ctx, plain.data(), &n, raw.data(), raw_size - raw_size % 16);
    EVP_DecryptFinal_ex(ctx, plain.data() + n, &tail);
    benchmark::DoNotOptimize(plain.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * value.size());
}
BENCHMARK(BM_EvpDecrypt)->Arg(32)->Arg(4096)->Arg(1 << 20);

// ---- Reply and import decoding -----------------------------------------------------------

std::string Leaf(const std::string& key, int index) {
  const std::string i = std::to_string(index);
  return R"({"key":")" + key + R"(","value":"value-)" + i + R"(-xxxxxxxxxxxx","modifiedIndex":)" +
         i + R"(,"createdIndex":)" + i + "}";
}

// A recursive get reply in etcd's shape: a x b x c leaves under /bg/dAA/dBBB/kCCCC.
std::string GetReply(int a, int b, int c) {
  std::string out = R"({"action":"get","node":{"key":"/bg","dir":true,"nodes":[)";
  int index = 100;
  for (int x = 0; x < a; ++x) {
    char dx[8];
    std::snprintf(dx, sizeof dx, "/d%02d", x);
    if (x) out += ',';
    out += R"({"key":"/bg)" + std::string(dx) + R"(","dir":true,"nodes":[)";
    for (int y = 0; y < b; ++y) {
      char dy[8];
      std::snprintf(dy, sizeof dy, "/d%03d", y);
      const std::string dir = "/bg" + std::string(dx) + dy;
      if (y) out += ',';
      out += R"({"key":")" + dir + R"(","dir":true,"nodes":[)";
      for (int z = 0; z < c; ++z) {
        char k[8];
        std::snprintf(k, sizeof k, "/k%04d", z);
        if (z) out += ',';
        out += Leaf(dir + k, ++index);
      }
      out += R"(],"modifiedIndex":7,"createdIndex":7})";
    }
    out += R"(],"modifiedIndex":5,"createdIndex":5})";
  }
  out += "]}}";
  return out;
}

http::HttpResponse Reply(std::string body) {
  http::HttpResponse reply;
  reply.status = 200;
  reply.headers = {{"Content-Type", "application/json"},
                   {"X-Etcd-Index", "123456"},
                   {"X-Etcd-Cluster-ID", "cdf818194e3a8c32"}};
  body.reserve(body.size() + 64);  // the transport's padding
  reply.body = std::move(body);
  return reply;
}

// Each decode takes a reply of its own, as the transport hands it over; copying a large body is
// left out of the time.
void DecodeLoop(benchmark::State& state, const http::HttpResponse& reply, bool pause_for_copy) {
  for (auto _ : state) {
    if (pause_for_copy) state.PauseTiming();
    http::HttpResponse copy = reply;
    copy.body.reserve(reply.body.size() + 64);
    if (pause_for_copy) state.ResumeTiming();
    auto response = etcd::v2::DecodeReply(std::move(copy));
    if (!response) state.SkipWithError(response.error().text.c_str());
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(state.iterations() * reply.body.size());
}

const http::HttpResponse& GetReply100k() {
  static const http::HttpResponse reply = Reply(GetReply(10, 100, 100));
  return reply;
}

// The 100,000-leaf get reply (about 11 MB), checked and decoded into nodes.
void BM_DecodeGetReply100k(benchmark::State& state) {
  DecodeLoop(state, GetReply100k(), true);
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_DecodeGetReply100k)->Unit(benchmark::kMillisecond);

// For scale: simdjson's DOM parse of the same bytes, building its document tree only.
void BM_SimdjsonDomParse100k(benchmark::State& state) {
  const std::string& body = GetReply100k().body;
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(body).get(root)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_SimdjsonDomParse100k)->Unit(benchmark::kMillisecond);

// The reply to one PUT, as an import sees 2,000 times.
void BM_DecodeSetReply(benchmark::State& state) {
  static const http::HttpResponse reply = Reply(
      R"({"action":"set","node":)" + Leaf("/bench/imp/config/service00/group0/setting00", 200) +
      R"(,"prevNode":)" + Leaf("/bench/imp/config/service00/group0/setting00", 100) + "}");
  DecodeLoop(state, reply, false);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeSetReply);

// The 2,000-leaf import document.
void BM_DecodeImport2000(benchmark::State& state) {
  std::string doc = "{";
  for (int s = 0; s < 10; ++s) {
    doc += (s ? ",\"service" : "\"service") + std::to_string(s) + "\":{";
    for (int g = 0; g < 10; ++g) {
      doc += (g ? ",\"group" : "\"group") + std::to_string(g) + "\":{";
      for (int k = 0; k < 20; ++k) {
        doc += (k ? ",\"setting" : "\"setting") + std::to_string(k) + "\":\"value-" +
               std::to_string(s * 200 + g * 20 + k) + "-xxxxxxxxxxxxxxxxxxxxxxxx\"";
      }
      doc += "}";
    }
    doc += "}";
  }
  doc += "}";
  for (auto _ : state) {
    auto decoded = cli::DecodeJson(doc);
    if (!decoded) state.SkipWithError(decoded.error().text.c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * doc.size());
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_DecodeImport2000)->Unit(benchmark::kMicrosecond);

// ---- v3 range replies: protobuf (gRPC) and the gateway's JSON --------------------------------

// The 100,000 keys of the v3 get benchmark, /bg3/dAA/dBBB/kCCCC, with 32-byte values and the
// revisions etcd sends.
struct V3Page {
  std::vector<std::string> keys;
  std::string value = std::string(32, 'v');
  std::string protobuf;  // RangeResponse
  std::string json;      // the gateway's reply to the same range
};

const V3Page& Page100k() {
  static const V3Page page = [] {
    V3Page p;
    for (int x = 0; x < 10; ++x) {
      for (int y = 0; y < 100; ++y) {
        for (int z = 0; z < 100; ++z) {
          char key[40];
          std::snprintf(key, sizeof key, "/bg3/d%02d/d%03d/k%04d", x, y, z);
          p.keys.emplace_back(key);
        }
      }
    }
    etcd::v3::RangeResponse range{.header = {.cluster_id = 14841639068965178418u,
                                             .member_id = 10276657743932975437u,
                                             .revision = 100'001,
                                             .raft_term = 2},
                                  .count = 100'000};
    p.json = R"({"header":{"cluster_id":"14841639068965178418","member_id":"10276657743932975437",)"
             R"("revision":"100001","raft_term":"2"},"kvs":[)";
    const std::string value64 = common::Base64Encode(p.value);
    for (std::size_t i = 0; i < p.keys.size(); ++i) {
      const auto revision = static_cast<std::int64_t>(i + 2);
      range.kvs.push_back({.key = p.keys[i],
                           .value = p.value,
                           .create_revision = revision,
                           .mod_revision = revision,
                           .version = 1});
      const std::string r = std::to_string(revision);
      p.json += (i ? R"(,{"key":")" : R"({"key":")") + common::Base64Encode(p.keys[i]) +
                R"(","create_revision":")" + r + R"(","mod_revision":")" + r +
                R"(","version":"1","value":")" + value64 + R"("})";
    }
    p.json += R"(],"count":"100000"})";
    p.protobuf = etcd::v3::grpc::Encode(range);
    return p;
  }();
  return page;
}

// The 100,000-key range reply (6.7 MB of protobuf) decoded into views of the body, into one
// RangeResponse reused from page to page as the store reuses it.
void BM_DecodeGrpcRange100k(benchmark::State& state) {
  const std::string& body = Page100k().protobuf;
  etcd::v3::RangeResponse out;
  for (auto _ : state) {
    if (!etcd::v3::grpc::Decode(body, out) || out.kvs.size() != 100'000)
      state.SkipWithError("decode");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * body.size());
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_DecodeGrpcRange100k)->Unit(benchmark::kMillisecond);

// The same, into a fresh RangeResponse each time: the cost of growing its vector.
void BM_DecodeGrpcRange100kFresh(benchmark::State& state) {
  const std::string& body = Page100k().protobuf;
  for (auto _ : state) {
    etcd::v3::RangeResponse out;
    if (!etcd::v3::grpc::Decode(body, out)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * body.size());
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_DecodeGrpcRange100kFresh)->Unit(benchmark::kMillisecond);

// For scale: the gateway's JSON reply of the same 100,000 keys, decoded as the gateway store
// decodes a page (Base64 keys and values into a reused reply).
void BM_DecodeGatewayRange100k(benchmark::State& state) {
  std::string body = Page100k().json;
  body.reserve(body.size() + 64);
  etcd::v3::gateway::RangeReply out;
  for (auto _ : state) {
    if (!etcd::v3::gateway::DecodeRange(body, out) || out.kvs.size() != 100'000)
      state.SkipWithError("decode");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * body.size());
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_DecodeGatewayRange100k)->Unit(benchmark::kMillisecond);

// One import batch: a txn of 128 puts, encoded.
void BM_EncodeGrpcTxn128(benchmark::State& state) {
  const V3Page& page = Page100k();
  etcd::v3::TxnRequest txn;
  for (int i = 0; i < 128; ++i) {
    txn.success.emplace_back(etcd::v3::PutRequest{.key = page.keys[i], .value = page.value});
  }
  for (auto _ : state) benchmark::DoNotOptimize(etcd::v3::grpc::Encode(txn));
  state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_EncodeGrpcTxn128)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
