/*
 * Writes single values or whole import documents to the store, and prints stored leaves back.
 * ImportFile loads a document against the base path and passes it to SetLineNew, which goes leaf
 * by leaf through setKey or hands everything to SetLineBatched. Errors travel back as results that
 * already hold the full message, and a failed output line stops a walk just as a failed store call
 * does.
 */
#include "cli/commands.h"

#include <sys/stat.h>

#include "cli/echo_write.h"
#include "cli/import_batch.h"
#include "cli/import_file.h"
#include "cli/json_lines.h"
#include "cli/values.h"

namespace cfgctl::cli {

common::Result<void> setKey(const Context& ctx, std::string_view key, std::string_view value) {
  // A dry run does not ask the store at all. Otherwise a store that is not ready fails here,
  // before the key is echoed.
  if (common::Result<void> ready = ctx.DryRun() ? common::Result<void>{} : ctx.store.Ready();
      !ready) {
    return std::unexpected(WriteFailed(ready.error().text));
  }
  common::Result<std::optional<std::string>> to_send = EchoWrite(ctx, key, value);
  if (!to_send) return std::unexpected(std::move(to_send.error()));
  // The result holds an optional: an empty one means there is nothing to send, which counts as
  // success.
  if (!*to_send) return {};
  // The echo reaches the output before the write it announces: an interrupted run's output
  // then lists every key written.
  if (common::Result<void> r = ctx.out.Flush(); !r) return r;
  if (common::Result<void> put = ctx.store.Put(key, **to_send); !put) {
    common::Error failed = WriteFailed(put.error().text);
    // The error kind is taken from the store's own error, while the text is the already wrapped
    // message.
    failed.text = WithOutcome({failed.text, put.error().kind},
                              "the key " + std::string(key) + " may have been written");
    return std::unexpected(std::move(failed));
  }
  return {};
}

common::Result<void> SetLineNew(const Context& ctx, const std::string& basePath,
                                const ImportTree& doc) {
  if (ctx.store.BatchLimit() > 1) return SetLineBatched(ctx, basePath, doc);
  common::Result<void> result;
  // Counting takes the document as well, so it is done just when there is a progress line to feed.
  const std::size_t total = ctx.style.progress ? CountImportedValues(basePath, doc) : 0;
  std::size_t done = 0;
  WalkImport(basePath, doc, [&](const std::string& path, const ImportMember& member) {
    if (member.kind == ImportMember::Kind::kString || member.kind == ImportMember::Kind::kValue) {
      result = setKey(ctx, path, member.text);
      ctx.Progressed(++done, total);
    } else {
      result = ctx.out.Line(path, ":is not map or string");
    }
    // Returning false ends the walk, so result keeps the first failure. A document without members
    // leaves it a success.
    return result.has_value();
  });
  return result;
}

bool PathExists(const std::string& path) {
  // stat follows symbolic links and also succeeds for directories and devices, so true does not
  // mean a regular file.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

common::Result<void> ImportFile(const Context& ctx, const std::string& file_name) {
  const std::string basePath = BasePath(ctx.settings);
  common::Result<ImportTree> doc = LoadImport(ctx.settings, file_name, basePath, ctx.read_import);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return SetLineNew(ctx, basePath, *doc);
}

common::Result<void> GetKey(const Context& ctx, const std::string& path) {
  common::Result<void> printed;  // a leaf that failed, or the output
  // "key value", or its -json object.
  const auto line = [&ctx](std::string_view key, std::string_view value) {
    return ctx.style.json ? ctx.out.Print(KeyValueJson(key, value)) : ctx.out.Line(key, value);
  };
  common::Result<void> read =
      ctx.store.Read(path, [&](const etcd::Entry& entry) -> common::Result<void> {
        if (entry.dir) return {};  // an empty directory prints nothing
        const Settings& settings = ctx.settings;
        if ((settings.encrypt_key.empty() && settings.decrypt_keys.empty()) ||
            entry.value.empty()) {
          // Assigning and returning at once keeps a copy of the leaf's failure outside the walk.
          return printed = line(entry.key, entry.value);
        }
        common::Result<std::string> plain = PlainValue(entry.value, entry.key, settings);
        if (plain) return printed = line(entry.key, *plain);
        // The specified ECB messages name no key; a GCM failure names it on a line of its own.
        if (!ReadsAsGcm(entry.value, settings)) return printed = std::unexpected(plain.error());
        return printed = common::Fail(std::string(entry.key) + ": " + plain.error().text + "\n");
      });
  // Has to come before the check of read: a leaf's own failure would otherwise be wrapped in the
  // "get ... failed" text.
  if (!printed) return printed;
  if (!read) {
    const std::string_view reason = read.error().text.empty() ? kAbsent : read.error().text;
    return common::Fail("get " + path + " failed. error:" + std::string(reason));
  }
  return {};
}

common::Result<void> GetConfig(const Context& ctx) {
  return GetKey(ctx, "/" + ctx.settings.runmode + "/config");
}

}  // namespace cfgctl::cli
