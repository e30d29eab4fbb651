// The two file types the signature search knows: Windows Address Book and vCard.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/engine/power_search.h"
#include "core/fs/cdfs/udf.h"
#include "formats/vcard_detector.h"
#include "formats/wab_detector.h"

namespace {

template <size_t N>
void SetText(std::array<char, N>& Field, std::string_view Text) {
  Field.fill(0);
  std::memcpy(Field.data(), Text.data(), std::min(Text.size(), N - 1));
}

bool WAB_CheckHeader(TPWS_Data& Data) {
  if (Data.pBuff == nullptr || Data.buffSize <= 0 || !HasWabSignature(Data.pBuff, static_cast<size_t>(Data.buffSize)))
    return false;
  SetPwsExtension(Data.Output_Ext, "WAB");
  Data.Output_size = -1;
  return true;
}

bool WAB_TraceFileLength(TPWS_Data& Data) {
  Data.Output_size = -1;
  if (Data.Stream == nullptr) return false;
  Data.Output_size = WAB_TraceLength(*Data.Stream);
  // Each generation has its own smallest file; the registration's minimum is the smaller one,
  // so a traced file of the other generation keeps exactly its length.
  if (Data.Output_size > 0 && Data.pBuff != nullptr && Data.buffSize >= 4)
    Data.Output_size = std::max(Data.Output_size, WAB_MinFileLength(Data.pBuff));
  return Data.Output_size > 0;
}

bool VCard_CheckHeader(TPWS_Data& Data) {
  if (VCard_HeaderLength(Data.pBuff, Data.buffSize) == 0) return false;
  SetPwsExtension(Data.Output_Ext, "vcf");
  Data.Output_size = -1;
  return true;
}

bool VCard_TraceFileLength(TPWS_Data& Data) {
  Data.Output_size = -1;
  if (Data.Stream == nullptr) return false;
  Data.Output_size = VCard_TraceLength(*Data.Stream);
  return Data.Output_size > 0;
}

}  // namespace

void RegisterAddressBookFileTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    TPowerSearchFileInfo wab;
    wab.IsStreamBasedFile = false;
    SetPwsExtension(wab.Extension, "WAB");
    SetText(wab.description, "Windows Address Book");
    SetText(wab.NamePrefix, "Mail");
    wab.MinFileSize = kWabRecordIndexOffset + 4000 + 5 * kWabUnitB;
    wab.MaxFileSize = 8388608;
    wab.DefaultFileSize = 2097152;
    wab.CheckHeaderProc = WAB_CheckHeader;
    wab.TraceFileLengthProc = WAB_TraceFileLength;
    wab.MultiTheard = ps_mthSizeStream;
    RegisterPowerSearchFile(wab);

    TPowerSearchFileInfo vcf;
    vcf.IsStreamBasedFile = true;
    SetPwsExtension(vcf.Extension, "vcf");
    SetText(vcf.description, "V-Card (text file)");
    SetText(vcf.NamePrefix, "Mail");
    vcf.MinFileSize = 24;
    vcf.MaxFileSize = kVCardMaxCardSize;
    vcf.DefaultFileSize = 5120;
    vcf.MaxTracedFileSize = kVCardMaxRunSize;
    vcf.CheckHeaderProc = VCard_CheckHeader;
    vcf.TraceFileLengthProc = VCard_TraceFileLength;
    vcf.MultiTheard = ps_mthSizeStream;
    RegisterPowerSearchFile(vcf);

    // The lost UDF entries are named by the same test.
    SetUdfContentTest([](TStream& Stream) { return GetFileTypeByContent(Stream, false); });
  });
}
