// The XOR family: RAID 4 and the RAID 5 rotations, with reads rebuilt from parity.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/storage/raid/raid_storage.h"

namespace {

constexpr size_t kScratchBytes = 64 * 1024;

// Dst ^= Src over Bytes, a machine word at a time (the buffers may be unaligned).
void XorInto(uint8_t* Dst, const uint8_t* Src, size_t Bytes) {
  // Bytes need not be a multiple of the word size: 13 bytes take one 8-byte step here, then five
  // single-byte steps below.
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= Bytes; i += sizeof(uint64_t)) {
    uint64_t a, b;
    std::memcpy(&a, Dst + i, sizeof a);
    std::memcpy(&b, Src + i, sizeof b);
    a ^= b;
    std::memcpy(Dst + i, &a, sizeof a);
  }
  for (; i < Bytes; ++i) Dst[i] ^= Src[i];
}

}  // namespace

TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5(const TRaidInfo& Raid) : TRaidStorage_RaidXor_Abstract(Raid) {
  // Decided once, after the base constructor has dropped members of another sector size.
  // RecoverBlock still checks every member on each call, because UnmountStorage can clear one
  // later.
  fRecovering = CountRaidDisksPresent(fRaid) + 1 >= fRaid.disk_count;
}

void TRaidStorage_RaidXor_4_5::MapSector(int64_t I, int32_t& Member, int64_t& M, int64_t& PieceLeft) const {
  const int64_t st = fRaid.stripe_size;
  const int64_t n = fRaid.disk_count;
  // With 128-sector stripes and 4 members, I = 1000 gives stripe 7, offset 104 and row 2.
  // TRaidStorage_Raid5 then sets p = 1 and k = 1, so the sector is on member 2 at 360, with 24
  // sectors left in the piece.
  const int64_t S = I / st;
  const int64_t o = I % st;
  const int64_t R = S / (n - 1);
  int64_t p = 0, k = 0;
  GetParityLayout(n, R, S, p, k);
  // k counts data members only, so indexes from the parity member upwards shift by one to skip it.
  Member = static_cast<int32_t>(k < p ? k : k + 1);
  M = R * st + o;
  PieceLeft = st - o;
}

// The members of a row XOR to zero, so XORing all the others yields the absent one, whether it
// held data or parity. A second unreadable member ends in false, possibly with Buffer partly
// written.
bool TRaidStorage_RaidXor_4_5::RecoverBlock(int32_t Member, int64_t M, uint8_t* Buffer, int32_t Count) const {
  if (!fRecovering) return false;
  const int32_t n = fRaid.disk_count;
  for (int32_t j = 0; j < n; ++j)
    if (j != Member && !MemberPresent(j)) return false;

  const size_t ss = static_cast<size_t>(fSector_Size);
  // Scratch space belongs to this call: the read-ahead thread and the caller rebuild at once.
  alignas(8) uint8_t local[kScratchBytes];
  std::vector<uint8_t> large;
  uint8_t* scratch = local;
  // The local buffer holds 128 sectors of 512 bytes. A sector above 64 KiB gives 0 here and needs
  // the one-sector heap buffer, or the loop below would never advance.
  size_t chunkSectors = kScratchBytes / ss;
  if (chunkSectors == 0) {
    large.resize(ss);
    scratch = large.data();
    chunkSectors = 1;
  }

  bool first = true;
  for (int32_t j = 0; j < n; ++j) {
    if (j == Member) continue;
    if (first) {
      if (ReadMember(j, M, Buffer, Count) != mrOk) return false;
      first = false;
      continue;
    }
    for (int64_t done = 0; done < Count;) {
      const int32_t part = static_cast<int32_t>(std::min<int64_t>(Count - done, static_cast<int64_t>(chunkSectors)));
      if (ReadMember(j, M + done, scratch, part) != mrOk) return false;
      XorInto(Buffer + static_cast<size_t>(done) * ss, scratch, static_cast<size_t>(part) * ss);
      done += part;
    }
  }
  return !first;
}

bool TRaidStorage_RaidXor_4_5::ReadBlock(int64_t I, void* pBuff, int32_t Count) {
  if (I < 0 || Count <= 0 || !pBuff || fRaid.stripe_size <= 0 || fRaid.disk_count < 2) return false;
  auto* dst = static_cast<uint8_t*>(pBuff);
  const size_t ss = static_cast<size_t>(fSector_Size);
  int64_t rest = Count;
  while (rest > 0) {
    int32_t member = 0;
    int64_t m = 0, left = 0;
    MapSector(I, member, m, left);
    const int64_t piece = std::min(rest, left);
    const size_t bytes = static_cast<size_t>(piece) * ss;
    std::memset(dst, 0, bytes);
    if (ReadMember(member, m, dst, static_cast<int32_t>(piece)) != mrOk) {
      std::memset(dst, 0, bytes);
      if (!RecoverBlock(member, m, dst, static_cast<int32_t>(piece))) {
        std::memset(dst, 0, bytes);
        return false;
      }
    }
    I += piece;
    rest -= piece;
    dst += bytes;
  }
  return true;
}

void TRaidStorage_Raid4::GetParityLayout(int64_t N, int64_t, int64_t S, int64_t& P, int64_t& K) const {
  P = N - 1;
  K = S % (N - 1);
}

void TRaidStorage_Raid4_Parity0::GetParityLayout(int64_t N, int64_t, int64_t S, int64_t& P, int64_t& K) const {
  P = 0;
  K = S % (N - 1);
}

void TRaidStorage_Raid5::GetParityLayout(int64_t N, int64_t R, int64_t S, int64_t& P, int64_t& K) const {
  // Parity moves down one member per row: for N = 4, rows 0 to 3 put it on 3, 2, 1, 0.
  P = N - 1 - (R % N);
  K = S % (N - 1);
}

void TRaidStorage_Raid5_Restart::GetParityLayout(int64_t N, int64_t R, int64_t S, int64_t& P, int64_t& K) const {
  P = N - 1 - (R % N);
  // Data start just after parity and wrap. For N = 4, row 1 has P = 2, so S = 3, 4, 5 give K = 2,
  // 0, 1, which MapSector turns into members 3, 0, 1.
  K = (P + S % (N - 1)) % (N - 1);
}

void TRaidStorage_Raid5_Restart_Parity0::GetParityLayout(int64_t N, int64_t R, int64_t S, int64_t& P, int64_t& K) const {
  P = R % N;
  K = S % (N - 1);
}

void TRaidStorage_Raid5_Parity0_Restart::GetParityLayout(int64_t N, int64_t R, int64_t S, int64_t& P, int64_t& K) const {
  P = R % N;
  // The data follow the parity member and wrap: member (P + 1 + j) mod N for the j-th piece.
  const int64_t d = (P + 1 + S % (N - 1)) % N;
  // d is a member number, while K must not count parity. For N = 4, row 1, the first piece has P =
  // 1 and d = 2, so K = 1, and MapSector steps back over parity to member 2.
  K = d < P ? d : d - 1;
}
