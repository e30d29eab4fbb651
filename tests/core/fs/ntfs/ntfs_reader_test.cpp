// The NTFS reader against volumes made by mkntfs and the ntfs-3g tools: every stream reads back
// as The Sleuth Kit reads it, damaged volumes mount through their fall-backs, and attribute
// tables list what istat lists.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <set>

#include "core/fs/ntfs/ntfs_boot.h"
#include "core/fs/fs_detect.h"
#include "core/fs/ntfs/ntfs_reader.h"
#include "core/fs/ntfs/ntfs_record.h"
#include "core/platform/codepage.h"
#include "tests/core/fs/ntfs/ntfs_test_util.h"
#include "tests/support/memory_storage.h"

namespace {

using namespace ntfs_test;

struct TVolumeCase {
  const char* Volume;
  const char* MountSource;  // the path the mount must take
  uint32_t SectorSize;      // the volume's own, which the storage must take
};

class NtfsVolume : public ::testing::TestWithParam<TVolumeCase> {};

TEST_P(NtfsVolume, EveryStreamReadsAsTheOracleReadsIt) {
  ASSERT_FALSE(FixtureDir().empty());
  const TVolumeCase& c = GetParam();
  TNtfsImageStorage storage(ImagePath(c.Volume));
  ASSERT_TRUE(storage.IsOpen());
  TNTFS_Grivlet reader(&storage);
  EXPECT_TRUE(reader.InitVolume());
  ASSERT_TRUE(reader.Mounted());
  EXPECT_EQ(reader.MountSource(), c.MountSource);
  EXPECT_EQ(uint32_t(storage.SectorSize()), c.SectorSize);
  EXPECT_GE(reader.GetBlockSize(), int32_t(reader.fClusterSize));
  const auto lines = ReadManifest(c.Volume);
  ASSERT_FALSE(lines.empty());
  for (const TManifestLine& l : lines) {
    SCOPED_TRACE(l.Path + ":" + l.Stream);
    THandle h = OpenStream(reader, l);
    ASSERT_NE(h, 0);
    EXPECT_EQ(reader.GetFileSize(h), l.Size);
    TReadBack r = ReadToEnd(reader, h, uint32_t(reader.GetBlockSize()));
    EXPECT_EQ(r.Size, l.Size);
    EXPECT_EQ(r.Sha256, l.Sha256);
    // At the end: nothing more, and the end says so.
    uint8_t byte;
    EXPECT_EQ(reader.BlockRead(h, &byte, 1), 0);
    EXPECT_TRUE(reader.Eof(h));
    // Read again from the start in pieces that fit no cluster: the same bytes.
    EXPECT_EQ(reader.Seek(h, 0, kSeekFromBeginning), 0);
    EXPECT_EQ(ReadToEnd(reader, h, 7000).Sha256, l.Sha256);
    EXPECT_TRUE(reader.CloseFile(h));
    EXPECT_EQ(h, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsVolume,
                         ::testing::Values(TVolumeCase{"ntfs512", "mft_main", 512},
                                           TVolumeCase{"ntfs4k", "mft_main", 4096},
                                           TVolumeCase{"ntfs64k", "mft_main", 512},
                                           TVolumeCase{"comp", "mft_main", 512},
                                           TVolumeCase{"bootzero", "mft_main", 512},
                                           TVolumeCase{"mftzero", "mft_mirror", 512},
                                           TVolumeCase{"noboot", "middle", 512},
                                           TVolumeCase{"badfixup", "mft_main", 512},
                                           TVolumeCase{"runpast", "mft_main", 512}),
                         [](const auto& Info) { return std::string(Info.param.Volume); });

// "Type: $DATA (128-13)   Name: big   Non-Resident ..." lines of istat, as (type, name).
std::multiset<std::pair<uint32_t, std::string>> IstatAttributes(const std::string& Path) {
  std::multiset<std::pair<uint32_t, std::string>> out;
  std::ifstream f(Path);
  std::string line;
  while (std::getline(f, line)) {
    const size_t open = line.find(" ("), name = line.find("Name: ");
    if (line.rfind("Type: $", 0) != 0 || open == std::string::npos || name == std::string::npos) continue;
    std::istringstream n(line.substr(name + 6));
    std::string attrName;
    n >> attrName;
    out.insert({uint32_t(std::stoul(line.substr(open + 2))), attrName == "N/A" ? "" : attrName});
  }
  return out;
}

TEST(NtfsAttributes, TableListsWhatIstatLists) {
  ASSERT_FALSE(FixtureDir().empty());
  for (const char* volume : {"ntfs512", "ntfs4k", "ntfs64k", "comp"}) {
    TNtfsImageStorage storage(ImagePath(volume));
    TNTFS_Grivlet reader(&storage);
    reader.InitVolume();
    ASSERT_TRUE(reader.Mounted());
    std::set<int64_t> inodes;
    for (const TManifestLine& l : ReadManifest(volume)) inodes.insert(l.Inode);
    int compared = 0;
    for (int64_t inode : inodes) {
      const std::string istat = FixtureDir() + "/" + volume + ".istat." + std::to_string(inode);
      if (!std::ifstream(istat)) continue;
      SCOPED_TRACE(std::string(volume) + " record " + std::to_string(inode));
      std::vector<uint8_t> rec(reader.RecordSize());
      ASSERT_TRUE(reader.GetRecordWithFixUp(inode, rec.data(), uint32_t(rec.size())));
      TNtfs_File_Streams table(&reader);
      ASSERT_TRUE(table.ParseMftRecord(rec.data(), uint32_t(rec.size()), reader.Inode2Sector(inode), inode));
      std::multiset<std::pair<uint32_t, std::string>> ours;
      for (const TNtfs_File_Stream& s : table.Streams()) ours.insert({s.aType, std::string(s.Name.begin(), s.Name.end())});
      EXPECT_EQ(ours, IstatAttributes(istat));
      ++compared;
    }
    EXPECT_GE(compared, 1) << volume;
  }
}

TEST(NtfsAttributes, ListEntriesReachTheirExtensionRecords) {
  // many.bin keeps most of its streams in extension records behind an $ATTRIBUTE_LIST.
  TNtfsImageStorage storage(ImagePath("ntfs512"));
  TNTFS_Grivlet reader(&storage);
  reader.InitVolume();
  int64_t inode = -1;
  for (const TManifestLine& l : ReadManifest("ntfs512"))
    if (l.Path == "many.bin") inode = l.Inode;
  ASSERT_GE(inode, 0);
  std::vector<uint8_t> rec(reader.RecordSize());
  ASSERT_TRUE(reader.GetRecordWithFixUp(inode, rec.data(), uint32_t(rec.size())));
  TNtfs_File_Streams table(&reader);
  ASSERT_TRUE(table.ParseMftRecord(rec.data(), uint32_t(rec.size()), 0, inode));
  ASSERT_GE(table.ADSByType(kAttrAttributeList), 0);
  int fromList = 0;
  for (int32_t i = 0; i < table.Count(); ++i) {
    const TNtfs_File_Stream& s = table.Stream(i);
    if (!s.FromAttrList) {
      EXPECT_EQ(fromList, 0) << "the record's own attributes come first";
      continue;
    }
    ++fromList;
    EXPECT_NE(s.Inode, inode);
    TLCNarray lcn;
    EXPECT_TRUE(reader.Attr_Reset_One(table, i, lcn)) << i;
  }
  EXPECT_GT(fromList, 10);
}

TEST(NtfsRecords, ARecordAcrossTwoMftRunsIsReadWhole) {
  ASSERT_FALSE(FixtureDir().empty());
  std::ifstream f(ImagePath("ntfs512"), std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  TMemoryStorage storage(512, int64_t(image.size() / 512));
  std::memcpy(storage.Bytes().data(), image.data(), image.size());
  storage.Open(true, false, false);
  const int64_t inode = 64;
  std::vector<uint8_t> whole, next;
  TLCN first;
  int64_t cs = 0;
  {
    TNTFS_Grivlet reader(&storage);
    reader.InitVolume();
    ASSERT_TRUE(reader.Mounted());
    ASSERT_EQ(reader.RecoveredMFT.LCN.size(), 1u);
    first = reader.RecoveredMFT.LCN[0];
    cs = reader.fClusterSize;
    whole.resize(reader.RecordSize());
    next.resize(reader.RecordSize());
    ASSERT_TRUE(reader.GetRecordWithFixUp(inode, whole.data(), uint32_t(whole.size())));
    ASSERT_TRUE(reader.GetRecordWithFixUp(inode + 1, next.data(), uint32_t(next.size())));
  }
  // $MFT in two runs that part 512 bytes into the record; the second run's bytes are moved to
  // a cluster far away and wiped where they were, so only the run list finds them.
  const uint32_t rs = uint32_t(whole.size());
  const int64_t cut = inode * rs + 512, far = 9000;
  const int64_t oldAt = first.Cluster * cs + cut, moved = first.EndSize - cut;
  std::memcpy(storage.Bytes().data() + far * cs, image.data() + oldAt, size_t(moved));
  std::memset(storage.Bytes().data() + oldAt, 0, size_t(moved));
  TNTFS_Grivlet reader(&storage);
  reader.InitVolume();
  TLCN a = first, b = first;
  a.EndSize = cut;
  b.StartSize = cut;
  b.Cluster = far;
  b.Sector = far * reader.NTFS_Sectors_Per_Cluster;
  reader.RecoveredMFT.LCN = {a, b};
  std::vector<uint8_t> got(rs);
  ASSERT_TRUE(reader.GetRecordWithFixUp(inode, got.data(), rs));
  EXPECT_EQ(got, whole);
  ASSERT_TRUE(reader.GetRecordWithFixUp(inode + 1, got.data(), rs));
  EXPECT_EQ(got, next);
}

TEST(NtfsHandles, ContractOnBadHandlesAndSeeks) {
  TNtfsImageStorage storage(ImagePath("ntfs512"));
  TNTFS_Grivlet reader(&storage);
  reader.InitVolume();
  TManifestLine plain;
  for (const TManifestLine& l : ReadManifest("ntfs512"))
    if (l.Path == "plain.bin" && l.Stream.empty()) plain = l;
  THandle h = OpenStream(reader, plain);
  ASSERT_NE(h, 0);
  const int64_t cs = reader.fClusterSize;
  EXPECT_EQ(reader.Seek(h, 3 * cs + 5, kSeekFromBeginning), 3 * cs);  // whole clusters
  EXPECT_EQ(reader.Seek(h, cs, kSeekFromCurrent), 4 * cs);
  EXPECT_EQ(reader.Seek(h, -1, kSeekFromBeginning), -1);
  EXPECT_EQ(reader.Seek(h, 0, 3), -1);
  EXPECT_EQ(reader.Seek(h, 0, kSeekFromCurrent), 4 * cs) << "a refused seek keeps the position";
  // Past the end: allowed, reads nothing, and that is the end.
  EXPECT_EQ(reader.Seek(h, 100 * cs, kSeekFromBeginning), 100 * cs);
  uint8_t buf[4096];
  EXPECT_EQ(reader.BlockRead(h, buf, sizeof buf), 0);
  EXPECT_TRUE(reader.Eof(h));
  // The last piece stops at the real size.
  EXPECT_EQ(reader.Seek(h, 0, kSeekFromEnd), plain.Size / cs * cs);
  EXPECT_EQ(reader.BlockRead(h, buf, sizeof buf), plain.Size % cs);

  for (THandle bad : {THandle(0), THandle(-1), THandle(18), h + 1000}) {
    EXPECT_EQ(reader.BlockRead(bad, buf, sizeof buf), 0);
    EXPECT_EQ(reader.Seek(bad, 0, kSeekFromBeginning), -1);
    EXPECT_TRUE(reader.Eof(bad));
    EXPECT_EQ(reader.GetFileSize(bad), -1);
    THandle copy = bad;
    EXPECT_FALSE(reader.CloseFile(copy));
  }
  THandle again = h;
  EXPECT_TRUE(reader.CloseFile(h));
  EXPECT_FALSE(reader.CloseFile(again)) << "a second close of the same handle";
  EXPECT_EQ(reader.BlockRead(again, buf, sizeof buf), 0);
  // Records that do not exist or hold no such stream open nothing.
  EXPECT_EQ(reader.ResetFileInode(0x80, 1 << 30), 0);
  TNTFS_FIND_DATA fd;
  fd.MFT_Reference = plain.Inode;
  EXPECT_EQ(reader.ResetFileADS(fd, 0x80, u"no such stream", -1), 0);
}

TEST(NtfsHandles, RunListsThatStartLateOrClaimTooMuch) {
  TNtfsImageStorage storage(ImagePath("ntfs512"));
  TNTFS_Grivlet reader(&storage);
  reader.InitVolume();
  TManifestLine plain;
  for (const TManifestLine& l : ReadManifest("ntfs512"))
    if (l.Path == "plain.bin" && l.Stream.empty()) plain = l;
  THandle h = OpenStream(reader, plain);
  ASSERT_NE(h, 0);
  const TLCNarray whole = reader.FileOf(h)->Lcn;
  std::vector<uint8_t> bytes(size_t(plain.Size));
  ASSERT_EQ(reader.BlockRead(h, bytes.data(), uint32_t(bytes.size())), plain.Size);
  reader.CloseFile(h);
  const int64_t cs = reader.fClusterSize;

  // The same runs placed from VCN 16 on: 16 clusters of zeros come first.
  TLCNarray late = whole;
  for (TLCN& r : late.LCN) {
    r.StartSize += 16 * cs;
    r.EndSize += 16 * cs;
  }
  late.Real_size_attr = 16 * cs + plain.Size;
  h = reader.ResetFileExEx(late);
  EXPECT_EQ(reader.GetFileSize(h), 16 * cs + plain.Size);
  std::vector<uint8_t> got(size_t(16 * cs + plain.Size), 0xEE);
  EXPECT_EQ(reader.BlockRead(h, got.data(), uint32_t(got.size())), int64_t(got.size()));
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 16 * cs), std::vector<uint8_t>(size_t(16 * cs), 0));
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 16 * cs, got.end()), bytes);
  reader.CloseFile(h);

