#pragma once
// Every subcommand word in one table: how many words it takes, its usage line, what a wrong
// number of words prints, whether it needs a store, and its handler. Dispatch (main.cpp), the
// usage texts and the check of the man page and the bash completion all read it, so a new
// word is one row here plus its handler file.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "cli/context.h"
#include "etcd/client.h"

namespace cfgctl::cli {

// What a handler is given: the run's context, the client (for a command that opens a view of
// its own beside ctx.store), and the words after the subcommand word.
struct Call {
  const Context& ctx;
  etcd::Client* client;
  std::span<const std::string_view> words;
};

// A handler's exit status; kShowUsage ends the run with the original usage text instead.
inline constexpr int kShowUsage = -1;

struct Command {
  // What a wrong number of words prints, always with exit status 1.
  enum class WrongCount {
    kUsage,         // the original five-line usage
    kNewerUsage,    // the original usage, then the newer words' lines
    kNotSupported,  // "not support subcommand: <word>", then the original usage
  };

  std::string_view name;
  std::size_t min_words;  // words after the subcommand word
  std::size_t max_words;
  std::string_view usage;  // its line in the usage text, without the indent
  bool original;           // its line belongs to the original five-line usage
  WrongCount wrong_count;
  bool needs_store;  // the store (and the etcd_api check) comes before the handler
  int (*run)(const Call& call);
  // Runs without the etcd client, and without the settings file when there is none.
  bool runs_alone = false;
};

// Every subcommand, in the order of the usage text.
std::span<const Command> Commands();

// The command named `word`; nullptr for any other word.
const Command* FindCommand(std::string_view word);

// The usage text: "etcd:\nsubcommand:\n" and the original words' lines (five lines, which
// scripts compare byte for byte); with `newer`, the newer words' lines after them.
std::string UsageText(bool newer);

}  // namespace cfgctl::cli
