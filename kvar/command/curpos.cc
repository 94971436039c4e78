/*
 * Defines the one shared reading state, its last two members zeroed.
 */
#include "command/curpos.h"

curpos_t curpos = {1, 0, {}, {}};
