#include "formats/vcard_detector.h"

#include "core/base/bytes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kBegin = "BEGIN:VCARD";
constexpr std::string_view kEndProbe = "END:VCAR";
constexpr std::string_view kEndCrLf = "END:VCARD\r\n";
constexpr std::string_view kEndLf = "END:VCARD\n";
// Smallest sector size: the unit in which a failed search read is retried.
constexpr int64_t kPieceBytes = 512;

bool StartsWith(const uint8_t* p, int64_t n, std::string_view s) {
  return n >= static_cast<int64_t>(s.size()) && std::memcmp(p, s.data(), s.size()) == 0;
}

// Length of a "BEGIN:VCARD" line at p (CR LF or LF), 0 when there is none.
int32_t BeginLineLength(const uint8_t* p, int64_t n) {
  if (!StartsWith(p, n, kBegin)) return 0;
  const uint8_t* rest = p + kBegin.size();
  const int64_t left = n - static_cast<int64_t>(kBegin.size());
  if (StartsWith(rest, left, "\r\n")) return static_cast<int32_t>(kBegin.size() + 2);
  if (StartsWith(rest, left, "\n")) return static_cast<int32_t>(kBegin.size() + 1);
  return 0;
}

int64_t ReadAt(TStream& Stream, int64_t Pos, void* Buffer, int64_t Count) {
  if (Stream.Seek(Pos, soBeginning) != Pos) return 0;
  const int64_t got = Stream.Read(Buffer, Count);
  return got > 0 ? got : 0;
}

class TCardTracer {
 public:
  TCardTracer(TStream& Stream, const TSignatureFinder& Find) : fStream(Stream), fFind(Find) {}

  // End of the card whose BEGIN line starts at Start; -1 when it is not complete. First: the
  // card that begins the found file, which keeps the old rule for an end line cut by the end
  // of the data.
  int64_t TraceCard(int64_t Start, bool First) {
    const int64_t p = fFind(fStream, Start, Start + kVCardMaxCardSize, kEndProbe);
    if (p <= Start) return -1;
    // Another card that begins before this one's end line: the card is broken off.
    if (fFind(fStream, Start + 1, p, "BEGIN:VCARD\r\n") != -1 || fFind(fStream, Start + 1, p, "BEGIN:VCARD\n") != -1)
      return -1;
    uint8_t line[11] = {};
    const int64_t got = ReadAt(fStream, p, line, sizeof line);
    if (StartsWith(line, got, kEndCrLf)) return p + static_cast<int64_t>(kEndCrLf.size());
    if (StartsWith(line, got, kEndLf)) return p + static_cast<int64_t>(kEndLf.size());
    if (got < static_cast<int64_t>(sizeof line) && First) return p;
    return -1;
  }

  // Position of the first byte after Pos that is not a line break; -1 past the run limit.
  int64_t SkipBlankLines(int64_t Pos) {
    uint8_t chunk[512];
    while (Pos < kVCardMaxRunSize) {
      const int64_t got = ReadAt(fStream, Pos, chunk, sizeof chunk);
      if (got == 0) return -1;
      int64_t i = 0;
      while (i < got && (chunk[i] == '\r' || chunk[i] == '\n')) ++i;
      Pos += i;
      if (i < got) return Pos;
    }
    return -1;
  }

  bool CardBeginsAt(int64_t Pos) {
    uint8_t head[13] = {};
    const int64_t got = ReadAt(fStream, Pos, head, sizeof head);
    return BeginLineLength(head, got) > 0;
  }

 private:
  TStream& fStream;
  const TSignatureFinder& fFind;
};

}  // namespace

int32_t VCard_HeaderLength(const uint8_t* Buff, int64_t Size) {
  if (Buff == nullptr) return 0;
  int32_t n = 0;
  if (StartsWith(Buff, Size, kBom)) {
    n = BeginLineLength(Buff + kBom.size(), Size - static_cast<int64_t>(kBom.size()));
    if (n > 0) n += static_cast<int32_t>(kBom.size());
  } else {
    n = BeginLineLength(Buff, Size);
  }
  // The card must go on past its first line.
  return n > 0 && Size > n ? n : 0;
}

int64_t FindSignatureThroughStream(TStream& Stream, int64_t Start, int64_t Stop, std::string_view Pattern) {
  if (Pattern.empty()) return -1;
  if (Start < 0) Start = 0;
  const int64_t want = Stop - Start;
  if (want < static_cast<int64_t>(Pattern.size())) return -1;
  std::string bytes(static_cast<size_t>(want), '\0');
  int64_t got = ReadAt(Stream, Start, bytes.data(), want);
  // A stream over sectors fails a read that touches one bad sector as a whole: the bytes before
  // it are then read piece by piece, so a card that ends before the bad sector is still traced.
  while (got < want) {
    const int64_t n = ReadAt(Stream, Start + got, bytes.data() + got, std::min<int64_t>(kPieceBytes, want - got));
    if (n <= 0) break;
    got += n;
  }
  const int64_t at = FindBytes(bytes.data(), 0, got, Pattern.data(), static_cast<int64_t>(Pattern.size()));
  return at < 0 ? -1 : Start + at;
}

int64_t VCard_TraceLength(TStream& Stream, const TSignatureFinder& Find) {
  const TSignatureFinder find = Find ? Find : TSignatureFinder(FindSignatureThroughStream);
  TCardTracer tracer(Stream, find);

  uint8_t head[kBom.size()] = {};
  const int64_t got = ReadAt(Stream, 0, head, sizeof head);
  const int64_t first = StartsWith(head, got, kBom) ? static_cast<int64_t>(kBom.size()) : 0;

  int64_t end = tracer.TraceCard(first, true);
  if (end <= 0) return -1;
  // Cards written one after another into one file: follow them to the last complete one.
  while (end < kVCardMaxRunSize) {
    const int64_t next = tracer.SkipBlankLines(end);
    if (next < 0 || !tracer.CardBeginsAt(next)) break;
    const int64_t nextEnd = tracer.TraceCard(next, false);
    if (nextEnd <= 0 || nextEnd > kVCardMaxRunSize) break;
    end = nextEnd;
  }
  return end;
}
