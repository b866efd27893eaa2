// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeclaredOption.h"

#include <span>

// The options every test of `brindle run` has, in the order of the help.
std::span<const DeclaredOption> CommonRunOptions();
