// Reads and writes cfgctl's GCM value texts with Node's crypto module alone, following the
// format as the README documents it; the tests use it as a reader and writer we did not write.
//
//   node gcm_values.js decrypt   stdin: [{"path": P, "stored": S}, ...]  stdout: [value, ...]
//   node gcm_values.js encrypt   stdin: [{"path": P, "value": V}, ...]   stdout: [stored, ...]
// The keys come from the environment: GCM_KEYS, a JSON array of key texts; encrypt uses the
// first. A value that does not decrypt ends the run with status 1 and a message on stderr.
'use strict';
const crypto = require('crypto');

const keys = JSON.parse(process.env.GCM_KEYS).map((k) => Buffer.from(k, 'utf8'));
const fingerprint = (key) => crypto.createHash('sha256').update(key).digest('hex').slice(0, 16);
const cipherName = (key) => `aes-${key.length * 8}-gcm`;

function decrypt({path, stored}) {
  const [version, print, data] = stored.split(':');
  if (version !== 'gcm1') throw new Error(`${path}: not a gcm1 value`);
  const key = keys.find((k) => fingerprint(k) === print);
  if (!key) throw new Error(`${path}: no key with fingerprint ${print}`);
  const sealed = Buffer.from(data, 'base64url');
  const nonce = sealed.subarray(0, 12);
  const tag = sealed.subarray(sealed.length - 16);
  const decipher = crypto.createDecipheriv(cipherName(key), key, nonce);
  decipher.setAAD(Buffer.from(path, 'utf8'));
  decipher.setAuthTag(tag);
  const text = sealed.subarray(12, sealed.length - 16);
  return Buffer.concat([decipher.update(text), decipher.final()]).toString('utf8');
}

function encrypt({path, value}) {
  const key = keys[0];
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv(cipherName(key), key, nonce);
  cipher.setAAD(Buffer.from(path, 'utf8'));
  const text = Buffer.concat([cipher.update(Buffer.from(value, 'utf8')), cipher.final()]);
  const sealed = Buffer.concat([nonce, text, cipher.getAuthTag()]);
  return `gcm1:${fingerprint(key)}:${sealed.toString('base64url')}`;
}

const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
try {
  const run = process.argv[2] === 'encrypt' ? encrypt : decrypt;
  process.stdout.write(JSON.stringify(input.map(run)));
} catch (e) {
  process.stderr.write(`${e.message}\n`);
  process.exit(1);
}
