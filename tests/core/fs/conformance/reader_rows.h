// The readers the conformance suite checks, one row each: a factory that builds a small
// volume, attaches the reader as the device manager does, and names a file of known bytes.
// A new reader joins the suite by adding its row to ReaderRows().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/fs/filesystem.h"

// One reader attached to its volume. Holds whatever the reader needs to live (storage, the
// reader it accompanies) and frees it in the right order.
class TReaderUnderTest {
 public:
  virtual ~TReaderUnderTest() = default;
  virtual FileSystem& Reader() = 0;

  // A file the reader opens, its bytes, and the ResetFileEx parameter that opens it. Empty for
  // a reader that holds no files: then every open must fail.
  bool HasFile = false;
  TNTFS_FIND_DATA File;
  std::vector<uint8_t> Bytes;
  int32_t OpenParams = -1;
  // False for a reader whose folders are not read yet: the listing checks are skipped.
  bool HasListings = true;
};

struct TReaderRow {
  std::string Name;  // the test name's suffix
  std::function<std::unique_ptr<TReaderUnderTest>()> Make;
};

const std::vector<TReaderRow>& ReaderRows();

// Test names and messages show the row's name.
inline void PrintTo(const TReaderRow& Row, std::ostream* Out) { *Out << Row.Name; }
