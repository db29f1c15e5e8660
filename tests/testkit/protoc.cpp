/*
 * Pipes a message through the protoc command line, in either direction, and hands back its
 * standard output.
 */
#include "testkit/protoc.h"

#include <gtest/gtest.h>

#include "testkit/process.h"

namespace cfgctl::testkit {
namespace {

std::string RunProtoc(std::string_view mode, std::string_view type, std::string_view input) {
  TempDir dir;
  dir.Write("in", std::string(input));
  // The input comes from a file because Child gives the shell /dev/null as standard input. With
  // exec, the status checked below is protoc's own.
  const std::string command = "exec protoc --proto_path=" CFGCTL_SOURCE_DIR "/tests/proto --" +
                              std::string(mode) + "=etcdserverpb." + std::string(type) +
                              " etcd.proto < in";
  const RunResult run = Run({"/bin/sh", "-c", command}, dir.path());
  // A refusal marks the test failed but does not stop it; the caller still gets whatever was
  // printed.
  EXPECT_EQ(run.status, 0) << "protoc --" << mode << " " << type << ": " << run.err;
  return run.out;
}

}  // namespace

std::string ProtocEncode(std::string_view type, std::string_view text) {
  return RunProtoc("encode", type, text);
}

std::string ProtocDecode(std::string_view type, std::string_view bytes) {
  return RunProtoc("decode", type, bytes);
}

}  // namespace cfgctl::testkit
