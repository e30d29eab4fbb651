// The message log: an in-memory chain of log lines with their severity and time, filtered by a
// display level. Lines arrive from the read-ahead thread while the window reads them, so every
// operation takes the log's own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

struct TLogNode {
  double Time = 0;               // local time as days since 1899-12-30
  uint8_t ErrorStatus = 0;       // the line's TErrorType
  const char16_t* Text = nullptr;  // owned by the log; nullptr for no text
  TLogNode* next = nullptr;
  TLogNode* prev = nullptr;
};

class TLog {
 public:
  TLog() = default;
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // Appends a line stamped with the current local time; Text may be null.
  void Add(uint8_t Status, const char16_t* Text);
  void Clear();
  // A copy of the Index-th visible entry (its text stays the log's, valid until Clear); an
  // all-zero entry outside 0..NodeCount-1.
  TLogNode Get(int32_t Index);
  void SetDisplayLevel(uint8_t Level);
  // All texts, hidden ones too, oldest first, joined by CR LF.
  std::u16string GetAllAsText();
  // Rewrites FileName (its folder made when missing) with one line per entry, with
  // "<date time> " before each text when WithDate; false on any failure.
  bool SaveToFile(const std::string& FileName, bool WithDate);

  int32_t NodeCount();
  uint8_t DispLvl();

 private:
  static bool Visible(const TLogNode* N, uint8_t Level) { return N->ErrorStatus >= Level; }

  std::mutex fLock;
  TLogNode* FirstNode = nullptr;
  TLogNode* LastNode = nullptr;
  uint8_t fDispLvl = 0;
  int32_t fNodeCount = 0;
  TLogNode* FirstWithLVL = nullptr;
  TLogNode* LastWithLVL = nullptr;
  TLogNode* UsedNode = nullptr;
  int32_t UsedNodeIndex = -1;
};

// The local time now as days since 1899-12-30 with the time of day as the fraction.
double NowAsDayCount();
