#include "server_address.h"

#include <QStringList>

namespace varnel::gui {

namespace {

bool AllDigits(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

bool IsIpv4(const QString& host) {
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    for (const QString& p : parts) {
        if (!AllDigits(p) || p.size() > 3 || p.toInt() > 255) return false;
    }
    return true;
}

bool IsHostName(const QString& host) {
    if (host.isEmpty() || host.size() > 253) return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63) return false;
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-'))) return false;
        for (QChar c : label) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
            if (!ok) return false;
        }
    }
    // All-numeric dotted names are addresses, and must then be valid ones.
    if (AllDigits(QString(host).remove(QLatin1Char('.')))) return IsIpv4(host);
    return true;
}

}  // namespace

std::optional<QUrl> TerminalWebPage(const QString& address) {
    const QString text = address.trimmed();
    QString host = text;
    int port = -1;
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon);
        const QString p = text.mid(colon + 1);
        if (!AllDigits(p) || p.size() > 5) return std::nullopt;
        port = p.toInt();
        if (port < 1 || port > 65535) return std::nullopt;
    }
    if (!IsHostName(host)) return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    if (port > 0) url.setPort(port);
    if (!url.isValid()) return std::nullopt;
    return url;
}

}  // namespace varnel::gui
