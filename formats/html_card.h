// The HTML page that shows one contact: six two-column tables inside a fixed head and foot.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/stream.h"
#include "formats/contact.h"

// Date text of a contact date; the window passes the user's short date format.
using TDateTextProc = std::function<std::u16string(TDateTime)>;

class THTML_WABRecord_Preview {
 public:
  THTML_WABRecord_Preview();

  void Assign(const TWAB_Record_fields& WABRec);
  // Appends the six tables with spacer rows between them.
  void Generate_Preview();
  void AddSummaryTable();
  void AddNameTable();
  void AddBusinessTable();
  void AddHomeTable();
  void AddPersonalTable();
  void AddOtherTable();

  std::u16string GetHTML() const;
  // The page as UTF-8 bytes; true when every byte was written.
  bool GetHTML(TStream& Stream) const;
  std::string GetHTMLUTF8() const;

  bool IncludeEmptyField = true;
  TWAB_Record_fields Rec;
  // Only the whole-day part of a date is shown; the default writes ISO dates.
  TDateTextProc DateText;

  using TCardCells = std::vector<std::pair<std::u16string, std::u16string>>;

 private:
  void AddRow(std::u16string_view Caption, size_t CaptionWidth, std::u16string_view Value);
  void AddHeaderRow(std::u16string_view Title);
  void AddSpacerRow();
  // Appends a header row and one row per cell (caption, value already made HTML).
  void AddTable(std::u16string_view Title, size_t CaptionWidth, const TCardCells& Cells);

  std::u16string FHTML;
  std::u16string FFooter;
  std::u16string FHeader;
};

// Text with &, <, >, " and ' replaced by their entities.
std::u16string HtmlEscape(std::u16string_view Text);
