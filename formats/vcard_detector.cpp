#include "formats/vcard_detector.h"

#include "core/base/bytes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kBegin = "BEGIN:VCARD";
constexpr std::string_view kEnd = "END:VCARD";
// Smallest sector size: the unit in which a failed read is retried.
constexpr int64_t kPieceBytes = 512;
// Bytes the tracer reads from the stream at a time.
constexpr int64_t kChunkBytes = 65536;
// Units of a line kept for recognising its name: enough for the markers and "AGENT".
constexpr int32_t kHeadUnits = 24;
// Units of a line's name and parameters kept for finding QUOTED-PRINTABLE among them.
constexpr size_t kParamUnits = 256;
// Units of a value kept for recognising a data URI.
constexpr size_t kValueHeadUnits = 48;

// First bytes of data that may begin vCard text: the letter of "BEGIN", the high byte of UTF-16
// BE, byte-order marks and the blanks of empty lines.
constexpr auto kMayStartCard = [] {
  std::array<bool, 256> t{};
  for (int b : {0x42, 0x62, 0x00, 0xEF, 0xFF, 0xFE, 0x0D, 0x0A, 0x20, 0x09}) t[static_cast<size_t>(b)] = true;
  return t;
}();

int64_t UnitBytes(TVCardEncoding E) { return E == TVCardEncoding::Bytes ? 1 : 2; }

uint32_t UnitAt(const uint8_t* p, TVCardEncoding E) {
  switch (E) {
    case TVCardEncoding::Bytes: return p[0];
    case TVCardEncoding::Utf16LE: return static_cast<uint32_t>(p[0] | p[1] << 8);
    case TVCardEncoding::Utf16BE: return static_cast<uint32_t>(p[0] << 8 | p[1]);
  }
  return 0;
}

// NUL and the C0 controls other than TAB, CR and LF: no vCard text holds them.
bool ForeignUnit(uint32_t U) { return U < 0x20 && U != '\t' && U != '\r' && U != '\n'; }

char UpperAscii(uint32_t U) {
  if (U >= 'a' && U <= 'z') return static_cast<char>(U - 'a' + 'A');
  return U < 0x80 ? static_cast<char>(U) : '\x7F';
}

