// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// What Qt itself says, filtered before it reaches standard error: the
// notice that the session has no runtime folder and that the toolkit took
// one of its own is dropped (it says nothing a user can act on, and every
// start as root would carry it). `handle`, when given, sees every other
// message first and returns true for one it has dealt with, which then
// goes no further; a program says a fatal one in its own words that way.
void FilterQtMessages(std::function<bool(QtMsgType type, const QString& message)> handle = {});
