#pragma once
// Whole-file reads with the system's error texts.

#include <string>

#include "common/error.h"

namespace cfgctl {

// The system's description of `errnum`, first letter in lower case ("no such file or directory").
std::string SystemErrorText(int errnum);

// Reads the whole file. Errors: "open <path>: <cause>" and "read <path>: <cause>".
// `failed_on_first_read`, when given, tells whether a read error came from the first read.
Result<std::string> ReadFile(const std::string& path, bool* failed_on_first_read = nullptr);

}  // namespace cfgctl
