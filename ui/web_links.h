// The maker's web links (home page, support page, support mail), the opener that shows the
// address when no browser takes it, and the pages the About box and the Tools menu open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Link kinds GetWebLink knows; any other kind gives the home page.
constexpr int32_t kLinkSupportPage = 2;
constexpr int32_t kLinkSupportMail = 101;

// Builds the links from the maker's site and the product code.
void InitWebLinks();
// Takes the home page from [affiliate] www when that is a web address (http or https).
void ApplyAffiliateLinks();
std::u16string GetWebLink(int32_t Kind);
// The site's address without its scheme: the About box's link caption.
std::u16string SiteCaption();
// The maker's download page for the programs of the Tools menu.
std::u16string DownloadPageLink();

// True when Url is an http or https address with a host: the only kind a link may open.
bool IsWebAddress(std::u16string_view Url);
// Opens a web page with the desktop's browser; any other kind of address is refused. When
// nothing opens it, an error box shows the address (selectable) and the result is false.
bool OpenUrl(std::u16string_view Url);
void OpenHomePage();
void OpenSupportPage();
// The support mailbox in the desktop's mail program; no fallback.
void SendSupportMail();
