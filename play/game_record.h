// SPDX-License-Identifier: GPL-3.0-or-later
// A game state for the thinkers from USI moves after the starting position.
#pragma once

#include <string>
#include <vector>

#include "play/thinker.h"

// False, with `error` naming the first move that is malformed or illegal.
bool gameAfterUsi(const std::vector<std::string>& moves, Game& game, std::string& error);
// The same from moves separated by spaces.
bool gameAfterUsi(const std::string& moves, Game& game, std::string& error);
