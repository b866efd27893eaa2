// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstddef>
#include <optional>

// Lets this process open `needed` more descriptors than it keeps for
// itself: raises the soft limit of open files to the hard one when that is
// needed. What stands in the way, in a sentence, when the hard limit is too
// low still.
std::optional<QString> MakeRoomForDescriptors(std::size_t needed);
