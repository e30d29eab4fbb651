// Layout storages: one sector-addressed storage assembled from the member storages of an array.
// They never write; member reads are positioned reads, so two threads may read one array.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/raid/raid_info.h"
#include "core/storage/storage.h"

class TAbstractRaid : public TStorage {
 public:
  // The layout storage for Raid; nullptr (with a log line) for a level without a layout, for a
  // geometry that cannot be mapped, or when Raid has no name or no members.
  static std::unique_ptr<TAbstractRaid> CreateAuto(const TRaidInfo& Raid);

  explicit TAbstractRaid(const TRaidInfo& Raid);
  ~TAbstractRaid() override;

  bool Open(bool Read, bool Write, bool Exclusive) override;
  void Close(bool CloseFileSystem) override;
  bool UnmountStorage(TStorage* Storage) override;
  std::u16string Name(bool ShortName) override;

  const TRaidInfo& Raid() const { return fRaid; }

  enum TMemberRead : uint8_t { mrOk, mrMissing, mrFailed };

 protected:
  // Count sectors of member Disk from member-relative sector M. A member whose sector size
  // differs from the array's counts as missing; a range outside the member fails.
  TMemberRead ReadMember(int32_t Disk, int64_t M, uint8_t* Buffer, int32_t Count) const;
  bool MemberPresent(int32_t Disk) const;
  // Logs one line the first time only (reads come from two threads).
  void LogOnce(std::atomic<bool>& Flag, const std::u16string& Text) const;
  void OwnNested(std::unique_ptr<TAbstractRaid> Nested);

  TRaidInfo fRaid;
  // The arrays a composed array is built from; fRaid.Disk points at them.
  std::vector<std::unique_ptr<TAbstractRaid>> fNested;
};

class TRaidStorage_Simple : public TAbstractRaid {
 public:
  using TAbstractRaid::TAbstractRaid;
  bool ReadBlock(int64_t I, void* pBuff, int32_t Count) override;
};

class TRaidStorage_Span : public TAbstractRaid {
 public:
  explicit TRaidStorage_Span(const TRaidInfo& Raid);
  bool ReadBlock(int64_t I, void* pBuff, int32_t Count) override;
};

class TRaidStorage_Stripe : public TAbstractRaid {
 public:
  explicit TRaidStorage_Stripe(const TRaidInfo& Raid);
  ~TRaidStorage_Stripe() override;
  bool ReadBlock(int64_t I, void* pBuff, int32_t Count) override;
  // One piece that lies inside one stripe (Count <= stripe_size - I mod stripe_size), zero-filled
  // first; a missing member reports mrMissing and leaves zeros.
  TMemberRead ReadPiece(int64_t I, uint8_t* Buffer, int32_t Count) const;

 private:
  mutable std::atomic<bool> fMissingLogged{false};
};

class TRaidStorage_Mirror : public TAbstractRaid {
 public:
  using TAbstractRaid::TAbstractRaid;
  bool ReadBlock(int64_t I, void* pBuff, int32_t Count) override;
};

class TRaidStorage_Raid1E : public TAbstractRaid {
 public:
  using TAbstractRaid::TAbstractRaid;
  bool ReadBlock(int64_t I, void* pBuff, int32_t Count) override;

 protected:
  // Member and member sector of each copy of stripe S.
  virtual void MapCopies(int64_t S, int32_t& Member1, int64_t& Row1, int32_t& Member2, int64_t& Row2) const;
};

class TRaidStorage_Raid1E_Restart : public TRaidStorage_Raid1E {
 public:
  using TRaidStorage_Raid1E::TRaidStorage_Raid1E;

 protected:
  void MapCopies(int64_t S, int32_t& Member1, int64_t& Row1, int32_t& Member2, int64_t& Row2) const override;
};

class TRaidStorage_RaidXor_Abstract : public TAbstractRaid {
 public:
  using TAbstractRaid::TAbstractRaid;

  // Rebuilds Count sectors of member Member at member sector M from every other member.
  virtual bool RecoverBlock(int32_t Member, int64_t M, uint8_t* Buffer, int32_t Count) const = 0;
  // Logical sector I to its data member, member sector and the sectors left in its piece.
  virtual void MapSector(int64_t I, int32_t& Member, int64_t& M, int64_t& PieceLeft) const = 0;
};

class TRaidStorage_RaidXor_4_5 : public TRaidStorage_RaidXor_Abstract {
 public:
  explicit TRaidStorage_RaidXor_4_5(const TRaidInfo& Raid);
  bool ReadBlock(int64_t I, void* pBuff, int32_t Count) override;
  bool RecoverBlock(int32_t Member, int64_t M, uint8_t* Buffer, int32_t Count) const override;
  void MapSector(int64_t I, int32_t& Member, int64_t& M, int64_t& PieceLeft) const override;
  // Parity member P and data index K of row R, stripe S, for N members.
  virtual void GetParityLayout(int64_t N, int64_t R, int64_t S, int64_t& P, int64_t& K) const = 0;

  bool Recovering() const { return fRecovering; }

 private:
  bool fRecovering = false;
};

class TRaidStorage_Raid4 : public TRaidStorage_RaidXor_4_5 {
 public:
  using TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5;
  void GetParityLayout(int64_t N, int64_t R, int64_t S, int64_t& P, int64_t& K) const override;
};

class TRaidStorage_Raid4_Parity0 : public TRaidStorage_RaidXor_4_5 {
 public:
  using TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5;
  void GetParityLayout(int64_t N, int64_t R, int64_t S, int64_t& P, int64_t& K) const override;
};

// Left asymmetric.
class TRaidStorage_Raid5 : public TRaidStorage_RaidXor_4_5 {
 public:
  using TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5;
  void GetParityLayout(int64_t N, int64_t R, int64_t S, int64_t& P, int64_t& K) const override;
};

// Left symmetric.
class TRaidStorage_Raid5_Restart : public TRaidStorage_RaidXor_4_5 {
 public:
  using TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5;
  void GetParityLayout(int64_t N, int64_t R, int64_t S, int64_t& P, int64_t& K) const override;
};

// Right asymmetric.
class TRaidStorage_Raid5_Restart_Parity0 : public TRaidStorage_RaidXor_4_5 {
 public:
  using TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5;
  void GetParityLayout(int64_t N, int64_t R, int64_t S, int64_t& P, int64_t& K) const override;
};

// Right symmetric.
class TRaidStorage_Raid5_Parity0_Restart : public TRaidStorage_RaidXor_4_5 {
 public:
  using TRaidStorage_RaidXor_4_5::TRaidStorage_RaidXor_4_5;
  void GetParityLayout(int64_t N, int64_t R, int64_t S, int64_t& P, int64_t& K) const override;
};

// A mirror of two stripe sets, read piece by piece from set B and, where B cannot serve a piece,
// from set A.
class TRaidStorage_Raid01 : public TRaidStorage_Mirror {
 public:
  explicit TRaidStorage_Raid01(const TRaidInfo& Raid);
  bool ReadBlock(int64_t I, void* pBuff, int32_t Count) override;

 private:
  TRaidStorage_Stripe* fSetA = nullptr;  // owned through fNested
  TRaidStorage_Stripe* fSetB = nullptr;
  int32_t fStripe = 0;
};

// A stripe over mirrored pairs.
class TRaidStorage_Raid10 : public TRaidStorage_Stripe {
 public:
  explicit TRaidStorage_Raid10(const TRaidInfo& Raid);
};
