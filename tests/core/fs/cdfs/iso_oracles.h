// What the outside tools report about the ISO fixtures: isoinfo listings, xorriso's extents and
// cd-info's track starts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TOracleEntry {
  bool Folder = false;
  int64_t Size = 0;
  int64_t Extent = 0;
};

// isoinfo -l: every entry but "." and "..", by volume path ("\BOOKS\ada.vcf"), names cut at ';'.
std::map<std::u16string, TOracleEntry> ParseIsoinfo(const std::string& File);
// xorriso -exec report_lba: the files' first block and size by ISO path ("/BOOKS/ada.vcf").
std::map<std::string, TOracleEntry> ParseReportLba(const std::string& File);
// cd-info: the start sector of each track (lead-out left out); empty without the file.
std::vector<uint32_t> ParseCdInfoTracks(const std::string& File);
