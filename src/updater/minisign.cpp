/*
 * Parses minisign public keys and signature files and checks Ed25519 signatures over data that
 * arrives in pieces. Both parsers split their text into lines, run the encoded ones through
 * `decode_base64` and copy fixed-size fields out of the raw bytes. `Verifier::start` compares key
 * ids, `update` takes the data in order, and `finish` gives the verdict, once. The signature's
 * algorithm decides what gathers in `State` meanwhile: a running digest or the bytes themselves.
 */
#include "updater/minisign.hpp"
#include "support/diag.hpp"
#include "support/utf8.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace cnui::updater {

namespace {

// Several threads may get here first; call_once lets one initialise while the others wait.
// sodium_init returns 1 when the library was already set up, so only a negative result is a
// failure.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) diag::error(diag::kApp, "libsodium failed to initialise");
  });
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: `parse_signature` cuts by this length, and a blank
// left in the comment would make the global signature fail.
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  sodium_ready();
  text = trim_unicode_view(text);
  // Four characters give at most three bytes, and the extra three cover a remainder and an empty
  // text. For 56 characters that is 45 bytes of room, cut to the real length below.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports where it stopped instead of failing on leftover
  // characters, so the comparison with the end of the text is what refuses them. No characters are
  // ignored, so white space inside the text is refused too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return err("not valid base64");
  out.resize(len);
  return out;
}

std::string key_id_hex(const KeyId& id) {
  // Stored little-endian; minisign prints it as one 64-bit number without leading zeros, and a
  // refusal names the key as the tool does.
  std::uint64_t n = 0;
  // Going from the last byte to the first makes `id[7]` the most significant: A4 2F B6 62 1F 4B 7B
  // 7A prints as 7A7B4B1F62B62FA4.
  for (auto it = id.rbegin(); it != id.rend(); ++it) n = (n << 8) | *it;
  return fmt::format("{:X}", n);
}

Result<MinisignPublicKey> parse_public_key(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return err("update public key: expected an untrusted comment line and a key line");
  auto raw = decode_base64(lines[1]);
  if (!raw) return err("update public key: the key line is " + raw.error());
  // 2 bytes of algorithm, 8 of key id and 32 of key; the fixed offsets below rely on this check.
  if (raw->size() != 42) return err(fmt::format("update public key: the key line holds {} bytes, not 42", raw->size()));
  if (raw->compare(0, 2, "Ed") != 0) return err("update public key: unsupported algorithm (expected Ed)");
  MinisignPublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<MinisignPublicKey> parse_public_key_base64(std::string_view b64) {
  // Base64 is undone twice: here for the whole two-line text, then in `parse_public_key` for its
  // key line.
  auto text = decode_base64(b64);
  if (!text) return err("update public key: " + text.error());
  return parse_public_key(*text);
}

Result<MinisignSignature> parse_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 4) return err(fmt::format("signature: expected 4 lines, found {}", lines.size()));
  if (!lines[0].starts_with(kUntrusted)) return err("signature: the first line is not an untrusted comment");
  if (!lines[2].starts_with(kTrusted)) return err("signature: the third line is not a trusted comment");
  auto sig = decode_base64(lines[1]);
  if (!sig) return err("signature: the signature line is " + sig.error());
  // 2 bytes of algorithm, 8 of key id and 64 of signature, again the basis for the copies below.
  if (sig->size() != 74) return err(fmt::format("signature: the signature line holds {} bytes, not 74", sig->size()));
  MinisignSignature s;
  if (sig->compare(0, 2, "ED") == 0) s.algorithm = SignatureAlgorithm::Prehashed;
  else if (sig->compare(0, 2, "Ed") == 0) s.algorithm = SignatureAlgorithm::Legacy;
  else return err("signature: unsupported algorithm (expected ED or Ed)");
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  // Kept as it stands, without trimming, since the global signature covers these exact bytes.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global) return err("signature: the global signature is " + global.error());
  if (global->size() != 64)
    return err(fmt::format("signature: the global signature holds {} bytes, not 64", global->size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

struct Verifier::State {
  crypto_generichash_state hash;
  std::vector<unsigned char> bytes;  // legacy signatures only
};

Verifier::Verifier(const MinisignPublicKey& key, MinisignSignature sig)
    : key_(key), sig_(std::move(sig)), state_(std::make_unique<State>()) {
  // Unkeyed, with the 64-byte output length that `finish` asks for again; the two must match. A
  // legacy signature leaves the hash state unused.
  if (sig_.algorithm == SignatureAlgorithm::Prehashed)
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}
// Defaulted here and not in the header, because destroying the `unique_ptr` needs the complete
// `State`.
Verifier::~Verifier() = default;
Verifier::Verifier(Verifier&&) noexcept = default;

Result<Verifier> Verifier::start(const MinisignPublicKey& key, MinisignSignature sig) {
  sodium_ready();
  // An early, clearer refusal. Equal ids prove nothing about the data; that is left to `finish`.
  if (sig.key_id != key.key_id)
    return err(fmt::format("signature was made with key {}, not with the update key {}", key_id_hex(sig.key_id),
                           key_id_hex(key.key_id)));
  return Verifier(key, std::move(sig));
}

void Verifier::update(const unsigned char* data, std::size_t len) {
  if (sig_.algorithm == SignatureAlgorithm::Prehashed) crypto_generichash_update(&state_->hash, data, len);
  else state_->bytes.insert(state_->bytes.end(), data, data + len);
}

Status Verifier::finish() {
  int rc;
  if (sig_.algorithm == SignatureAlgorithm::Prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // This closes the hash state, so no `update` or second `finish` may follow.
    crypto_generichash_final(&state_->hash, digest, sizeof digest);
    rc = crypto_sign_verify_detached(sig_.signature.data(), digest, sizeof digest, key_.key.data());
  } else {
    rc =
        crypto_sign_verify_detached(sig_.signature.data(), state_->bytes.data(), state_->bytes.size(), key_.key.data());
  }
  if (rc != 0) return err("signature verification failed: the download is not what the update key signed");
  // The trusted comment is bound to the signature by a second signature over both.
  std::vector<unsigned char> global(sig_.signature.begin(), sig_.signature.end());
  // The order is fixed: the 64 signature bytes, then the comment. Until this check passes the
  // comment is unproven, which is why `download_and_install` compares it with the expected release
  // afterwards.
  global.insert(global.end(), sig_.trusted_comment.begin(), sig_.trusted_comment.end());
  if (crypto_sign_verify_detached(sig_.global_signature.data(), global.data(), global.size(), key_.key.data()) != 0)
    return err("signature verification failed: the trusted comment was altered");
  return ok_status();
}

Status verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
  auto v = Verifier::start(key, sig);
  if (!v) return v.take_error();
  v->update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return v->finish();
}

}  // namespace cnui::updater
