/*
 * Keeps the current activity in a fixed buffer that Doing overwrites and the new-handler prints,
 * so composing the message needs no heap.
 */
#include "cli/memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "cli/output.h"

namespace cfgctl::cli {
namespace {

char activity[201] = "starting";
std::size_t activity_size = 8;

void Write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Runs where operator new would throw std::bad_alloc: writes only from memory it already has.
void OutOfMemory() {
  (void)StdOut().Flush();
  Write("out of memory while ");
  Write(std::string_view(activity, activity_size));
  Write("\n");
  // operator new would call a handler that returns again, so the process ends here, without
  // running destructors.
  std::_Exit(1);
}

}  // namespace

void EndRunOnOutOfMemory() { std::set_new_handler(OutOfMemory); }

void Doing(std::string_view text) {
  // A 250-byte text keeps its first 200 bytes; the size is stored because the copy adds no
  // terminator.
  activity_size = std::min(text.size(), sizeof activity - 1);
  std::copy_n(text.data(), activity_size, activity);
}

}  // namespace cfgctl::cli
