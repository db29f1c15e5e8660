#pragma once
// The progress line of a long run on a terminal: "<label>: <done> of <total> keys (<p>%)",
// redrawn in place on standard error and erased at the end, so nothing of it stays behind.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace cfgctl::cli {

class Progress {
 public:
  // Where the line's bytes go (standard error).
  using Sink = std::function<void(std::string_view)>;
  // Runs of this many keys or fewer show no line.
  static constexpr std::size_t kFloor = 300;

  Progress(std::string label, Sink sink) : label_(std::move(label)), sink_(std::move(sink)) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Shows that `done` of `total` keys are done. Draws only when the whole percentage shown
  // changes (at most about a hundred times a run) or the line was erased since.
  void Update(std::size_t done, std::size_t total);
  // Erases the line when it is shown: before other output reaches the terminal, and at the end.
  void Erase();

 private:
  std::string label_;
  Sink sink_;
  bool shown_ = false;
  std::size_t percent_ = 0;
};

}  // namespace cfgctl::cli
