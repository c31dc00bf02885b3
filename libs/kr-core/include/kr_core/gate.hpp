#pragma once

// The move gate: the state machine of moves and routes, the gate word it shares with the input
// thread, move targets and the reasons of failed moves and ended routes.
#include "kr_core/gate/command.hpp"
#include "kr_core/gate/event.hpp"
#include "kr_core/gate/gate.hpp"
#include "kr_core/gate/move.hpp"
#include "kr_core/gate/move_failed.hpp"
#include "kr_core/gate/phase.hpp"
#include "kr_core/gate/route_ended.hpp"
#include "kr_core/gate/target.hpp"
#include "kr_core/gate/word.hpp"
