// Shell services that only the window layer can give: file-type names, small icons and plain
// message boxes. The window layer installs its implementation at start; until then (and in core
// code and tests) a null implementation answers empty texts and icon 0 and shows nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TShellHooks {
 public:
  virtual ~TShellHooks() = default;
  // The type name the shell gives a normal file of that name; empty when it has none.
  virtual std::u16string TypeName(std::u16string_view FileName) { (void)FileName; return {}; }
  // Index in the small-icon list: of the object at Path, or, with ByNameOnly, of a normal file
  // of that name.
  virtual int32_t IconIndex(std::u16string_view Path, bool ByNameOnly) {
    (void)Path;
    (void)ByNameOnly;
    return 0;
  }
  // A modal message box with one OK button and no owner window.
  virtual void MessageBox(std::u16string_view Caption, std::u16string_view Text) {
    (void)Caption;
    (void)Text;
  }
};

// Installs Hooks (not owned; must outlive its use); nullptr goes back to the null implementation.
void SetShellHooks(TShellHooks* Hooks);
TShellHooks& ShellHooks();
