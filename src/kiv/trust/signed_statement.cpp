// Writing, parsing and verifying signed statements.
#include "kiv/trust/signed_statement.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>

#include "kiv/trust/base64.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::trust {

namespace {

// The first line is this prefix followed by the decimal format version; ParseStatement compares
// only the prefix bytes and hands the rest to ParseDecimal, so "kiv-statement 01" or a trailing
// blank is refused.
constexpr std::string_view kHeader = "kiv-statement ";
// Starts the one line SignStatement appends after the statement text; ParseSignedStatement looks
// for it only on the file's last line.
constexpr std::string_view kSignaturePrefix = "signature ";

struct RoleEntry {
  StatementRole role;
  const char* name;
};
// Used in both directions: RoleName maps a role to its text, and the parser matches the role field
// against these names. A role missing from this table is written as "?" and refused when parsed.
constexpr RoleEntry kRoles[] = {
    {StatementRole::NodeList, "node-list"},
    {StatementRole::CurrentVersion, "current-version"},
    {StatementRole::ExplicitVersion, "explicit-version"},
    {StatementRole::Keys, "keys"},
};

// Only these two roles carry package, version and file lines; NodeList and Keys statements carry
// none.
bool IsPackageRole(StatementRole role) {
  return role == StatementRole::CurrentVersion || role == StatementRole::ExplicitVersion;
}

// An identifier as a field value: printable ASCII without blanks, at most 255 bytes.
bool IsToken(std::string_view value) {
  // Bytes at or below 0x20 (blank and control) and at or above 0x7F fail the check. Where char is
  // signed, bytes 0x80 and up are negative and fail the first test. A 255-byte value passes and
  // 256 bytes fail.
  if (value.empty() || value.size() > 255) return false;
  for (const char c : value) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// A file path: no control characters; blanks are allowed, it runs to the end of the line.
bool IsPath(std::string_view value) {
  if (value.empty()) return false;
  for (const char c : value) {
    // The cast lets UTF-8 bytes 0x80 and above pass while 0x00 to 0x1F and DEL fail; because "\n"
    // is below 0x20, a path can never split a line.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Exactly 16 lowercase hexadecimal digits; upper case is refused, so the same id always has one
// spelling and ids compare as plain strings.
bool IsKeyId(std::string_view value) {
  if (value.size() != 16) return false;
  for (const char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Decimal digits only, no sign, no leading zero, within 64 bits.
bool ParseDecimal(std::string_view text, uint64_t& value) {
  // The leading-zero rule gives each number one spelling: "0" passes and "07" fails. The digit
  // loop refuses "+" and "-" before from_chars sees them.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars reports an error for values above 2^64-1, such as "18446744073709551616", and the
  // end check refuses any unread tail.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Prefixes the one-based line number. Because the function is noreturn, callers can write code
// after a failed check that assumes the check passed.
[[noreturn]] void Refuse(size_t lineNumber, const std::string& why) {
  throw TrustException("statement line " + std::to_string(lineNumber) + ": " + why);
}

}  // namespace

// Linear scan over kRoles; a value absent from the table yields "?".
const char* RoleName(StatementRole role) {
  for (const auto& entry : kRoles) {
    if (entry.role == role) return entry.name;
  }
  return "?";
}

std::string FormatUtcTime(int64_t secondsSinceEpoch) {
  const time_t time = static_cast<time_t>(secondsSinceEpoch);
  struct tm parts {};
  // gmtime_r fails for a time_t it cannot break down, which is reported as out of range.
  if (gmtime_r(&time, &parts) == nullptr) throw TrustException("time out of range");
  char text[32];
  // Keeps the year to four digits and no earlier than ParseUtcTime accepts. For example, 0 formats
  // as 1970-01-01T00:00:00Z, while -1 falls in 1969 and throws.
  if (parts.tm_year + 1900 < 1970 || parts.tm_year + 1900 > 9999) {
    throw TrustException("time out of range");
  }
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

bool ParseUtcTime(std::string_view text, int64_t& secondsSinceEpoch) {
  // Exactly YYYY-MM-DDTHH:MM:SSZ.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  // The shape fixes the length and every separator, so number() below reads only digits; at most
  // 9999, it cannot overflow an int.
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return false;
  }
  const auto number = [&text](size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  struct tm parts {};
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(5, 2) - 1;
  parts.tm_mday = number(8, 2);
  parts.tm_hour = number(11, 2);
  parts.tm_min = number(14, 2);
  parts.tm_sec = number(17, 2);
  // Years before 1970 are refused, matching FormatUtcTime's lower bound.
  if (parts.tm_year < 70) return false;
  // A copy is needed because timegm normalises parts in place. An hour of 24 rolls into the next
  // day and a second of 60 into the next minute, so both are refused by the comparison.
  const struct tm given = parts;
  const time_t time = timegm(&parts);
  // timegm normalises 02-30 to 03-02: a date that moved was not a date.
  if (parts.tm_year != given.tm_year || parts.tm_mon != given.tm_mon ||
      parts.tm_mday != given.tm_mday || parts.tm_hour != given.tm_hour ||
      parts.tm_min != given.tm_min || parts.tm_sec != given.tm_sec) {
    return false;
  }
  secondsSinceEpoch = static_cast<int64_t>(time);
  return true;
}

// Header fields are checked against the rules the parser applies before any text is built. Fields
// are then emitted in a fixed order: header, key-id, role, partner, package and version for
// package roles, sequence, expires, then either the key lines or manifest-sha256, and finally the
// files with their chunks. File paths are checked while they are written.
std::string WriteStatement(const Statement& s) {
  const auto require = [](bool ok, const std::string& what) {
    if (!ok) throw TrustException("cannot write a statement with " + what);
  };
  require(IsKeyId(s.keyId), "key id \"" + s.keyId + "\"");
  require(IsToken(s.partnerId), "partner \"" + s.partnerId + "\"");
  if (IsPackageRole(s.role)) {
    require(IsToken(s.packageId), "package \"" + s.packageId + "\"");
    require(IsToken(s.versionId), "version \"" + s.versionId + "\"");
  } else {
    // A node list or key statement with a package, version or files is refused here, as the parser
    // also refuses it.
    require(s.packageId.empty() && s.versionId.empty() && s.files.empty(),
            "a package, version or files in a node list's or key statement");
  }
  if (s.role == StatementRole::Keys) {
    // A key statement must name at least one signing key, matching the parser's requirement.
    require(!s.signingKeys.empty(), "no signing key in a key statement");
    for (const std::string& id : s.revokedKeyIds) {
      require(IsKeyId(id), "revoked key id \"" + id + "\"");
    }
  } else {
    require(s.signingKeys.empty() && s.revokedKeyIds.empty(),
            "keys in a statement that is not a key statement");
  }
  require(s.sequence <= Statement::kMaxSequence, "a sequence above " +
                                                     std::to_string(Statement::kMaxSequence));
  std::string text = std::string(kHeader) + std::to_string(Statement::kFormatVersion) + "\n";
  text += "key-id " + s.keyId + "\n";
  text += std::string("role ") + RoleName(s.role) + "\n";
  text += "partner " + s.partnerId + "\n";
  if (IsPackageRole(s.role)) {
    text += "package " + s.packageId + "\n";
    text += "version " + s.versionId + "\n";
  }
  text += "sequence " + std::to_string(s.sequence) + "\n";
  text += "expires " + FormatUtcTime(s.expires) + "\n";
  if (s.role == StatementRole::Keys) {
    for (const auto& key : s.signingKeys) {
      text += "signing-key " + EncodeBase64(key.data(), key.size()) + "\n";
    }
    for (const std::string& id : s.revokedKeyIds) text += "revoke " + id + "\n";
  } else {
    // Every role except keys writes manifest-sha256, because the parser requires it for those
    // roles.
    text += "manifest-sha256 " + ToHex(s.manifestSha256) + "\n";
  }
  // The set holds views into s.files, which stay valid because s is const and is not changed while
  // writing.
  std::set<std::string_view> paths;
  for (const FileDigests& file : s.files) {
    // The 5 counts "file " so the whole line stays within the parser's line limit: a 4090-byte
    // path gives a 4095-byte line and passes, while 4091 bytes are refused.
    require(IsPath(file.path) && file.path.size() + 5 < Statement::kMaxLineSize,
            "file path \"" + file.path + "\"");
    require(paths.insert(file.path).second, "file \"" + file.path + "\" twice");
    text += "file " + file.path + "\n";
    // Indices are written from 0 in order, which is the sequence the parser's "out of turn" check
    // demands.
    for (size_t i = 0; i < file.chunks.size(); ++i) {
      text += "chunk " + std::to_string(i) + " " + ToHex(file.chunks[i]) + "\n";
    }
  }
  // Checked only after the text is built, because the size includes every file and chunk line.
  require(text.size() <= Statement::kMaxTextSize, "more than the size limit");
  return text;
}

Statement ParseStatement(std::string_view text) {
  if (text.size() > Statement::kMaxTextSize) {
    throw TrustException("statement larger than " + std::to_string(Statement::kMaxTextSize) +
                         " bytes");
  }
  // Requiring a final "\n" means every line is terminated, so the find below never returns npos
  // while start is inside the text.
  if (text.empty() || text.back() != '\n') {
    throw TrustException("statement does not end with a line end");
  }
  Statement s;
  std::set<std::string> seen;
  std::set<std::string_view> paths;
  bool haveRole = false;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (line.size() > Statement::kMaxLineSize) Refuse(lineNumber, "line too long");
    // A CRLF text is refused outright rather than leaving a "\r" at the end of each value.
    if (!line.empty() && line.back() == '\r') Refuse(lineNumber, "carriage return");
    if (lineNumber == 1) {
      if (line.substr(0, kHeader.size()) != kHeader) Refuse(1, "not a kiv statement");
      uint64_t version = 0;
      if (!ParseDecimal(line.substr(kHeader.size()), version) ||
          version != Statement::kFormatVersion) {
        Refuse(1, "unknown format version \"" + std::string(line.substr(kHeader.size())) + "\"");
      }
      continue;
    }
    // Splits at the first blank: the field name comes before it and the value after it, so a value
    // may itself hold blanks, which only IsPath accepts. An empty line has no blank and is refused
    // as "no value".
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) Refuse(lineNumber, "no value");
    const std::string field(line.substr(0, blank));
    const std::string_view value = line.substr(blank + 1);

    // File and chunk lines are handled before the after-the-files check below, so they may
    // alternate freely once the first file appears.
    if (field == "file") {
      if (!IsPath(value)) Refuse(lineNumber, "bad file path");
      // The set holds views into text, which stays alive for the whole call.
      if (!paths.insert(value).second) Refuse(lineNumber, "file given twice");
      s.files.push_back(FileDigests{std::string(value), {}});
      continue;
    }
    if (field == "chunk") {
      // A chunk belongs to the most recent file line.
      if (s.files.empty()) Refuse(lineNumber, "chunk before any file");
      const size_t second = value.find(' ');
      uint64_t index = 0;
      if (second == std::string_view::npos || !ParseDecimal(value.substr(0, second), index)) {
        Refuse(lineNumber, "bad chunk index");
      }
      std::vector<Sha256Digest>& chunks = s.files.back().chunks;
      // The index must equal the number of chunks so far, so chunks arrive as 0, 1, 2 with no gap
      // or repeat; "chunk 1" right after a file line is refused.
      if (index != chunks.size()) Refuse(lineNumber, "chunk index out of turn");
      const auto digest = Sha256FromHex(value.substr(second + 1));
      if (!digest) Refuse(lineNumber, "bad chunk digest");
      chunks.push_back(*digest);
      continue;
    }
    // Any other field after the first file line is refused, which keeps every header field ahead
    // of the files.
    if (!s.files.empty()) Refuse(lineNumber, "field \"" + field + "\" after the files");
    // signing-key may repeat, so it is handled before the duplicate-field check; seen records only
    // that it was present.
    if (field == "signing-key") {
      const auto bytes = DecodeBase64(value);
      if (!bytes || bytes->size() != PublicKey::kSize) Refuse(lineNumber, "bad signing key");
      std::array<uint8_t, PublicKey::kSize> key{};
      std::copy(bytes->begin(), bytes->end(), key.begin());
      // Building a PublicKey serves only as a validity check: if the constructor throws
      // TrustException, the line is refused with its reason.
      try {
        const PublicKey usable(key);
        static_cast<void>(usable);
      } catch (const TrustException& e) {
        Refuse(lineNumber, std::string("bad signing key: ") + e.what());
      }
      if (std::find(s.signingKeys.begin(), s.signingKeys.end(), key) != s.signingKeys.end()) {
        Refuse(lineNumber, "signing key given twice");
      }
      s.signingKeys.push_back(key);
      seen.insert(field);
      continue;
    }
    // revoke may also repeat and bypasses the duplicate-field check.
    if (field == "revoke") {
      if (!IsKeyId(value)) Refuse(lineNumber, "bad revoked key id");
      s.revokedKeyIds.emplace_back(value);
      seen.insert(field);
      continue;
    }
    // Every remaining field may appear once; seen also records which fields were present for the
    // checks after the loop.
    if (!seen.insert(field).second) Refuse(lineNumber, "field \"" + field + "\" given twice");
    if (field == "key-id") {
      if (!IsKeyId(value)) Refuse(lineNumber, "bad key id");
      s.keyId = std::string(value);
    } else if (field == "role") {
      haveRole = false;
      for (const auto& entry : kRoles) {
        if (value == entry.name) {
          s.role = entry.role;
          haveRole = true;
        }
      }
      if (!haveRole) Refuse(lineNumber, "unknown role");
    } else if (field == "partner" || field == "package" || field == "version") {
      if (!IsToken(value)) Refuse(lineNumber, "bad " + field);
      (field == "partner" ? s.partnerId : field == "package" ? s.packageId : s.versionId) = value;
    } else if (field == "sequence") {
      // ParseDecimal leaves s.sequence holding whatever from_chars produced, and the range check
      // that follows keeps it a valid signed 64-bit value.
      if (!ParseDecimal(value, s.sequence)) Refuse(lineNumber, "bad sequence number");
      if (s.sequence > Statement::kMaxSequence) {
        Refuse(lineNumber, "sequence number above " + std::to_string(Statement::kMaxSequence));
      }
    } else if (field == "expires") {
      if (!ParseUtcTime(value, s.expires)) Refuse(lineNumber, "bad time");
    } else if (field == "manifest-sha256") {
      const auto digest = Sha256FromHex(value);
      if (!digest) Refuse(lineNumber, "bad manifest digest");
      s.manifestSha256 = *digest;
    } else {
      Refuse(lineNumber, "unknown field \"" + field + "\"");
    }
  }
  if (lineNumber == 0) throw TrustException("empty statement");
  // These five fields are required for every role.
  for (const char* field : {"key-id", "role", "partner", "sequence", "expires"}) {
    if (seen.count(field) == 0) throw TrustException(std::string("statement lacks ") + field);
  }
  // A key statement needs at least one signing key and must not carry a manifest digest, package,
  // version or files.
  if (s.role == StatementRole::Keys) {
    if (seen.count("signing-key") == 0) throw TrustException("a key statement names no signing key");
    if (seen.count("manifest-sha256") != 0 || seen.count("package") != 0 ||
        seen.count("version") != 0 || !s.files.empty()) {
      throw TrustException("a key statement names no manifest, package, version or file");
    }
    return s;
  }
  // Every other role needs a manifest digest and must not carry key lines.
  if (seen.count("manifest-sha256") == 0) throw TrustException("statement lacks manifest-sha256");
  if (seen.count("signing-key") != 0 || seen.count("revoke") != 0) {
    throw TrustException("only a key statement names keys");
  }
  // Package roles need both a package and a version; node lists may carry neither, nor any file.
  if (IsPackageRole(s.role)) {
    if (seen.count("package") == 0 || seen.count("version") == 0) {
      throw TrustException("a package's statement names its package and version");
    }
  } else if (seen.count("package") != 0 || seen.count("version") != 0 || !s.files.empty()) {
    throw TrustException("a node list's statement names no package, version or file");
  }
  return s;
}

// Takes the statement by value so it can overwrite keyId with the signer's id. The signature
// covers exactly the text WriteStatement returns, and that same prefix is what
// ParseSignedStatement later hands to verification.
std::string SignStatement(Statement statement, const SecretKey& key) {
  statement.keyId = key.Public().KeyId();
  std::string text = WriteStatement(statement);
  const Ed25519Signature signature = key.Sign(text);
  text += std::string(kSignaturePrefix) + EncodeBase64(signature.data(), signature.size()) + "\n";
  return text;
}

SignedStatement ParseSignedStatement(std::string_view fileText) {
  // Allows the statement's size limit plus one line for the signature.
  if (fileText.size() > Statement::kMaxTextSize + Statement::kMaxLineSize) {
    throw TrustException("signed statement too large");
  }
  if (fileText.empty() || fileText.back() != '\n') {
    throw TrustException("signed statement does not end with a line end");
  }
  // Searches for the previous line end, starting before the final "\n". A single-line file has
  // none, so the signature line starts at 0 and the statement text is empty, which ParseStatement
  // refuses.
  const size_t lastStart = fileText.rfind('\n', fileText.size() - 2);
  const size_t signatureStart = lastStart == std::string_view::npos ? 0 : lastStart + 1;
  const std::string_view line =
      fileText.substr(signatureStart, fileText.size() - 1 - signatureStart);
  if (line.substr(0, kSignaturePrefix.size()) != kSignaturePrefix) {
    throw TrustException("the last line is not the signature");
  }
  const auto bytes = DecodeBase64(line.substr(kSignaturePrefix.size()));
  SignedStatement result;
  // An Ed25519 signature is 64 bytes; any other decoded length is refused.
  if (!bytes || bytes->size() != result.signature.size()) {
    throw TrustException("the signature is not the base64 of 64 bytes");
  }
  std::copy(bytes->begin(), bytes->end(), result.signature.begin());
  // result.text is a view into fileText, so the returned SignedStatement must not outlive the
  // caller's buffer.
  result.text = fileText.substr(0, signatureStart);
  result.statement = ParseStatement(result.text);
  return result;
}

// Only trusted keys whose id matches the statement's key-id are tried, and the first whose
// signature verifies returns the statement. The error then tells apart an id that matched but
// failed from an id that no trusted key has.
Statement VerifySignedStatement(std::string_view fileText, const std::vector<PublicKey>& trusted) {
  SignedStatement parsed = ParseSignedStatement(fileText);
  bool named = false;
  for (const PublicKey& key : trusted) {
    if (key.KeyId() != parsed.statement.keyId) continue;
    named = true;
    // Verification covers parsed.text, the exact bytes before the signature line, not a
    // re-serialised statement.
    if (key.Verify(parsed.text, parsed.signature)) return std::move(parsed.statement);
  }
  if (named) {
    throw TrustException("the signature of key " + parsed.statement.keyId + " does not verify");
  }
  throw TrustException("the statement is signed by key " + parsed.statement.keyId +
                       ", which is not trusted");
}

}  // namespace kiv::trust
