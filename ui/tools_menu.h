// The Tools menu: a table of the maker's other programs, each started when installed or
// offered for download. The table is empty until rows are given; the menu item is hidden then.
#pragma once

#include <QMenu>
#include <QObject>
#include <cstdint>
#include <string>
#include <vector>

// The picture index of a row that opens a submenu; every later row goes into it.
constexpr int32_t kToolsSubmenuIcon = -10;

struct TToolItem {
  std::u16string caption;      // empty: a separator
  std::u16string Hint;
  std::u16string sProgramKey;  // registry key of the program below a root key
  int32_t IconID = -1;
};

// The rows of the Tools table (none carried: no program of the maker exists here).
std::vector<TToolItem>& ToolsTable();

class TTools_OnClick : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void uTools_OnClick(QAction* Sender);
};

// Fills Menu from the table; the action that carries Menu is hidden while the table is empty.
void CreateToolsMenu(QMenu* Menu);
// Starts the program of row I when its "run" value names an executable file, else asks whether
// to download it. False when nothing was started.
bool RunTool(int32_t I);
