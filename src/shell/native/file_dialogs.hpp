// Open and save dialogs of the native host: GtkFileChooserNative (the desktop portal where there
// is one), modal over the main window. Main thread only; each `done` runs once, when the user
// has answered.
#pragma once

#include <string>
#include <string_view>

#include "shell/core/dialog.hpp"

namespace lorewell::shell::native {

class NativeWindow;

class FileDialogs : public DialogProvider {
 public:
  explicit FileDialogs(NativeWindow& parent) : parent_(parent) {}

  void open(const OpenDialogOptions& options, std::function<void(std::vector<std::string>)> done) override;
  void save(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) override;

 private:
  NativeWindow& parent_;
};

// The glob of a filter's extension that matches either case: "md" -> "*.[mM][dD]".
std::string extension_pattern(std::string_view extension);

}  // namespace lorewell::shell::native