  // A real size 11 times what the runs hold: the runs' size is used.
  TLCNarray claims = whole;
  const int64_t covered = RunListCoveredBytes(whole.LCN);
  claims.Real_size_attr = 11 * covered;
  h = reader.ResetFileExEx(claims);
  EXPECT_EQ(reader.GetFileSize(h), covered);
  EXPECT_EQ(ReadToEnd(reader, h, 65536).Size, covered);
  reader.CloseFile(h);
}

TEST(NtfsHandles, ResidentReadsFollowThePointer) {
  TNtfsImageStorage storage(ImagePath("ntfs512"));
  TNTFS_Grivlet reader(&storage);
  reader.InitVolume();
  TManifestLine small;
  for (const TManifestLine& l : ReadManifest("ntfs512"))
    if (l.Path == "small.txt") small = l;
  THandle h = OpenStream(reader, small);
  ASSERT_NE(h, 0);
  std::vector<uint8_t> a(100), b(1000);
  EXPECT_EQ(reader.BlockRead(h, a.data(), 100), 100);
  EXPECT_EQ(reader.BlockRead(h, b.data(), 1000), small.Size - 100);
  EXPECT_NE(std::vector<uint8_t>(b.begin(), b.begin() + 100), a) << "the second read goes on after the first";
  EXPECT_TRUE(reader.Eof(h));
  reader.CloseFile(h);
}

