// The catalogs compiled into the program, looked up by resource id.
#include "kiv/locale/posix/embedded_message_catalog.h"

#include <utility>

namespace kiv::locale::posix {

EmbeddedMessageCatalog::EmbeddedMessageCatalog(std::string domain, ResourceLookup lookup)
    : domain_(std::move(domain)), lookup_(std::move(lookup)) {}

void EmbeddedMessageCatalog::Register(const std::string& localeName, int resourceId) {
  // The key has the same form as the file name gettext asks LoadFile for; registering the same
  // locale again replaces its resource id.
  registry_[GetPath() + "/" + localeName + "/LC_MESSAGES/" + GetDomain() + ".mo"] = resourceId;
}

std::vector<char> EmbeddedMessageCatalog::LoadFile(const std::string& fileName,
                                                   const std::string& /*encoding*/) const {
  // An unknown file name or a missing lookup returns an empty vector, which gives that locale no
  // catalog; the encoding argument is ignored.
  const auto it = registry_.find(fileName);
  if (it == registry_.end() || !lookup_) return {};
  const std::string_view bytes = lookup_(it->second);
  // The resource bytes are copied, so the returned vector does not depend on the lifetime of the
  // view.
  return std::vector<char>(bytes.begin(), bytes.end());
}

}  // namespace kiv::locale::posix
