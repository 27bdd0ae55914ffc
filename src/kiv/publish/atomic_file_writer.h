// Replaces a published file in one step, so a server never serves half a manifest.
#pragma once

#include <filesystem>
#include <string_view>

namespace kiv::publish {

// Writes text to a temporary file beside path, then renames it over path. Creates the missing
// parent folders. Throws PublishException naming the path on failure (nothing is left behind).
void WriteFileAtomically(const std::filesystem::path& path, std::string_view text);

}  // namespace kiv::publish
