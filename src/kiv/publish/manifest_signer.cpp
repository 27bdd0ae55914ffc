// Signed statements of published manifests.
#include "kiv/publish/manifest_signer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "kiv/file/posix/unique_fd.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/manifest_text_parser.h"
#include "kiv/manifest/standard_node_list_manifest.h"
#include "kiv/manifest/standard_package_manifest.h"
#include "kiv/publish/atomic_file_writer.h"
#include "kiv/publish/chunk_checksummer.h"
#include "kiv/publish/node_list_publisher.h"
#include "kiv/publish/package_publisher.h"
#include "kiv/publish/publish_exception.h"
#include "kiv/publish/publish_names.h"
#include "kiv/trust/sha256.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::publish {

namespace fs = std::filesystem;

namespace {

using file::posix::UniqueFd;

constexpr size_t kBlockSize = 1 << 20;
// Manifests and statements are read whole; nothing published is near this.
constexpr uint64_t kMaxManifestSize = 256u << 20;

[[noreturn]] void FailErrno(const std::string& what, const fs::path& path, int error) {
  throw PublishException("cannot " + what + " " + Printable(path.string()) + ": " +
                         std::strerror(error));
}

// Reads a regular file whole, without following a final link.
std::string ReadWhole(const fs::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) FailErrno("open", path, errno);
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) FailErrno("read", path, errno);
  if (!S_ISREG(info.st_mode)) throw PublishException(Printable(path.string()) + " is not a file");
  if (static_cast<uint64_t>(info.st_size) > kMaxManifestSize) {
    throw PublishException(Printable(path.string()) + " is too large");
  }
  std::string text;
  std::vector<char> block(1 << 16);
  while (true) {
    const ssize_t n = read(fd.Get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno("read", path, errno);
    if (n == 0) return text;
    text.append(block.data(), static_cast<size_t>(n));
    if (text.size() > kMaxManifestSize) {
      throw PublishException(Printable(path.string()) + " is too large");
    }
  }
}

// Reads one published file and returns its chunks' SHA-256, after checking that its size and
// every chunk's CRC-32 are what the manifest says: a statement never vouches for bytes the
// manifest does not describe.
std::vector<trust::Sha256Digest> DigestFile(const fs::path& path, const FileManifest& file) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) FailErrno("open the published file", path, errno);
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) FailErrno("read", path, errno);
  if (!S_ISREG(info.st_mode)) throw PublishException(Printable(path.string()) + " is not a file");
  posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const uint32_t chunkSize = file.GetChunkSize();
  ChunkChecksummer checksummer(chunkSize);
  trust::Sha256 sha;
  std::vector<trust::Sha256Digest> digests;
  uint64_t inChunk = 0;
  std::vector<char> block(kBlockSize);
  while (true) {
    const ssize_t n = read(fd.Get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno("read", path, errno);
    if (n == 0) break;
    checksummer.Update(block.data(), static_cast<size_t>(n));
    const char* data = block.data();
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(left, chunkSize - inChunk));
      sha.Update(data, take);
      data += take;
      left -= take;
      inChunk += take;
      if (inChunk == chunkSize) {
        digests.push_back(sha.Finish());
        inChunk = 0;
      }
    }
  }
  if (inChunk > 0) digests.push_back(sha.Finish());
  const uint64_t size = checksummer.Size();
  if (size != file.GetSize() || checksummer.Finish() != file.GetChecksums()) {
    throw PublishException("the published file " + Printable(path.string()) +
                           " does not match its manifest; publish the version again");
  }
  return digests;
}

std::unique_ptr<StandardPackageManifest> LoadPackage(std::string_view text) {
  auto manifest = std::make_unique<StandardPackageManifest>();
  std::istringstream stream{std::string(text)};
  boost::property_tree::ptree tree;
  ParseXmlManifest(stream, tree);
  manifest->Load(tree);
  return manifest;
}

}  // namespace

ManifestSigner::ManifestSigner(SigningOptions options) : options_(std::move(options)) {
  if (!options_.key) throw PublishException("signing needs a secret key");
}

fs::path ManifestSigner::SignaturePath(const fs::path& manifest) {
  return fs::path(manifest.string() + ".sig");
}

