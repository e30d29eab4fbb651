// Run lists: where an attribute's data lies on the volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One run: a byte range of the attribute's data and where it lies.
struct TLCN {
  static constexpr int64_t kSparse = -1;  // Sector and Cluster of a sparse run
  static constexpr int64_t kGap = -2;     // Sector of a run put in front of a list that starts late

  int64_t StartSize = 0;  // byte range within the attribute's data, end exclusive
  int64_t EndSize = 0;
  int64_t Sector = 0;     // volume sector of the run's first cluster, or kSparse / kGap
  int64_t Cluster = 0;    // kSparse when sparse
  int64_t ClusterCount = 0;

  bool IsReal() const { return Cluster >= 0 && Sector >= 0; }
};
// A run list in data order.
using TrunList = std::vector<TLCN>;

enum TLCNarray_Error_Codes : uint8_t {
  lcn_error_none = 0,
  lcn_error_file_from_attrlist_invalid,  // an extension record could not be read or did not match
  lcn_error_other,
};

// One attribute described so that it can be read.
struct TLCNarray {
  uint32_t Attributes = 0;        // the attribute header's flags
  uint32_t Packed_Unit_Size = 0;  // compression-unit exponent
  int64_t DataSector = 0;         // sector of the record that holds the attribute
  int64_t DataInode = -1;         // that record's number (-1 when it was read by sector)
  uint16_t DataOffset = 0;        // value offset within the attribute (resident)
  uint16_t OffsetFromSector = 0;  // value offset within the record (resident)
  uint32_t DataSize = 0;          // resident value length; 0 = non-resident
  bool IsResident = false;
  std::vector<uint8_t> ResidentData;  // the resident value as the record held it
  int64_t Alloc_size_attr = 0;
  int64_t Real_size_attr = 0;
  int64_t Init_data_size = 0;
  TrunList LCN;
  bool AllFilesValid = false;  // every extent was parsed
  TLCNarray_Error_Codes ErrorCode = lcn_error_none;
};

// Attribute flags.
constexpr uint16_t kAttrCompressed = 0x0001;
constexpr uint16_t kAttrEncrypted = 0x4000;
constexpr uint16_t kAttrSparse = 0x8000;

// The volume geometry a run list is read against.
struct TRunGeometry {
  uint32_t ClusterSize = 0;
  uint32_t SectorsPerCluster = 0;
  int64_t TotalClusters = 0;  // runs must lie below this cluster; 0 = no bound
};

// Decodes Count bytes of mapping pairs into runs appended to Lcn, starting at FirstVcn. Answers
// whether any run was made. A run that lies outside the volume, or whose arithmetic would
// overflow, ends the list there and sets Valid false.
bool ParseRunList(const uint8_t* Data, int64_t Count, int64_t FirstVcn, const TRunGeometry& Geo, TrunList& Lcn,
                  bool& Valid);

// The end of the bytes the run list covers.
int64_t RunListCoveredBytes(const TrunList& Lcn);
// The size used for a non-resident attribute: its real size when the runs cover it within one
// allocation unit (a cluster, or a compression unit for compressed data), else the bytes the runs
// cover. ClusterSize -1: the runs' own byte counts.
int64_t GetLCNCorrectSize(const TLCNarray& Lcn, int64_t ClusterSize, uint32_t VolumeClusterSize);
// Index of the run that holds byte Position, or -1; Hint is where a forward search begins.
int64_t FindRun(const TrunList& Lcn, int64_t Position, size_t Hint = 0);
