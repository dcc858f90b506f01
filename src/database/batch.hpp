// Moved into the module's front door; kept only until every include names
// the door itself.
#pragma once

#include "database/database.hpp"  // door-forward
