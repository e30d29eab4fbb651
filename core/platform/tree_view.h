// The few calls the core makes on a tree view of the window. The window layer implements it over
// its own view; the core only fills it.
#pragma once

#include <cstdint>
#include <string>

class TTreeView {
 public:
  // An item of the view; 0 stands for none, the top level.
  using TItem = intptr_t;
  virtual ~TTreeView() = default;
  virtual void Clear() = 0;
  // Adds an item with its text, images and data as the last child of Parent (0: a new root).
  virtual TItem AddChild(TItem Parent, const std::u16string& Text, int32_t ImageIndex, int32_t SelectedIndex,
                         const void* Data) = 0;
};
