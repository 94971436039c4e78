/*
 * Reading starts forward, with reference reading off and history and search empty.
 */
#include "state/curpos.h"

curpos_t curpos = {1, 0, {}, {}};
