// cfgctl: writes configuration values into etcd and reads them back.
// Start-up runs in a fixed order: options, the settings file, the etcd client, then dispatch on the
// first word after the options that lead it. A command that runs alone (validate) builds no
// client and takes the settings file only when there is one. Each subcommand's core returns its
// result; the process ends here.

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_table.h"
#include "cli/flags.h"
#include "cli/keys.h"
#include "cli/memory.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/secrets.h"
#include "cli/store_select.h"
#include "cli/terminal.h"
#include "config/client_options.h"
#include "config/load_settings.h"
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
  if (flags.version) {
    cli::Out(cli::VersionText());
    cli::Exit(0);
  }
  return flags;
}

// What the run does on a terminal (or, for failovers, with -v); the progress line erases
// itself before standard output or a failover line reaches the screen.
cli::OutputStyle TerminalStyle(const cli::FlagsResult& flags, cli::Progress& progress,
                               etcd::Client* client) {
  const cli::TerminalUse use =
      cli::DecideTerminalUse(cli::IsTerminal, cli::NoColorSetting(), flags.verbose);
  if (use.failovers && client != nullptr) {  // a command that runs alone has none
    // (Twins report from their own threads: the line is cleared, the progress left alone.)
    client->SetFailoverNotice([erase = use.progress](const std::string& line) {
      cli::Err(erase ? "\r\x1b[K" + line : line);
    });
  }
  if (use.progress) cli::StdOutPrinter().BeforeWrite([&progress] { progress.Erase(); });
  return cli::OutputStyle{.json = flags.json,
                          .colour = use.colour,
                          .progress = use.progress ? &progress : nullptr,
                          .cut = flags.value_cut};
}

config::Settings LoadSettings() {
  cli::Doing("loading the settings file");
  common::Result<config::Settings> settings = config::LoadSettings(config::SettingsPath());
  if (!settings) {
    cli::Out("Fail to read file: " + settings.error().text + "\n\n");
    cli::Exit(1);
  }
  // The secrets' files and encrypt_mode are reported before anything is sent.
  const common::Error* bad = !settings->secret_sources ? &settings->secret_sources.error()
                             : !settings->encrypt_mode ? &settings->encrypt_mode.error()
                                                       : nullptr;
  if (bad != nullptr) {
    cli::Out(bad->text);
    cli::Exit(1);
  }
  return std::move(*settings);
}

// For a command that runs alone: the settings file when there is one, else the defaults.
config::Settings LoadSettingsIfAny() {
  if (::access(config::SettingsPath().c_str(), F_OK) != 0 && errno == ENOENT) return {};
  return LoadSettings();
}

std::unique_ptr<etcd::Client> InitEtcd(const config::Settings& s) {
  cli::Doing("building the etcd client");
  common::Result<std::unique_ptr<etcd::Client>> client =
      s.cluster_access ? etcd::InitEtcd(config::ClientOptions(s))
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
// needs no store; then the word, its count of words, the keys, and its handler.
[[noreturn]] void Dispatch(const std::vector<std::string_view>& args,
                           const config::Settings& settings, etcd::Client* client,
                           const cli::FlagsResult& flags) {
  if (args.empty()) Usage();
  const cli::Command* command = cli::FindCommand(args[0]);
  // Before the store: a gRPC store's client takes the failover notice when it is made.
  cli::Progress progress(command != nullptr ? std::string(command->name) : std::string(),
                         [](std::string_view text) { cli::Err(text); });
  const cli::OutputStyle style = TerminalStyle(flags, progress, client);
  common::Result<std::unique_ptr<etcd::Store>> store = command == nullptr || command->needs_store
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
  // The newer words refuse a key AES cannot take before they send anything; the original
  // three meet it where they use the key, with their own messages.
  if (common::Result<void> keys =
          command->original ? common::Result<void>() : cli::CheckKeys(settings);
      !keys) {
    cli::Out(keys.error().text);
    cli::Exit(1);
  }
  const cli::Context ctx{.store = **store,
                         .out = cli::StdOut(),
                         .settings = settings,
                         .style = style,
                         .run = cli::RunFlagsOf(flags),
                         .watch = {.from = flags.watch_from, .count = flags.watch_count}};
  const int status = command->run({ctx, client, words});
  progress.Erase();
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
  const std::vector<std::string_view> words(args.begin() + flags.leading_switches, args.end());
  const cli::Command* command = words.empty() ? nullptr : cli::FindCommand(words[0]);
  const bool alone = command != nullptr && command->runs_alone;
  config::Settings settings = alone ? LoadSettingsIfAny() : LoadSettings();
  cli::ApplyFlags(flags, settings);
  const std::unique_ptr<etcd::Client> client = alone ? nullptr : InitEtcd(settings);
  Dispatch(words, settings, client.get(), flags);
}