constexpr auto kBase64Units = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 128; ++c)
    t[static_cast<size_t>(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                                c == '/' || c == '=';
  return t;
}();

bool Base64Unit(uint32_t U) { return U < 128 && kBase64Units[U]; }

// Property names with an optional group: "item1.EMAIL", "X-MS-OL-DEFAULT-POSTAL-ADDRESS".
bool NameUnit(uint32_t U) {
  return (U >= 'A' && U <= 'Z') || (U >= 'a' && U <= 'z') || (U >= '0' && U <= '9') || U == '-' || U == '_' ||
         U == '.';
}

bool EqualsNoCase(const uint8_t* p, int64_t Size, TVCardEncoding E, std::string_view Text) {
  const int64_t w = UnitBytes(E);
  if (Size < static_cast<int64_t>(Text.size()) * w) return false;
  for (size_t i = 0; i < Text.size(); ++i)
    if (UpperAscii(UnitAt(p + static_cast<int64_t>(i) * w, E)) != Text[i]) return false;
  return true;
}

int64_t ReadAt(TStream& Stream, int64_t Pos, void* Buffer, int64_t Count) {
  if (Stream.Seek(Pos, soBeginning) != Pos) return 0;
  const int64_t got = Stream.Read(Buffer, Count);
  return got > 0 ? got : 0;
}

// Reads Count bytes from Pos; a stream over sectors fails a read that touches one bad sector as
// a whole, so the bytes before it are then read piece by piece. Answers the bytes delivered.
int64_t ReadUpToFailure(TStream& Stream, int64_t Pos, uint8_t* Buffer, int64_t Count) {
  int64_t got = ReadAt(Stream, Pos, Buffer, Count);
  while (got < Count) {
    const int64_t n = ReadAt(Stream, Pos + got, Buffer + got, std::min<int64_t>(kPieceBytes, Count - got));
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// The stream's units from a byte position on, up to a byte limit, the end of the data or the
// first failed read.
class TUnitReader {
 public:
  TUnitReader(TStream& Stream, TVCardEncoding E, int64_t Pos, int64_t Limit)
      : fStream(Stream), fE(E), fW(UnitBytes(E)), fPos(Pos), fLimit(Limit) {}

  // The buffered units from the next one on (at least one), their number in Units; nullptr
  // past the end.
  const uint8_t* Span(int64_t& Units) {
    if (fAt + fW > fLen && !Fill(fAt + fW)) return nullptr;
    Units = (fLen - fAt) / fW;
    return fBuf.data() + fAt;
  }
  TVCardEncoding Encoding() const { return fE; }

  // The unit K places ahead, or -1 past the end.
  int64_t Peek(int64_t K = 0) {
    const int64_t need = fAt + (K + 1) * fW;
    if (need > fLen && !Fill(need)) return -1;
    return UnitAt(fBuf.data() + fAt + K * fW, fE);
  }
  void Advance(int64_t K = 1) { fAt += K * fW; }
  // Byte position of the next unit.
  int64_t Pos() const { return fPos + fAt; }

 private:
  bool Fill(int64_t Need) {
    if (fEnd) return false;
    // Keep the unread tail, then read behind it.
    if (fAt > 0) {
      fBuf.erase(fBuf.begin(), fBuf.begin() + fAt);
      fPos += fAt;
      fLen -= fAt;
      Need -= fAt;
      fAt = 0;
    }
    while (fLen < Need && !fEnd) {
      const int64_t want = std::min<int64_t>(kChunkBytes, fLimit - (fPos + fLen));
      if (want <= 0) {
        fEnd = true;
        break;
      }
      fBuf.resize(static_cast<size_t>(fLen + want));
      const int64_t got = ReadUpToFailure(fStream, fPos + fLen, fBuf.data() + fLen, want);
      fLen += got;
      if (got < want) fEnd = true;
      fBuf.resize(static_cast<size_t>(fLen));
    }
    return fLen >= Need;
  }

  TStream& fStream;
  TVCardEncoding fE;
  int64_t fW;
  int64_t fPos;  // byte position of fBuf[0]
  int64_t fLimit;
  std::vector<uint8_t> fBuf;
  int64_t fLen = 0;
  int64_t fAt = 0;
  bool fEnd = false;
};

// One physical line as the tracer sees it.
struct TLine {
  int64_t Units = 0;
  int64_t Next = 0;          // byte position after the line and its line break
  int64_t TextEnd = 0;       // byte position after the line's last unit
  bool Terminated = false;   // ended by CR LF, LF or CR (else by a foreign unit, the end or the limit)
  char Head[kHeadUnits] = {};
  int32_t HeadLen = 0;
  int64_t TrimmedUnits = 0;  // without trailing blanks
  bool Base64Only = true;    // every unit but blanks is a base64 one
  int64_t NameEnd = -1;      // units of the leading name
  uint32_t AfterName = 0;    // the unit that ended it
  int64_t FirstColon = -1;
  uint32_t Last = 0;
  // Upper-case name and parameters, and the upper-case start of the value, capped: fixed
  // buffers, as a photo's base64 lines are read by the ten thousand.
  char ParamsBuf[kParamUnits] = {};
  size_t ParamsLen = 0;
  char ValueHeadBuf[kValueHeadUnits] = {};
  size_t ValueHeadLen = 0;
  std::string_view Params() const { return {ParamsBuf, ParamsLen}; }
  std::string_view ValueHead() const { return {ValueHeadBuf, ValueHeadLen}; }
  bool Blank() const { return TrimmedUnits == 0; }
  bool Is(std::string_view Marker) const {
    return TrimmedUnits == static_cast<int64_t>(Marker.size()) && std::string_view(Head, static_cast<size_t>(HeadLen)).substr(0, Marker.size()) == Marker;
  }
  bool Continuation() const { return Units > 0 && (Head[0] == ' ' || Head[0] == '\t'); }
  bool Property() const { return NameEnd > 0 && (AfterName == ':' || AfterName == ';') && FirstColon > 0; }
  bool QuotedPrintable() const { return Params().find("QUOTED-PRINTABLE") != std::string_view::npos; }
  // A base64 value (ENCODING=b, ENCODING=BASE64, a bare BASE64, or a data URI): its folded
  // lines hold base64 alone.
  bool Base64Value() const {
    return Params().find("BASE64") != std::string_view::npos || Params().find("ENCODING=B") != std::string_view::npos ||
           (ValueHead().starts_with("DATA:") && ValueHead().find(";BASE64,") != std::string_view::npos);
  }
  // "AGENT:" with its value on the lines that follow: a 2.1 card inside its owner.
  bool AgentOwner() const {
    const std::string_view name(Head, static_cast<size_t>(std::min<int64_t>(NameEnd, HeadLen)));
    return Property() && FirstColon == TrimmedUnits - 1 && (name == "AGENT" || name.ends_with(".AGENT"));
  }
};

// Takes one unit of a line's text into what the tracer keeps of the line.
inline void TakeUnit(TLine& l, uint32_t c) {
  if (l.HeadLen < kHeadUnits) l.Head[l.HeadLen++] = UpperAscii(c);
  if (c != ' ' && c != '\t' && !Base64Unit(c)) l.Base64Only = false;
  if (l.NameEnd < 0 && !NameUnit(c)) {
    l.NameEnd = l.Units;
    l.AfterName = c;
  }
  if (l.FirstColon < 0) {
    if (c == ':') l.FirstColon = l.Units;
    else if (l.ParamsLen < kParamUnits) l.ParamsBuf[l.ParamsLen++] = UpperAscii(c);
  } else if (l.ValueHeadLen < kValueHeadUnits) {
    l.ValueHeadBuf[l.ValueHeadLen++] = UpperAscii(c);
  }
  ++l.Units;
  if (c != ' ' && c != '\t') l.TrimmedUnits = l.Units;
  l.Last = c;
}

// The units of the buffered span up to the first line break or foreign unit; answers how many.
template <TVCardEncoding E>
int64_t TakeSpan(TLine& l, const uint8_t* p, int64_t n) {
  constexpr int64_t w = E == TVCardEncoding::Bytes ? 1 : 2;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t c = UnitAt(p + i * w, E);
    if (c == '\r' || c == '\n' || ForeignUnit(c)) return i;
    if (l.NameEnd == 0 && l.HeadLen == kHeadUnits) {
      // Deep in a line that begins with no name (a folded value, a photo's base64): only its
      // blanks and base64-ness still count.
      if (c != ' ' && c != '\t') {
        l.Base64Only = l.Base64Only && Base64Unit(c);
        l.TrimmedUnits = l.Units + 1;
      }
      ++l.Units;
      l.Last = c;
      continue;
    }
    TakeUnit(l, c);
  }
  return n;
}

TLine ReadLine(TUnitReader& R) {
  TLine l;
  for (;;) {
    int64_t n = 0;
    const uint8_t* p = R.Span(n);
    if (p == nullptr) break;
    int64_t taken = 0;
    switch (R.Encoding()) {
      case TVCardEncoding::Bytes: taken = TakeSpan<TVCardEncoding::Bytes>(l, p, n); break;
      case TVCardEncoding::Utf16LE: taken = TakeSpan<TVCardEncoding::Utf16LE>(l, p, n); break;
      case TVCardEncoding::Utf16BE: taken = TakeSpan<TVCardEncoding::Utf16BE>(l, p, n); break;
    }
    R.Advance(taken);
    if (taken == n) continue;  // the span ended inside the line
    const auto c = static_cast<uint32_t>(R.Peek());
    if (c != '\r' && c != '\n') break;  // a foreign unit
    l.TextEnd = R.Pos();
    l.Terminated = true;
    R.Advance();
    if (c == '\r') {
      // CR LF, and CR CR LF as a text-mode write of CR LF leaves it, end one line.
      if (R.Peek() == '\n') R.Advance();
      else if (R.Peek() == '\r' && R.Peek(1) == '\n') R.Advance(2);
    }
    l.Next = R.Pos();
    return l;
  }
  l.TextEnd = l.Next = R.Pos();
  return l;
}

}  // namespace

namespace {

// Most sectors are rejected by their first two bytes: zeros, or a first byte no card starts with.
// Kept apart from the rest, so a rejected sector costs a few instructions.
bool MayStartCard(const uint8_t* Buff, int64_t Size) {
  return Buff != nullptr && Size >= 2 && (Buff[0] | Buff[1]) != 0 && kMayStartCard[Buff[0]];
}

[[gnu::noinline]] bool FindStartPastFirstBytes(const uint8_t* Buff, int64_t Size, TVCardStart& Start) {
  const uint8_t b0 = Buff[0];
  const uint8_t b1 = Buff[1];
  TVCardEncoding e = TVCardEncoding::Bytes;
  int64_t pos = 0;
  if (b0 == 0) {
    e = TVCardEncoding::Utf16BE;
  } else if (b1 == 0) {
    e = TVCardEncoding::Utf16LE;
  } else if (b0 == 0xEF) {
    if (Size < 3 || b1 != 0xBB || Buff[2] != 0xBF) return false;
    pos = 3;
  } else if (b0 == 0xFF || b0 == 0xFE) {
    if (b1 != (b0 ^ 0x01)) return false;
    e = b0 == 0xFF ? TVCardEncoding::Utf16LE : TVCardEncoding::Utf16BE;
    pos = 2;
  }
  const int64_t w = UnitBytes(e);
  // Blank lines before the first card.
  while (pos + w <= Size) {
    const uint32_t u = UnitAt(Buff + pos, e);
    if (u != '\r' && u != '\n' && u != ' ' && u != '\t') break;
    pos += w;
  }
  if (!EqualsNoCase(Buff + pos, Size - pos, e, kBegin)) return false;
  int64_t at = pos + static_cast<int64_t>(kBegin.size()) * w;
  while (at + w <= Size && (UnitAt(Buff + at, e) == ' ' || UnitAt(Buff + at, e) == '\t')) at += w;
  if (at + w > Size) return false;
  const uint32_t brk = UnitAt(Buff + at, e);
  if (brk == '\n') {
    at += w;
  } else if (brk == '\r') {
    at += w;
    if (at + w <= Size && UnitAt(Buff + at, e) == '\n') at += w;
  } else {
    return false;
  }
  Start.Encoding = e;
  Start.Begin = pos;
  Start.HeaderEnd = at;
  return true;
}

}  // namespace

bool VCard_FindStart(const uint8_t* Buff, int64_t Size, TVCardStart& Start) {
  return MayStartCard(Buff, Size) && FindStartPastFirstBytes(Buff, Size, Start);
}

int32_t VCard_HeaderLength(const uint8_t* Buff, int64_t Size) {
  if (!MayStartCard(Buff, Size)) return 0;
  TVCardStart start;
  if (!FindStartPastFirstBytes(Buff, Size, start)) return 0;
  // The card must go on past its first line.
  return Size > start.HeaderEnd ? static_cast<int32_t>(start.HeaderEnd) : 0;
}

int64_t FindSignatureThroughStream(TStream& Stream, int64_t Start, int64_t Stop, std::string_view Pattern) {
  if (Pattern.empty()) return -1;
  if (Start < 0) Start = 0;
  const int64_t want = Stop - Start;
  if (want < static_cast<int64_t>(Pattern.size())) return -1;
  std::string bytes(static_cast<size_t>(want), '\0');
  const int64_t got = ReadUpToFailure(Stream, Start, reinterpret_cast<uint8_t*>(bytes.data()), want);
  const int64_t at = FindBytes(bytes.data(), 0, got, Pattern.data(), static_cast<int64_t>(Pattern.size()));
  return at < 0 ? -1 : Start + at;
}

int64_t VCard_TraceLength(TStream& Stream) {
  uint8_t head[4096];
  const int64_t got = ReadUpToFailure(Stream, 0, head, sizeof head);
  TVCardStart start;
  if (!VCard_FindStart(head, got, start)) return -1;

  TUnitReader reader(Stream, start.Encoding, start.Begin, kVCardMaxRunSize);
  int64_t end = -1;       // end of the last complete card
  bool inCard = false;
  int32_t depth = 0;      // cards open: an agent's card inside its owner makes two
  int64_t lastText = -1;  // end of the open card's last line of vCard text
  bool qpOpen = false;    // the open property is quoted-printable
  bool qpGoesOn = false;  // and its last line ended with a soft break
  bool b64Open = false;   // the open property is base64
  bool afterAgent = false;
  auto openCard = [&] {
    inCard = true;
    depth = 1;
    lastText = -1;
    qpOpen = qpGoesOn = b64Open = afterAgent = false;
  };
  for (;;) {
    const TLine l = ReadLine(reader);
    if (!inCard) {
      if (!l.Terminated) break;
      if (l.Blank()) continue;
      if (!l.Is(kBegin)) break;
      openCard();
      continue;
    }
    // A card's end never continues a value, even after a stray soft break. An end line cut by
    // a foreign unit or the end of the data still ends its card.
    if (l.Is(kEnd)) {
      if (--depth == 0) {
        inCard = false;
        end = l.Terminated ? l.Next : l.TextEnd;
      }
      afterAgent = false;
      if (!l.Terminated) break;
      continue;
    }
    if (l.Is(kBegin) && l.Terminated) {
      if (afterAgent) {
        ++depth;
        afterAgent = false;
        continue;
      }
      // The open card lost its end line; it keeps its text and the next card goes on the run.
      if (lastText > 0) end = lastText;
      openCard();
      continue;
    }
    if (!l.Terminated) break;
    if (l.Blank()) {
      qpGoesOn = false;
      continue;
    }
    bool text;
    if (qpGoesOn) {
      text = true;
    } else if (l.Continuation()) {
      text = !b64Open || l.Base64Only;
    } else if (l.Property()) {
      text = true;
      qpOpen = l.QuotedPrintable();
      b64Open = l.Base64Value();
    } else {
      text = l.Base64Only;  // a 2.1 base64 value goes on without indentation
      qpOpen = false;
    }
    if (!text) break;  // not vCard text: the card's end line is gone
    qpGoesOn = qpOpen && l.Last == '=';
    afterAgent = l.AgentOwner();
    lastText = l.Next;
  }
  // A card cut off before its end line is kept up to its last line of vCard text.
  if (inCard && lastText > end) end = lastText;
  return end > 0 ? end : -1;
}
