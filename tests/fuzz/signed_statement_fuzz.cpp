// Fuzzes the signed statement reader: any text either is refused with TrustException or reads
// as a statement that writes back to a text reading as the same statement; no text verifies
// under a key that never signed it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/signed_statement.h"
#include "kiv/trust/trust_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A fixed key the fuzzer cannot know the secret of: a generated one per process.
  static const kiv::trust::PublicKey trusted = kiv::trust::SecretKey::Generate().Public();
  try {
    const kiv::trust::SignedStatement parsed = kiv::trust::ParseSignedStatement(text);
    if (parsed.text.size() >= text.size()) __builtin_trap();
    const kiv::trust::Statement again =
        kiv::trust::ParseStatement(kiv::trust::WriteStatement(parsed.statement));
    if (!(again == parsed.statement)) __builtin_trap();
  } catch (const kiv::trust::TrustException&) {
  }
  try {
    kiv::trust::ParseStatement(text);
  } catch (const kiv::trust::TrustException&) {
  }
  try {
    kiv::trust::VerifySignedStatement(text, {trusted});
    __builtin_trap();
  } catch (const kiv::trust::TrustException&) {
  }
  return 0;
}
