/*
 * Builds a menu from the rows of a shared table and starts the program behind a chosen row. A menu
 * action carries its row's position in the table; the click handler passes that number to RunTool,
 * which looks up the program's path in the registry or offers the download page.
 */
#include "ui/tools_menu.h"

#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>

#include "core/base/format.h"
#include "core/base/lng.h"
#include "core/base/product.h"
#include "core/platform/registry.h"
#include "core/platform/window_hooks.h"
#include "ui/form_helpers.h"
#include "ui/web_links.h"

std::vector<TToolItem>& ToolsTable() {
  static std::vector<TToolItem> table;
  return table;
}

void TTools_OnClick::uTools_OnClick(QAction* Sender) {
  if (Sender) RunTool(Sender->data().toInt());
}

void CreateToolsMenu(QMenu* Menu) {
  if (!Menu) return;
  Menu->clear();
  Menu->menuAction()->setVisible(!ToolsTable().empty());
  auto* handler = new TTools_OnClick(Menu);
  QMenu* p = Menu;
  const std::vector<TToolItem>& rows = ToolsTable();
  for (size_t i = 0; i < rows.size(); ++i) {
    const TToolItem& row = rows[i];
    if (row.IconID == kToolsSubmenuIcon) {
      // p moves into the new submenu and does not come back, so a later submenu row nests. Rows A,
      // submenu S, B, submenu T, C give A at the top, B and T inside S, and C inside T.
      p = p->addMenu(Q(row.caption));
      p->setToolTipsVisible(true);
      continue;
    }
    QAction* item = row.caption.empty() ? p->addSeparator() : p->addAction(Q(row.caption));
    item->setToolTip(Q(row.Hint));
    // This is a position, not a copy of the row: if rows are moved in the table, the menu must be
    // built again.
    item->setData(static_cast<int>(i));
    // This program is not offered to itself.
    item->setVisible(row.caption.find(ProductTitle()) == std::u16string::npos);
    QObject::connect(item, &QAction::triggered, handler, [handler, item] { handler->uTools_OnClick(item); });
  }
  Menu->setToolTipsVisible(true);
}

bool RunTool(int32_t I) {
  const std::vector<TToolItem>& rows = ToolsTable();
  if (I < 0 || static_cast<size_t>(I) >= rows.size()) return false;
  const TToolItem& row = rows[static_cast<size_t>(I)];
  std::u16string run;
  if (!RegReadString(HKEY_LOCAL_MACHINE, row.sProgramKey, u"run", run) || run.empty())
    RegReadString(HKEY_CURRENT_USER, row.sProgramKey, u"run", run);
  // The value is started only as the program it names, never through a shell, and only when it
  // is an executable file.
  const QFileInfo program(Q(run));
  // The whole value is taken as a path, so one with arguments after the program name leads to the
  // download question, as a failed start does.
  if (!run.empty() && program.isFile() && program.isExecutable() &&
      QProcess::startDetached(program.absoluteFilePath(), {}))
    return true;
  const std::u16string question = FormatStr(GetLngString(912), {row.caption, row.caption});
  if (ShowAppMessageBox(question, ProductTitle(), MB_YESNO | MB_ICONQUESTION) == IDYES)
    OpenUrl(DownloadPageLink());
  return false;
}
