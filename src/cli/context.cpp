/*
 * Builds the messages that commands fail with and turns a command's result into printed output and
 * an exit status.
 */
#include "cli/context.h"

namespace cfgctl::cli {

std::string BasePath(const Settings& settings) {
  return "/" + settings.project_name + "/" + settings.runmode + "/config";
}

common::Error WriteFailed(std::string_view reason) {
  return common::Error{"set etcd failed. response :" + std::string(kAbsent) +
                       " ,error:" + std::string(reason)};
}

std::string FailureLine(std::string_view head, std::string_view reason) {
  std::string line = std::string(head) + std::string(reason);
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

std::string WithOutcome(const common::Error& error, std::string_view maybe) {
  if (error.kind != common::ErrorKind::kUnknownOutcome) return error.text;
  std::string text = error.text;
  // An empty text gets no line feed, which would put a blank line before the note.
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  return text + std::string(maybe) + ": the reply was lost and reading back failed\n";
}

int Finish(Printer& out, const common::Result<void>& result) {
  if (!result && out.WriteErrno() == 0) (void)out.Print(result.error().text);
  (void)out.Flush();
  // WriteErrno is asked again after the flush, so a write error first recorded there still turns a
  // success into 1.
  return result && out.WriteErrno() == 0 ? 0 : 1;
}

}  // namespace cfgctl::cli
