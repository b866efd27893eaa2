// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QComboBox>
#include <QStringList>

inline QStringList items(const QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

// A choice in a list as the user makes it: the selection, then the event.
inline void choose(QComboBox* list, int index) {
    list->setCurrentIndex(index);
    emit list->activated(index);
}

inline bool choose(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    if (index < 0)
        return false;
    choose(list, index);
    return true;
}
