/*
 * Passes the program's arguments to kvar_main and returns its result.
 */
#include "start/session.h"

int main(int argc, char **argv) { return kvar_main(argc, argv); }
