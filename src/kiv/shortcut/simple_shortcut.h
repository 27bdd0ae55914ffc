// A named shortcut to a program: created for a target, copied under a new name, removed.
#pragma once

#include <string>
#include <utility>

namespace kiv::shortcut {

class SimpleShortcut {
 public:
  // name: the shortcut's name without its file extension.
  explicit SimpleShortcut(std::string name) : name_(std::move(name)) {}
  virtual ~SimpleShortcut() = default;
  SimpleShortcut(const SimpleShortcut&) = delete;
  SimpleShortcut& operator=(const SimpleShortcut&) = delete;

  // Places the shortcut to target, replacing one of the same name.
  virtual bool CreateShortcut(const std::string& target) = 0;
  // Copies the shortcut into destinationFolder under newName.
  virtual bool CopyShortcut(const std::string& destinationFolder, const std::string& newName) = 0;
  // Removes the shortcut called name from folder.
  virtual bool RemoveShortcut(const std::string& folder, const std::string& name) = 0;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace kiv::shortcut