uint64_t ManifestSigner::NextSequence(const fs::path& root, const std::string& partnerId,
                                      const std::string& packageId) const {
  if (options_.sequence) return *options_.sequence;
  std::vector<fs::path> statements;
  std::error_code ec;
  if (packageId.empty()) {
    const fs::path path = SignaturePath(NodeListPublisher::NodeListPath(root, partnerId));
    if (fs::exists(fs::symlink_status(path, ec))) statements.push_back(path);
  } else {
    const fs::path folder = PackagePublisher::CurrentManifestPath(root, packageId).parent_path();
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".xml.sig") == 0) {
        statements.push_back(it->path());
      }
    }
  }
  uint64_t highest = 0;
  for (const fs::path& path : statements) {
    const std::string text = ReadWhole(path);
    try {
      const trust::Statement s = trust::ParseSignedStatement(text).statement;
      if (s.partnerId != partnerId || s.packageId != packageId) continue;
      highest = std::max(highest, s.sequence);
    } catch (const trust::TrustException& e) {
      throw PublishException("cannot read the statement " + Printable(path.string()) + " (" +
                             e.what() + "); remove it or give the sequence number");
    }
  }
  if (highest == UINT64_MAX) throw PublishException("the sequence numbers are exhausted");
  return highest + 1;
}

std::string ManifestSigner::SignPackage(std::string_view manifestText, const fs::path& filesFolder,
                                        const std::string& partnerId, trust::StatementRole role,
                                        uint64_t sequence) const {
  std::unique_ptr<StandardPackageManifest> manifest;
  try {
    manifest = LoadPackage(manifestText);
  } catch (const ManifestException& e) {
    throw PublishException(std::string("the manifest does not load as a package: ") + e.what());
  }
  if (manifest->GetPartnerId() != partnerId) {
    throw PublishException("the manifest of package " + manifest->GetId() + " names partner " +
                           Printable(manifest->GetPartnerId()) + ", not " + partnerId);
  }
  trust::Statement statement;
  statement.role = role;
  statement.partnerId = partnerId;
  statement.packageId = manifest->GetId();
  statement.versionId = manifest->GetVersionId();
  statement.sequence = sequence;
  statement.expires = options_.expires;
  statement.manifestSha256 = trust::Sha256::Of(manifestText);
  for (const auto& file : manifest->GetFiles()) {
    statement.files.push_back(
        trust::FileDigests{file->GetPath(), DigestFile(filesFolder / file->GetPath(), *file)});
  }
  try {
    return trust::SignStatement(std::move(statement), *options_.key);
  } catch (const trust::TrustException& e) {
    throw PublishException(std::string("cannot sign the manifest: ") + e.what());
  }
}

std::string ManifestSigner::SignNodeList(std::string_view manifestText,
                                         const std::string& partnerId, uint64_t sequence) const {
  try {
    std::istringstream stream{std::string(manifestText)};
    boost::property_tree::ptree tree;
    ParseXmlManifest(stream, tree);
    StandardNodeListManifest().Load(tree);
  } catch (const ManifestException& e) {
    throw PublishException(std::string("the node list does not load: ") + e.what());
  }
  trust::Statement statement;
  statement.role = trust::StatementRole::NodeList;
  statement.partnerId = partnerId;
  statement.sequence = sequence;
  statement.expires = options_.expires;
  statement.manifestSha256 = trust::Sha256::Of(manifestText);
  try {
    return trust::SignStatement(std::move(statement), *options_.key);
  } catch (const trust::TrustException& e) {
    throw PublishException(std::string("cannot sign the node list: ") + e.what());
  }
}

fs::path ManifestSigner::ResignPublished(const fs::path& root, const std::string& partnerId,
                                         const std::string& packageId,
                                         const std::string& versionId) const {
  const uint64_t sequence = NextSequence(root, partnerId, packageId);
  fs::path manifest;
  std::string signedText;
  if (packageId.empty()) {
    manifest = NodeListPublisher::NodeListPath(root, partnerId);
    signedText = SignNodeList(ReadWhole(manifest), partnerId, sequence);
  } else {
    const bool current = versionId.empty();
    manifest = current ? PackagePublisher::CurrentManifestPath(root, packageId)
                       : PackagePublisher::ManifestPath(root, packageId, versionId);
    const std::string text = ReadWhole(manifest);
    // The files folder is named by the version the manifest holds (current.xml holds one).
    std::string version = versionId;
    if (current) {
      try {
        version = LoadPackage(text)->GetVersionId();
      } catch (const ManifestException& e) {
        throw PublishException(Printable(manifest.string()) +
                               " does not load as a package: " + e.what());
      }
    }
    signedText = SignPackage(
        text, PackagePublisher::FilesFolder(root, partnerId, packageId, version), partnerId,
        current ? trust::StatementRole::CurrentVersion : trust::StatementRole::ExplicitVersion,
        sequence);
  }
  const fs::path signature = SignaturePath(manifest);
  WriteFileAtomically(signature, signedText);
  return signature;
}

}  // namespace kiv::publish
