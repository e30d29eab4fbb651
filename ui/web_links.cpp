/*
 * Builds the site, support and mail links once, on first use, into one shared record that the
 * getters read. A setting may replace the home link. Web pages go through one opener that checks
 * the address first and shows it in an error box when it is refused or nothing opens it.
 */
#include "ui/web_links.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include "core/base/lng.h"
#include "core/base/product.h"
#include "core/base/settings.h"
#include "core/platform/window_hooks.h"
#include "ui/form_helpers.h"

namespace {

constexpr const char16_t* kSupportMailbox = u"support@dravimont.example";

struct TWebLinks {
  std::u16string Home, Support, Mail, Caption;
  bool Built = false;
};

TWebLinks& Links() {
  static TWebLinks links;
  if (!links.Built) {
    // Set before the call because InitWebLinks comes back through Links(); set afterwards, the two
    // would recurse without end.
    links.Built = true;
    InitWebLinks();
  }
  return links;
}

std::u16string WithoutScheme(std::u16string_view Site) {
  const size_t at = Site.find(u"://");
  return std::u16string(at == std::u16string_view::npos ? Site : Site.substr(at + 3));
}

}  // namespace

void InitWebLinks() {
  TWebLinks& l = Links();
  const std::u16string site = kMakerSite;
  l.Home = site + u"/?product=" + ProductCode();
  l.Support = site + u"/support/?product=" + ProductCode();
  l.Mail = std::u16string(u"mailto:") + kSupportMailbox;
  l.Caption = WithoutScheme(site);
}

void ApplyAffiliateLinks() {
  TWebLinks& l = Links();
  // Restores the default first, so an empty or refused setting leaves no earlier override behind.
  // A later InitWebLinks would overwrite the override again.
  l.Home = std::u16string(kMakerSite) + u"/?product=" + ProductCode();
  const std::u16string www = ReadSettingStr(skAffiliateWww, u"");
  // The settings file is outside input: only a web address replaces the link, so that no value
  // there can make a click start a program or open a local file.
  if (!www.empty() && IsWebAddress(www)) l.Home = www;
}

std::u16string GetWebLink(int32_t Kind) {
  switch (Kind) {
    case kLinkSupportPage:
      return Links().Support;
    case kLinkSupportMail:
      return Links().Mail;
    default:
      return Links().Home;
  }
}

std::u16string SiteCaption() { return Links().Caption; }

std::u16string DownloadPageLink() { return std::u16string(kMakerSite) + u"/download/?s=tools"; }

bool IsWebAddress(std::u16string_view Url) {
  const QUrl url(Q(Url), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

bool OpenUrl(std::u16string_view Url) {
  // The check comes first, so a refused address never reaches the hook.
  if (IsWebAddress(Url) && WindowHooks().OpenUrl(Url)) return true;
  // No program is started from a guessed path: the user gets the address to open by hand.
  QMessageBox box(QMessageBox::Critical, Q(GetLngString(882)), Q(Url), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setObjectName("fmUrlError");
  // Keeps markup inside the address from being rendered; the user sees it literally.
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.exec();
  return false;
}

void OpenHomePage() { OpenUrl(GetWebLink(0)); }
void OpenSupportPage() { OpenUrl(GetWebLink(kLinkSupportPage)); }
// Bypasses OpenUrl, whose check would refuse the mailto scheme.
void SendSupportMail() { QDesktopServices::openUrl(QUrl(Q(GetWebLink(kLinkSupportMail)))); }
