#pragma once
// rekey KEY: every value under KEY re-encrypted with the current encrypt_key and encrypt_mode.

#include <string>

#include "cli/context.h"

namespace cfgctl::cli {

// Reads the tree at `key` with each key's revision and decrypts every value (by its own form,
// see cli/values.h) before anything is written: a value that does not decrypt stops the run
// with nothing written, its message followed by a line on overwrite_undecryptable. With
// overwrite_undecryptable = yes such a value (plain text, or one no configured key opens) is
// taken as plain text instead: its stored text is encrypted and written like the others.
// Values already in the current form under the current key, and empty values, are left as
// they are. The others are re-encrypted and written in guarded batches of the store's batch
// size, each write only while its key still has the revision read; after each batch, a line
// per key written, "encrypted" for a value taken as plain text:
//   re-encrypted <key>          encrypted <key>
// A key changed since the read is left as the other writer made it:
//   changed since read, left as it is: <key>
// and after the writes the tree is read back: a value (of any key, a new one too) that is not
// in the current form is reported so, once, and a key read at first that is gone as
//   removed since read: <key>
// then the summary
//   re-encrypted <n> keys under <key> (<m> already current)
// with "; <p> of them did not decrypt and were taken as plain text" before the ")" when there
// were such values, and which, when keys were changed meanwhile, says how many and is the
// failure (exit status 1: a second run takes them). With the dry run nothing is written, each
// key to write is listed as "would re-encrypt <key>" or "would encrypt <key>" and the summary is
//   would re-encrypt <n> keys under <key> (<m> already current; dry run, nothing written)
// (with "; <p> of them do not decrypt and are taken as plain text" when there are such values).
// Other errors, each "rekey <key> failed. error:<reason>" and a line feed: "encrypt_key is not
// set", the store's reason, "<leaf>: <decryption failure>" (with "Base64URLDecode(the stored
// text)" where get shows the text), the encryption failure. Values never appear in any line.
common::Result<void> Rekey(const Context& ctx, const std::string& key);

}  // namespace cfgctl::cli
