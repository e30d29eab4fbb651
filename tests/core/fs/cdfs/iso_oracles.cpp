/*
 * Turns the text reports of isoinfo, xorriso and cd-info into maps and lists that tests compare
 * with the readers' answers. Each parser goes line by line, splits the columns into words and
 * skips the lines that do not have the expected shape. A report that cannot be opened therefore
 * gives an empty result, not an error, so callers have to check for emptiness themselves.
 */
#include "tests/core/fs/cdfs/iso_oracles.h"

#include <fstream>
#include <sstream>

#include "core/platform/codepage.h"

namespace {

std::string TrimRight(std::string S) {
  while (!S.empty() && (S.back() == ' ' || S.back() == '\r')) S.pop_back();
  return S;
}

std::vector<std::string> Words(const std::string& S) {
  std::istringstream in(S);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool IsNumber(const std::string& S) { return !S.empty() && S.find_first_not_of("0123456789") == std::string::npos; }

}  // namespace

std::map<std::u16string, TOracleEntry> ParseIsoinfo(const std::string& File) {
  std::map<std::u16string, TOracleEntry> out;
  std::ifstream in(File);
  const std::string heading = "Directory listing of ";
  std::string line, folder;
  while (std::getline(in, line)) {
    if (line.rfind(heading, 0) == 0) {
      // The heading's folder is joined directly to the names below, so it has to end in a slash,
      // as in "/BOOKS/".
      folder = TrimRight(line.substr(heading.size()));
      continue;
    }
    // "d---------   0    0    0            2048 Dec 26 2026 [     35 02]  name"
    const size_t open = line.find('['), close = line.find(']');
    if (line.size() < 10 || (line[0] != 'd' && line[0] != '-') || open == std::string::npos || close < open) continue;
    const std::vector<std::string> head = Words(line.substr(0, open));
    const std::vector<std::string> ext = Words(line.substr(open + 1, close - open - 1));
    // In the sample line head[4] is the size, 2048, the date makes up words 5 to 7, and ext[0] is
    // the extent, 35.
    if (head.size() < 8 || !IsNumber(head[4]) || ext.empty() || !IsNumber(ext[0])) continue;
    // The name starts three characters after the bracket, past two spaces, and may hold spaces
    // itself, so it is not split into words.
    std::string name = TrimRight(line.size() > close + 3 ? line.substr(close + 3) : std::string());
    if (name == "." || name == ".." || name.empty()) continue;
    name = name.substr(0, name.find(';'));
    std::string path = folder + name;
    for (char& c : path) c = c == '/' ? '\\' : c;
    TOracleEntry e;
    e.Folder = line[0] == 'd';
    e.Size = std::stoll(head[4]);
    e.Extent = std::stoll(ext[0]);
    out[Utf8ToWide(path)] = e;
  }
  return out;
}

std::map<std::string, TOracleEntry> ParseReportLba(const std::string& File) {
  std::map<std::string, TOracleEntry> out;
  std::ifstream in(File);
  const std::string lead = "File data lba:";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(lead, 0) != 0) continue;
    // "File data lba:  0 ,       55 ,        1 ,        6 , '/BOOKS/The ...'"
    const size_t quote = line.find('\'');
    if (quote == std::string::npos) continue;
    std::string numbers = line.substr(lead.size(), quote - lead.size());
    for (char& c : numbers) c = c == ',' ? ' ' : c;
    const std::vector<std::string> w = Words(numbers);
    // The sample gives the words 0, 55, 1 and 6: first block 55 and size 6.
    if (w.size() < 4 || !IsNumber(w[1]) || !IsNumber(w[3])) continue;
    std::string path = TrimRight(line.substr(quote + 1));
    if (!path.empty() && path.back() == '\'') path.pop_back();
    TOracleEntry e;
    e.Extent = std::stoll(w[1]);
    e.Size = std::stoll(w[3]);
    out[path] = e;
  }
  return out;
}

std::vector<uint32_t> ParseCdInfoTracks(const std::string& File) {
  std::vector<uint32_t> out;
  std::ifstream in(File);
  std::string line;
  // "  2: 00:04:33  000183 audio  false  no    2        no"
  while (std::getline(in, line)) {
    const std::vector<std::string> w = Words(line);
    // For the sample, w[0] is "2:" and w[2] is "000183", which stoul reads as decimal 183 despite
    // the leading zeros.
    if (w.size() < 4 || w[0].back() != ':' || !IsNumber(w[0].substr(0, w[0].size() - 1)) || !IsNumber(w[2])) continue;
    // The lead-out has the same columns as a track but is not one.
    if (w[3] == "leadout") continue;
    out.push_back(uint32_t(std::stoul(w[2])));
  }
  return out;
}
