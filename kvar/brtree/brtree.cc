#include "brtree/brtree.h"

#include "start/level.h"

// The browser is not built yet: leaving it at once returns the reader to
// the read level with nothing changed.
void command_tree() { level = LV_TREEEND; }
