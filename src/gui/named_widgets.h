#pragma once
// Buttons and labels made with their objectName, which the tests and the
// screenshots find them by.
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace varnel::gui {

inline QPushButton* Button(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

inline QLabel* Label(const char* name, const char* text, QWidget* parent) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

}  // namespace varnel::gui
