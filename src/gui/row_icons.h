#pragma once
// The list's row icons and the window's logo, painted here so that the
// program carries no image files of anyone else's.
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace varnel::gui {

// Icon for a row key: "clock", "disconnect", "connect", "ok" or "bad".
// An unknown key gives a null icon.
QIcon RowIcon(const QString& key);

// The logo shown in Image1.
QPixmap LogoPixmap(int size);

}  // namespace varnel::gui
