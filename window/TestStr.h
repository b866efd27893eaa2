#pragma once

#include <QString>

// True when TStr occurs in DStr (case-sensitive), when TStr is empty, or
// when DStr is empty.
bool TestStr(const QString& DStr, const QString& TStr);
