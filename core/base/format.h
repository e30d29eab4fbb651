// Text formatting in the classic printf-like style the program's messages use:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with width and precision as digits or "*" (taken from the arguments), and the types
//   d (signed decimal; precision = minimum digits, zero-padded), u (unsigned decimal),
//   x/X (upper-case hexadecimal; precision = minimum digits), s (text; precision = maximum
//   characters), c (one character), f (fixed, default 2 decimals), n (fixed with thousands
//   groups), e (scientific), g (shortest), m (as f), p (pointer as 8 or 16 hex digits), "%%".
// Floating-point output uses the user's decimal separator. Formatting never throws: a missing
// argument formats as nothing, an argument of another kind is converted (a number as text, a
// text as number 0), and an unknown type character is copied as written.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class TFormatArg {
 public:
  enum TKind : uint8_t { akInt, akUInt, akFloat, akText, akText8, akChar, akPointer };

  template <std::signed_integral T>
  TFormatArg(T V) : fKind(akInt), fBits(sizeof(T) * 8), fInt(V) {}
  template <std::unsigned_integral T>
  TFormatArg(T V) : fKind(akUInt), fBits(sizeof(T) * 8), fUInt(V) {}
  TFormatArg(bool V) : fKind(akInt), fBits(32), fInt(V ? 1 : 0) {}
  TFormatArg(char16_t V) : fKind(akChar), fBits(16), fUInt(V) {}
  TFormatArg(double V) : fKind(akFloat), fFloat(V) {}
  TFormatArg(float V) : fKind(akFloat), fFloat(V) {}
  TFormatArg(std::u16string_view V) : fKind(akText), fText(V) {}
  TFormatArg(const std::u16string& V) : fKind(akText), fText(V) {}
  TFormatArg(const char16_t* V) : fKind(akText), fText(V ? std::u16string_view(V) : std::u16string_view()) {}
  // 8-bit text is taken as UTF-8.
  TFormatArg(std::string_view V) : fKind(akText8), fText8(V) {}
  TFormatArg(const std::string& V) : fKind(akText8), fText8(V) {}
  TFormatArg(const char* V) : fKind(akText8), fText8(V ? std::string_view(V) : std::string_view()) {}
  TFormatArg(const void* V) : fKind(akPointer), fBits(sizeof(void*) * 8), fUInt(reinterpret_cast<uintptr_t>(V)) {}

  TKind Kind() const { return fKind; }
  int64_t AsInt() const;
  uint64_t AsUInt() const;
  double AsFloat() const;
  std::u16string AsText() const;

 private:
  TKind fKind;
  int fBits = 64;
  int64_t fInt = 0;
  uint64_t fUInt = 0;
  double fFloat = 0;
  std::u16string_view fText;
  std::string_view fText8;
};

// The arguments are referenced, not copied: pass them directly in the call.
std::u16string FormatStr(std::u16string_view Format, std::initializer_list<TFormatArg> Args);

// FormatStr, then LogText.
void LogFmt(std::u16string_view Format, std::initializer_list<TFormatArg> Args);
