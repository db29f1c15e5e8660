#pragma once
// The one buffered writer for standard output and standard error. Everything the tool prints
// goes through here; Exit flushes both streams before the process ends.

#include <string_view>

namespace cfgctl::cli {

// Appends to the standard output buffer (written out when it fills, and at exit).
void Out(std::string_view text);
// Appends `a`, a blank, `b` and a line feed: the two-operand line form.
void OutLine(std::string_view a, std::string_view b);
// Appends to the standard error buffer.
void Err(std::string_view text);
// Writes out both buffers.
void Flush();
// Flushes and ends the process with `status`.
[[noreturn]] void Exit(int status);

}  // namespace cfgctl::cli
