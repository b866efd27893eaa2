// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HeadlessTest.h"

#include <QString>
#include <span>

// The tests, in the order the help lists them.
std::span<const HeadlessTestEntry> HeadlessTests();
// The test of that name; null for none.
const HeadlessTestEntry* FindHeadlessTest(const QString& name);
// "serial, socket, library or driver"
QString HeadlessTestNames();
