// kiv keygen, sign, promote and rotate-key: the publisher's keys and signed statements.
#include <ctime>

#include "commands.h"
#include "kiv/publish/manifest_signer.h"
#include "kiv/trust/ed25519_key.h"
#include "kiv/trust/key_statement.h"
#include "kiv/trust/signed_statement.h"

namespace kiv::cli {

// WriteKeyPair writes both halves under the keygenOut base and returns the public key. The two
// paths are derived from that same base, and the key id printed identifies the pair.
int RunKeygen(const CommandLine& line, Output& output) {
  const trust::PublicKey key = trust::WriteKeyPair(line.keygenOut);
  const std::string secret = trust::SecretKeyPath(line.keygenOut).string();
  const std::string pub = trust::PublicKeyPath(line.keygenOut).string();
  output.Print("key " + key.KeyId() + "\n  secret " + secret +
               " (keep it private; it signs what you publish)\n  public " + pub +
               " (give it to the clients that check signatures)\n");
  output.Result().Str("keyId", key.KeyId()).Str("secretKey", secret).Str("publicKey", pub);
  return 0;
}

// Works in two modes. With renewBeforeSeconds set, it renews every expiring signature under the
// root; otherwise it re-signs one published version. Both modes dereference line.signing, so
// signing options must be present.
int RunSign(const CommandLine& line, Output& output) {
  const publish::ManifestSigner signer(*line.signing);
  // The expiry is formatted once from the signing options and put in the result before either mode
  // runs. The same time is then printed for every path signed.
  const std::string expires = trust::FormatUtcTime(line.signing->expires);
  output.Result().Str("expires", expires);
  if (line.sign.renewBeforeSeconds) {
    // The current time is taken once, as whole seconds from std::time, and passed with the window
    // and the partner and package filters.
    const publish::RenewalReport report =
        signer.RenewExpiring(line.sign.root, *line.sign.renewBeforeSeconds,
                             static_cast<int64_t>(std::time(nullptr)), line.sign.partnerId,
                             line.sign.packageId);
    std::string text;
    std::vector<std::string> renewed;
    for (const auto& path : report.renewed) {
      text += "signed " + path.string() + ", expires " + expires + "\n";
      renewed.push_back(path.string());
    }
    // "nothing expires" is printed only when nothing was renewed and nothing failed. A run that
    // only skipped files still prints it, alongside the warnings.
    if (report.renewed.empty() && report.failed.empty()) {
      text += "nothing expires within the window\n";
    }
    output.Print(text);
    // What needs a hand goes to standard error even with --quiet: cron mails it.
    std::vector<std::string> skipped;
    std::vector<std::string> failed;
    for (const auto& [path, reason] : report.skipped) {
      output.Warn("left " + path.string() + " alone: " + reason);
      skipped.push_back(JsonObject({{"path", path.string()}, {"reason", reason}}));
    }
    for (const auto& [path, reason] : report.failed) {
      output.Error("cannot renew " + path.string() + ": " + reason);
      failed.push_back(JsonObject({{"path", path.string()}, {"reason", reason}}));
    }
    output.Result()
        .Strs("signed", renewed)
        .Raw("skipped", JsonArray(skipped))
        .Raw("failed", JsonArray(failed));
    // Skipped files do not change the exit status; any failure makes it 1.
    return report.failed.empty() ? 0 : 1;
  }
  // The single-version mode returns the path it wrote, reported with the shared expiry.
  const std::filesystem::path written = signer.ResignPublished(
      line.sign.root, line.sign.partnerId, line.sign.packageId, line.sign.versionId);
  output.Print("signed " + written.string() + ", expires " + expires + "\n");
  output.Result().Strs("signed", {written.string()});
  return 0;
}

// Signs and writes the partner's key statement: the keys named with --new sign from now on.
int RunRotateKey(const CommandLine& line, Output& output) {
  // A recovery key file, when given, signs in place of the old key, and the statement is marked as
  // a recovery statement.
  const RotateKeyOptions& r = line.rotate;
  const bool byRecovery = !r.recoveryKeyFile.empty();
  const trust::SecretKey signer =
      trust::SecretKey::Load(byRecovery ? r.recoveryKeyFile : r.oldKeyFile);
  trust::KeyRotation rotation;
  rotation.partnerId = r.partnerId;
  for (const std::string& file : r.newKeyFiles) {
    // A name longer than four characters that ends in ".pub" is loaded as a public key. Anything
    // else is loaded as a secret key and its public half is used. For example, "next.pub" is read
    // as public and "next.key" as secret.
    const bool isPublic = file.size() > 4 && file.compare(file.size() - 4, 4, ".pub") == 0;
    rotation.newKeys.push_back(isPublic ? trust::PublicKey::Load(file)
                                        : trust::SecretKey::Load(file).Public());
  }
  for (const trust::PublicKey& key : rotation.newKeys) {
    // Listing the signing key itself among the new keys is refused with status 2, but only when
    // the old key signs. The check is skipped for a recovery signature.
    if (key.KeyId() == signer.Public().KeyId() && !byRecovery) {
      output.Error("--new names the --old key itself");
      return 2;
    }
  }
  rotation.revokedKeyIds = r.revokedKeyIds;
  // An explicit expiry wins. Otherwise it is now plus the given days times 86400, with 365 days by
  // default: now + 31,536,000 seconds.
  rotation.expires = r.expires ? *r.expires
                               : static_cast<int64_t>(std::time(nullptr)) +
                                     r.validForDays.value_or(365) * 86400;
  rotation.sequence = r.sequence;
  // byRecovery goes to PublishKeyStatement as well, matching the key that signs.
  const std::filesystem::path written =
      trust::PublishKeyStatement(r.root, rotation, signer, byRecovery);
  std::string text = "key statement of partner " + r.partnerId + " signed by " +
                     (byRecovery ? "recovery" : "signing") + " key " + signer.Public().KeyId() +
                     "\n  written  " + written.string() + ", expires " +
                     trust::FormatUtcTime(rotation.expires) + "\n";
  std::vector<std::string> signing;
  for (const trust::PublicKey& key : rotation.newKeys) {
    text += "  signing  " + key.KeyId() + "\n";
    signing.push_back(key.KeyId());
  }
  for (const std::string& id : rotation.revokedKeyIds) text += "  revoked  " + id + "\n";
  output.Print(text);
  output.Result()
      .Str("partner", r.partnerId)
      .Str("signedBy", signer.Public().KeyId())
      .Bool("recovery", byRecovery)
      .Str("statement", written.string())
      .Str("expires", trust::FormatUtcTime(rotation.expires))
      .Strs("signingKeys", signing)
      .Strs("revokedKeys", rotation.revokedKeyIds);
  return 0;
}

// Signs the named version again through ManifestSigner::PromoteVersion and reports the path
// written. As in RunSign, line.signing must be present.
int RunPromote(const CommandLine& line, Output& output) {
  const std::filesystem::path written =
      publish::ManifestSigner(*line.signing)
          .PromoteVersion(line.sign.root, line.sign.partnerId, line.sign.packageId,
                          line.sign.versionId);
  const std::string expires = trust::FormatUtcTime(line.signing->expires);
  output.Print("version " + line.sign.versionId + " of " + line.sign.packageId +
               " is current again\n  signed   " + written.string() + ", expires " + expires +
               "\n");
  output.Result()
      .Str("package", line.sign.packageId)
      .Str("version", line.sign.versionId)
      .Strs("signed", {written.string()})
      .Str("expires", expires);
  return 0;
}

}  // namespace kiv::cli