TEST(NtfsMount, NoVolumeMountsNothing) {
  // A volume of zeros: nothing is found, the mount says so, and nothing opens.
  std::ofstream(FixtureDir() + "/zeros.img", std::ios::binary).write(std::string(1 << 20, '\0').data(), 1 << 20);
  TNtfsImageStorage zeros(FixtureDir() + "/zeros.img");
  TNTFS_Grivlet reader(&zeros);
  EXPECT_TRUE(reader.InitVolume());
  EXPECT_FALSE(reader.Mounted());
  EXPECT_EQ(reader.ResetFileInode(0x80, 5), 0);
}

TEST(NtfsLabel, EqualsWhatNtfslabelPrints) {
  ASSERT_FALSE(FixtureDir().empty());
  struct Case {
    const char* Volume;
    const char* LabelOf;  // the volume whose ntfslabel output is expected
  } cases[] = {
      {"ntfs512", "ntfs512"}, {"ntfs4k", "ntfs4k"}, {"ntfs64k", "ntfs64k"},
      {"mftzero", "ntfs512"},  // $Volume gone at $MFT: read at the mirror
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Volume);
    std::ifstream f(FixtureDir() + "/" + c.LabelOf + ".label");
    std::string want;
    std::getline(f, want);
    ASSERT_FALSE(want.empty());
    TNtfsImageStorage storage(ImagePath(c.Volume));
    EXPECT_EQ(GetNtfsVolumeLabel(storage), Utf8ToWide(want));
  }
  // No boot sector: no label, nothing guessed.
  TNtfsImageStorage noboot(ImagePath("noboot"));
  EXPECT_EQ(GetNtfsVolumeLabel(noboot), u"");
}

