// Wildcard masks: "*" matches any run of characters (also none), "?" exactly one.
#pragma once

#include <string>
#include <string_view>

// Name and Mask are compared as given (callers upper-case both).
bool MatchWildcard(std::u16string_view Name, std::u16string_view Mask);
// Masks separated by ";": true at the first one that matches. An empty mask between two ";"
// matches the empty name only; a trailing ";" adds no mask. Case does not matter.
bool MatchesMaskList(std::u16string_view Name, std::u16string_view Masks);
// The same for a mask list that is upper-case already.
bool MatchesMaskListUpper(std::u16string_view Name, std::u16string_view UpperMasks);
