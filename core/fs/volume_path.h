// Small helpers for volume paths ("\" between components), shared by the reader interface,
// the folder tree and the link table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The non-empty components of Path split at "\" (a leading, trailing or doubled "\" yields no
// empty component).
std::vector<std::u16string_view> SplitVolumePath(std::u16string_view Path);
// Path with "." dropped and ".." removing the component before it, "\" in front of each
// component; "\" for no component. Empty when more than MaxLength units would result.
std::u16string NormaliseVolumePath(std::u16string_view Path, size_t MaxLength);
