#pragma once
// The terminal's built-in web page: "http://" + its address, built only from
// an address that is a host name or an IPv4 address with an optional port,
// so that whatever is stored in the terminal table cannot become another
// kind of URL or carry a path, user name or query.
#include <QString>
#include <QUrl>
#include <optional>

namespace varnel::gui {

std::optional<QUrl> TerminalWebPage(const QString& address);

}  // namespace varnel::gui
