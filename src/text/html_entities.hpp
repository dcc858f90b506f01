// Moved into the module's front door; kept only until every include names
// the door itself.
#pragma once

#include "text/text.hpp"  // door-forward
