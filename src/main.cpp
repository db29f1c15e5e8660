// cfgctl: writes configuration values into etcd and reads them back.
// Start-up runs in a fixed order: options, the settings file, the etcd client, then dispatch on the
// first argument word.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/output.h"
#include "cli/settings.h"
#include "etcd/init.h"

namespace {

using namespace cfgctl;

[[noreturn]] void Usage() {
  cli::Out(
      "etcd:\n"
      "subcommand:\n"
      "    set-from-file  filename\n"
      "    set  key   value\n"
      "    get  [key]\n");
  cli::Exit(1);
}

[[noreturn]] void NotSupported(std::string_view word) {
  cli::OutLine("not support subcommand:", word);
  Usage();
}

void ParseOptions(std::string_view program, const std::vector<std::string_view>& args) {
  const cli::FlagsResult flags = cli::ParseFlags(args);
  switch (flags.outcome) {
    case cli::FlagsResult::Outcome::kHelp:
      cli::Err(cli::HelpText(program));
      cli::Exit(0);
    case cli::FlagsResult::Outcome::kError:
      cli::Err(flags.error + "\n" + cli::HelpText(program));
      cli::Exit(2);
    case cli::FlagsResult::Outcome::kParsed:
      cli::configFile = flags.config_file;
      return;
  }
}

cli::Settings LoadSettings() {
  Result<cli::Settings> settings = cli::LoadSettings(cli::SettingsPath());
  if (!settings) {
    cli::Out("Fail to read file: " + settings.error().text + "\n\n");
    cli::Exit(1);
  }
  cli::set = settings->set;
  return std::move(*settings);
}

void InitEtcd(const cli::Settings& s) {
  Result<etcd::Client*> client = etcd::InitEtcd(
      s.etcdAddrs, {s.etcdCacert, s.etcdCert, s.etcdKey, s.etcdUser, s.etcdPassword});
  if (!client) {
    cli::Out("new etcd client failed. error:" + client.error().text + "\n");
    cli::Exit(1);
  }
}

[[noreturn]] void Dispatch(const std::vector<std::string_view>& args, const cli::Settings& settings) {
  if (args.empty()) Usage();
  const std::string_view word = args[0];
  if (word == "set-from-file") {
    if (args.size() != 2) NotSupported(word);
    const std::string file_name(args[1]);
    if (!cli::PathExists(file_name)) Usage();
    cli::ImportFile(file_name, settings.projectName, settings.runmode, settings.encryptKey);
  } else if (word == "set") {
    if (args.size() != 3) Usage();
    cli::setKey(args[1], args[2], settings.encryptKey);
  } else if (word == "get") {
    if (args.size() == 2) {
      cli::GetKey(std::string(args[1]), settings.encryptKey, etcd::etcdClient.get());
    } else if (args.size() == 1) {
      cli::GetConfig(settings.runmode, settings.encryptKey, etcd::etcdClient.get());
    } else {
      Usage();
    }
  } else {
    NotSupported(word);
  }
  cli::Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view program = argc > 0 ? argv[0] : "";
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParseOptions(program, args);
  const cli::Settings settings = LoadSettings();
  InitEtcd(settings);
  Dispatch(args, settings);
}
