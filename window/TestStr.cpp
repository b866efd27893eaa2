/*
 * Substring test that settles empty arguments first, so the search itself sees only non-empty
 * strings.
 */
#include "TestStr.h"

bool TestStr(const QString& DStr, const QString& TStr) {
    if (DStr.isEmpty() || TStr.isEmpty())
        return true;
    return DStr.contains(TStr, Qt::CaseSensitive);
}
