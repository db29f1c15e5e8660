// cfgctl: writes configuration values into etcd and reads them back.
// Start-up runs in a fixed order: options, the settings file, the etcd client, then dispatch on the
// first argument word. Each subcommand's core returns its result; the process ends here.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_table.h"
#include "cli/flags.h"
#include "cli/memory.h"
#include "cli/output.h"
#include "cli/secrets.h"
#include "cli/store_select.h"
#include "config/settings.h"
#include "etcd/init.h"

namespace {

using namespace cfgctl;

[[noreturn]] void Usage(bool newer = false) {
  cli::Out(cli::UsageText(newer));
  cli::Exit(1);
}

[[noreturn]] void NotSupported(std::string_view word) {
  cli::OutLine("not support subcommand:", word);
  Usage();
}

cli::FlagsResult ParseOptions(std::string_view program, const std::vector<std::string_view>& args) {
  cli::FlagsResult flags = cli::ParseFlags(args);
  switch (flags.outcome) {
    case cli::FlagsResult::Outcome::kHelp:
      cli::Err(cli::HelpText(program));
      cli::Exit(0);
    case cli::FlagsResult::Outcome::kError:
      cli::Err(flags.error + "\n" + cli::HelpText(program));
      cli::Exit(2);
    case cli::FlagsResult::Outcome::kParsed:
      break;  // the settings come from config::SettingsPath(), whatever -config names
  }
  return flags;
}

config::Settings LoadSettings() {
  cli::Doing("loading the settings file");
  Result<config::Settings> settings = config::LoadSettings(config::SettingsPath());
  if (!settings) {
    cli::Out("Fail to read file: " + settings.error().text + "\n\n");
    cli::Exit(1);
  }
  // The secrets' files and encrypt_mode are reported before anything is sent.
  const Error* bad = !settings->secret_sources ? &settings->secret_sources.error()
                     : !settings->encrypt_mode ? &settings->encrypt_mode.error()
                                               : nullptr;
  if (bad != nullptr) {
    cli::Out(bad->text);
    cli::Exit(1);
  }
  return std::move(*settings);
}

std::unique_ptr<etcd::Client> InitEtcd(const config::Settings& s) {
  cli::Doing("building the etcd client");
  Result<std::unique_ptr<etcd::Client>> client =
      s.cluster_access ? etcd::InitEtcd(s.etcd_addrs, {s.etcd_cacert, s.etcd_cert, s.etcd_key,
                                                       s.etcd_user, s.etcd_password})
                       : std::unexpected(s.cluster_access.error());
  if (!client) {
    cli::Out("new etcd client failed. error:" +
             cli::HideSecrets(config::HideCutPassword(client.error().text, s), s) + "\n");
    cli::Exit(1);
  }
  return std::move(*client);
}

[[noreturn]] void WrongWordCount(const cli::Command& command) {
  switch (command.wrong_count) {
    case cli::Command::WrongCount::kUsage:
      Usage();
    case cli::Command::WrongCount::kNewerUsage:
      Usage(true);
    case cli::Command::WrongCount::kNotSupported:
      NotSupported(command.name);
  }
  Usage();
}

// The store comes first, so an unknown etcd_api is reported for any word but a command's that
// needs no store; then the word, its count of words, and its handler.
[[noreturn]] void Dispatch(const std::vector<std::string_view>& args,
                           const config::Settings& settings, etcd::Client* client,
                           const cli::WatchLimits& watch) {
  if (args.empty()) Usage();
  const cli::Command* command = cli::FindCommand(args[0]);
  Result<std::unique_ptr<etcd::Store>> store = command == nullptr || command->needs_store
                                                   ? cli::MakeStore(settings, client)
                                                   : cli::NoStore();
  if (!store) {
    cli::Out(cli::HideSecrets(store.error().text, settings) + "\n");
    cli::Exit(1);
  }
  if (command == nullptr) NotSupported(args[0]);
  const std::span<const std::string_view> words(args.begin() + 1, args.end());
  if (words.size() < command->min_words || words.size() > command->max_words) {
    WrongWordCount(*command);
  }
  cli::Context ctx{**store, cli::StdOut(), settings};
  ctx.watch = watch;
  const int status = command->run({ctx, client, words});
  if (status == cli::kShowUsage) Usage();
  cli::Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  cli::GuardStandardDescriptors();
  cli::EndRunOnOutOfMemory();
  const std::string_view program = argc > 0 ? argv[0] : "";
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const cli::FlagsResult flags = ParseOptions(program, args);
  const config::Settings settings = LoadSettings();
  const std::unique_ptr<etcd::Client> client = InitEtcd(settings);
  // -rev and -count are the run's, not words of the subcommand.
  const std::vector<std::string_view> words(args.begin() + flags.leading_watch_flags, args.end());
  Dispatch(words, settings, client.get(), {.from = flags.watch_from, .count = flags.watch_count});
}
