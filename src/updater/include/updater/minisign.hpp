#pragma once
// Minisign public keys and signatures, verified with libsodium.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace cnui::updater {

using KeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

enum class SignatureAlgorithm { Prehashed, Legacy };  // "ED": over the BLAKE2b-512 digest; "Ed": over the bytes

struct MinisignSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// The two-line public-key text: an untrusted comment line, then base64 of "Ed", the key id and the
// Ed25519 key.
Result<MinisignPublicKey> parse_public_key(std::string_view text);

// The public key as the application carries it: base64 of the two-line text.
Result<MinisignPublicKey> parse_public_key_base64(std::string_view b64);

// The four-line signature file: untrusted comment, signature line, trusted comment, global signature.
Result<MinisignSignature> parse_signature(std::string_view text);

// Standard base64 (with padding), surrounding white space ignored; fails on anything else.
Result<std::string> decode_base64(std::string_view text);

// "7A7B4B1F62B62FA4": the key id as minisign prints it.
std::string key_id_hex(const KeyId& id);

// Incremental verification over a stream of bytes. `Legacy` signatures cover the bytes themselves,
// so the verifier keeps them (callers cap the size); prehashed ones keep only the digest state.
class Verifier {
 public:
  // Fails at once when the signature was made by another key than `key` (key ids differ).
  static Result<Verifier> start(const MinisignPublicKey& key, MinisignSignature sig);
  ~Verifier();
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) = delete;

  void update(const unsigned char* data, std::size_t len);
  // Checks the signature over everything given, then the global signature over the trusted comment.
  Status finish();

 private:
  Verifier(const MinisignPublicKey& key, MinisignSignature sig);
  struct State;
  MinisignPublicKey key_;
  MinisignSignature sig_;
  std::unique_ptr<State> state_;
};

// One-shot form of the above.
Status verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);

}  // namespace cnui::updater
