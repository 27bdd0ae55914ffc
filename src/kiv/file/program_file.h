// What makes a file a program that the execute ban must cover: its name or its first bytes.
#pragma once

#include <cstddef>
#include <string>

namespace kiv::file {

// A name ending in one of the extensions programs and scripts are started by.
bool HasProgramName(const std::string& name);
// The first bytes of an ELF binary or of a script with an interpreter line ("#!").
bool HasProgramHead(const char* head, size_t length);

}  // namespace kiv::file
