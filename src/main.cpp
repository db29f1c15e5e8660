// cfgctl: writes configuration values into etcd and reads them back.
// Start-up runs in a fixed order: options, the settings file, the etcd client, then dispatch on the
// first argument word. Each subcommand's core returns its result; the process ends here.

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/diff_cmd.h"
#include "cli/export_cmd.h"
#include "cli/flags.h"
#include "cli/memory.h"
#include "cli/migrate_cmd.h"
#include "cli/output.h"
#include "cli/rekey_cmd.h"
#include "cli/rm_cmd.h"
#include "cli/secrets.h"
#include "cli/settings.h"
#include "cli/store_select.h"
#include "cli/values.h"
#include "etcd/init.h"

namespace {

using namespace cfgctl;

// The usage text of the three original words. Scripts compare it byte for byte, so it stays
// these five lines wherever it was shown before the newer words came.
constexpr std::string_view kUsage =
    "etcd:\n"
    "subcommand:\n"
    "    set-from-file  filename\n"
    "    set  key   value\n"
    "    get  [key]\n";
// The newer words' lines: shown, after the five, when one of those words is used wrongly.
constexpr std::string_view kNewerUsage =
    "    export  [key]\n"
    "    diff  filename\n"
    "    rm  key\n"
    "    migrate  [key]\n"
    "    rekey  [key]\n";

[[noreturn]] void Usage() {
  cli::Out(kUsage);
  cli::Exit(1);
}

[[noreturn]] void NewerUsage() {
  cli::Out(kUsage);
  cli::Out(kNewerUsage);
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
  cli::Doing("loading the settings file");
  Result<cli::Settings> settings = cli::LoadSettings(cli::SettingsPath());
  if (!settings) {
    cli::Out("Fail to read file: " + settings.error().text + "\n\n");
    cli::Exit(1);
  }
  cli::set = settings->set;
  Result<void> secrets = cli::ApplySecretSources(*settings, std::getenv);
  if (secrets) secrets = cli::CheckEncryptMode(*settings);
  if (!secrets) {
    cli::Out(secrets.error().text);
    cli::Exit(1);
  }
  return std::move(*settings);
}

etcd::Client* InitEtcd(const cli::Settings& s) {
  cli::Doing("building the etcd client");
  Result<etcd::Client*> client = etcd::InitEtcd(
      s.etcdAddrs, {s.etcdCacert, s.etcdCert, s.etcdKey, s.etcdUser, s.etcdPassword});
  if (!client) {
    cli::Out("new etcd client failed. error:" + cli::HideCutPassword(client.error().text, s) +
             "\n");
    cli::Exit(1);
  }
  return *client;
}

// The subcommand's core under `activity`, then the end of the process with its status.
template <class Core>
[[noreturn]] void Run(std::string_view activity, const cli::Context& ctx, Core&& core) {
  cli::Doing(activity);
  cli::Exit(cli::Finish(ctx.out, core()));
}

[[noreturn]] void Dispatch(const std::vector<std::string_view>& args, const cli::Settings& settings,
                           etcd::Client* client) {
  if (args.empty()) Usage();
  const std::string_view word = args[0];
  Result<std::unique_ptr<etcd::Store>> store = cli::MakeStore(settings, client);
  if (!store) {
    cli::Out(store.error().text + "\n");
    cli::Exit(1);
  }
  const cli::Context ctx{**store, cli::StdOut(), settings};
  const std::string arg = args.size() > 1 ? std::string(args[1]) : std::string();
  if (word == "set-from-file") {
    if (args.size() != 2) NotSupported(word);
    if (!cli::PathExists(arg)) Usage();
    Run("importing " + arg, ctx, [&] { return cli::ImportFile(ctx, arg); });
  } else if (word == "set") {
    if (args.size() != 3) Usage();
    Run("writing " + arg, ctx, [&] { return cli::setKey(ctx, args[1], args[2]); });
  } else if (word == "get") {
    if (args.size() == 2) Run("reading " + arg, ctx, [&] { return cli::GetKey(ctx, arg); });
    if (args.size() == 1)
      Run("reading the run mode's keys", ctx, [&] { return cli::GetConfig(ctx); });
    Usage();
  } else if (word == "export") {
    if (args.size() > 2) NewerUsage();
    const std::string key = args.size() == 2 ? arg : cli::BasePath(settings);
    Run("exporting " + key, ctx, [&] { return cli::Export(ctx, key); });
  } else if (word == "diff") {
    if (args.size() != 2) NewerUsage();
    Run("comparing " + arg, ctx, [&] { return cli::Diff(ctx, arg); });
  } else if (word == "rm") {
    if (args.size() != 2) NewerUsage();
    Run("removing " + arg, ctx, [&] { return cli::Remove(ctx, arg); });
  } else if (word == "migrate") {
    if (args.size() > 2) NewerUsage();
    const std::string key = args.size() == 2 ? arg : cli::BasePath(settings);
    cli::Doing("migrating " + key);
    cli::Exit(cli::Migrate(ctx, client, key));
  } else if (word == "rekey") {
    if (args.size() > 2) NewerUsage();
    const std::string key = args.size() == 2 ? arg : cli::BasePath(settings);
    Run("re-encrypting " + key, ctx, [&] { return cli::Rekey(ctx, key); });
  }
  NotSupported(word);
}

}  // namespace

int main(int argc, char** argv) {
  cli::GuardStandardDescriptors();
  cli::EndRunOnOutOfMemory();
  const std::string_view program = argc > 0 ? argv[0] : "";
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParseOptions(program, args);
  const cli::Settings settings = LoadSettings();
  etcd::Client* client = InitEtcd(settings);
  Dispatch(args, settings, client);
}
