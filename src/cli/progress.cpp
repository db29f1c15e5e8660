#include "cli/progress.h"

namespace cfgctl::cli {
namespace {

// Back to the start of the line and clear it.
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

void Progress::Update(std::size_t done, std::size_t total) {
  if (total <= kFloor) return;
  const std::size_t percent = done >= total ? 100 : done * 100 / total;
  if (shown_ && percent == percent_) return;
  shown_ = true;
  percent_ = percent;
  sink_(std::string(kClearLine) + label_ + ": " + std::to_string(done) + " of " +
        std::to_string(total) + " keys (" + std::to_string(percent) + "%)");
}

void Progress::Erase() {
  if (!shown_) return;
  shown_ = false;
  sink_(kClearLine);
}

}  // namespace cfgctl::cli
