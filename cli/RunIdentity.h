// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// What tells one run's report from another's, for the commands that take
// several: merge, which adds runs measured side by side, and compare, which
// judges a side's runs by the spread between them. A run given twice, or a
// copy of it, would count twice in either.

// A run as its report tells it: its test, version and settings, when it
// started (to the millisecond), and what it counted (the counts, rate,
// ticks, response times and their histogram, and 100 ms steps). Two reports
// with the same are one run, given twice or copied: runs measured side by
// side may start in the same millisecond, but do not also count the same
// replies into the same buckets with the same settings.
QByteArray RunIdentity(const QJsonObject& report);

// The first setting, in the order of their names, in which `other`
// differs from `first`, leaving out those of `ignored`: "settings.KEY is X,
// where NAME's is Y", with NAME `firstName`; nothing where they agree.
std::optional<QString> SettingDifference(const QJsonObject& first, const QString& firstName,
                                         const QJsonObject& other, const QStringList& ignored = {});
