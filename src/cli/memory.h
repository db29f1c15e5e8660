#pragma once
// Memory exhaustion ends the run with a message instead of an abort. Once installed, an
// allocation that cannot be served anywhere in the process (any thread, any library that
// allocates through operator new) flushes what standard output holds, prints
// "out of memory while <activity>" and a line feed to standard output, and ends with status 1.
// Nothing is unwound: no half-finished step goes on after the failed allocation.

#include <string_view>

namespace cfgctl::cli {

// Installs the handler; call once at start-up.
void EndRunOnOutOfMemory();

// Names what the run does from now on ("reading the import file"). Texts longer than 200 bytes
// are cut. Allocates nothing.
void Doing(std::string_view activity);

}  // namespace cfgctl::cli