TEST(NtfsBoot, GeometryFromTheBootSector) {
  struct Case {
    uint16_t BytesPerSector;
    uint8_t SectorsPerCluster;
    int32_t ClustersPerMft;
    uint32_t SectorSize, Spc, RecordSize;  // 0: refused
  } cases[] = {
      {512, 8, 0xF6, 512, 8, 1024},       // the usual volume: records of 2^10 bytes
      {4096, 1, 0xF4, 4096, 1, 4096},     // 4096-byte sectors and records
      {512, 128, 0xF6, 512, 128, 1024},   // 64 KiB clusters
      {512, 0xF7, 0xF6, 512, 512, 1024},  // 2^(256 - 0xF7) = 512 sectors: 256 KiB clusters
      {512, 0xF4, 0xF6, 512, 4096, 1024}, // 2 MiB clusters, the largest
      {4096, 0xF7, 0xF6, 4096, 512, 1024},
      {4096, 0xF6, 0xF6, 4096, 0, 0},     // 4 MiB clusters: refused
      {512, 0, 0xF6, 512, 0, 0},          // no sectors per cluster
      {512, 3, 0xF6, 512, 0, 0},          // not a power of two
      {1000, 8, 0xF6, 0, 8, 1024},        // no such sector size: the storage's is kept
      {512, 8, 2, 512, 8, 8192},          // a positive count is clusters
      {512, 8, 0, 512, 8, 0},             // no record size: the reader's own rule applies
      {512, 8, 0xE0, 512, 8, 0},          // 2^32 bytes: refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.BytesPerSector << " " << int(c.SectorsPerCluster) << " " << c.ClustersPerMft);
    NTFS_BOOT_RECORD b;
    b.Bytes_Per_Sector = c.BytesPerSector;
    b.Sectors_Per_Cluster = c.SectorsPerCluster;
    b.Clusters_Per_MFT = c.ClustersPerMft;
    EXPECT_EQ(NtfsBootSectorSize(b), c.SectorSize);
    const uint32_t spc = NtfsBootSectorsPerCluster(b, c.SectorSize != 0 ? c.SectorSize : 512);
    EXPECT_EQ(spc, c.Spc);
    if (spc != 0) {
      EXPECT_EQ(NtfsBootRecordSize(b, spc * c.SectorSize), c.RecordSize);
    }
  }
}

}  // namespace
