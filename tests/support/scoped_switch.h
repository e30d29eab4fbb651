// Process-wide switches a test changes come back when the scope ends, also when a failed
// assertion leaves the test early, so no later test runs with them changed.
#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace scoped_switch_detail {
template <class T>
struct TSaved {
  using Type = T;
};
template <class U>
struct TSaved<std::atomic<U>> {
  using Type = U;
};
}  // namespace scoped_switch_detail

// A global variable: saved now, set to Value, given back its saved value at the scope's end.
template <class T>
class TScopedValue {
 public:
  using TValue = typename scoped_switch_detail::TSaved<T>::Type;
  explicit TScopedValue(T& Variable) : fVariable(Variable), fSaved(Variable) {}
  TScopedValue(T& Variable, TValue Value) : TScopedValue(Variable) { fVariable = std::move(Value); }
  ~TScopedValue() { fVariable = std::move(fSaved); }
  TScopedValue(const TScopedValue&) = delete;
  TScopedValue& operator=(const TScopedValue&) = delete;

 private:
  T& fVariable;
  TValue fSaved;
};

// A switch behind a setter: Undo runs at the scope's end (e.g. SetLogCallback(nullptr)).
class TOnScopeExit {
 public:
  explicit TOnScopeExit(std::function<void()> Undo) : fUndo(std::move(Undo)) {}
  ~TOnScopeExit() {
    if (fUndo) fUndo();
  }
  TOnScopeExit(const TOnScopeExit&) = delete;
  TOnScopeExit& operator=(const TOnScopeExit&) = delete;

 private:
  std::function<void()> fUndo;
};

// An environment variable: saved now, set to Value (unset for nullopt), given back at the end.
class TScopedEnv {
 public:
  TScopedEnv(const char* Name, std::optional<std::string> Value) : fName(Name) {
    if (const char* old = std::getenv(Name)) fSaved = old;
    Set(Value);
  }
  ~TScopedEnv() { Set(fSaved); }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& Value) {
    if (Value) ::setenv(fName.c_str(), Value->c_str(), 1);
    else ::unsetenv(fName.c_str());
  }
  std::string fName;
  std::optional<std::string> fSaved;
};
