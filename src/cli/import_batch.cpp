#include "cli/import_batch.h"

#include <algorithm>
#include <vector>

#include "cli/echo_write.h"

namespace cfgctl::cli {
namespace {

class Batch {
 public:
  // `total`: the keys of the whole import, for the progress line.
  Batch(const Context& ctx, std::size_t total) : ctx_(ctx), total_(total) {}

  // Echoes "key    value" and, unless dry run, queues the text for the store; a full batch is
  // written at once.
  common::Result<void> Add(const std::string& key, std::string_view value) {
    common::Result<std::optional<std::string>> to_send = EchoWrite(ctx_, key, value);
    if (!to_send) return std::unexpected(std::move(to_send.error()));
    if (!*to_send) return {};
    queued_.push_back({key, std::move(**to_send)});
    if (queued_.size() >= ctx_.store.BatchLimit()) return Write();
    return {};
  }

  // Writes what is queued, after its echo lines have reached the output. A failure's message
  // gets one more line naming the echoed keys that were not written.
  common::Result<void> Write() {
    if (queued_.empty()) return {};
    if (common::Result<void> r = ctx_.out.Flush(); !r) return r;
    common::Result<void> put = ctx_.store.PutMany(queued_);
    std::vector<etcd::KeyValue> sent = std::move(queued_);
    queued_.clear();
    if (!put) return std::unexpected(NotWritten(put.error(), sent));
    written_ += sent.size();
    ctx_.Progressed(written_, total_);
    return {};
  }

 private:
  // The failure of PutMany(sent), with the line that says which echoed keys it did not write.
  common::Error NotWritten(const common::Error& error,
                           const std::vector<etcd::KeyValue>& sent) const {
    const std::size_t written = std::min(ctx_.store.PutManyWritten(), sent.size() - 1);
    common::Error failed = WriteFailed(error.text);
    if (!failed.text.ends_with('\n')) failed.text += '\n';
    const std::string last =
        "the last " + std::to_string(sent.size() - written) + " keys echoed above";
    if (error.kind == common::ErrorKind::kUnknownOutcome) {
      failed.text += last + " may have been written, from " + sent[written].key +
                     " on: the reply was lost and reading back failed\n";
    } else {
      failed.text += last + " were not written, from " + sent[written].key + " on\n";
    }
    return failed;
  }

  const Context& ctx_;
  std::size_t total_;
  std::size_t written_ = 0;
  std::vector<etcd::KeyValue> queued_;
};

}  // namespace

common::Result<void> SetLineBatched(const Context& ctx, const std::string& basePath,
                                    const ImportTree& doc) {
  if (common::Result<void> ready = ctx.DryRun() ? common::Result<void>{} : ctx.store.Ready();
      !ready) {
    return std::unexpected(WriteFailed(ready.error().text));
  }
  Batch batch(ctx, ctx.style.progress ? CountImportedValues(basePath, doc) : 0);
  common::Result<void> result;
  WalkImport(basePath, doc, [&](const std::string& path, const ImportMember& member) {
    if (member.kind == ImportMember::Kind::kString || member.kind == ImportMember::Kind::kValue) {
      result = batch.Add(path, member.text);
    } else {
      result = ctx.out.Line(path, ":is not map or string");
    }
    return result.has_value();
  });
  if (!result) return result;
  return batch.Write();
}

}  // namespace cfgctl::cli
