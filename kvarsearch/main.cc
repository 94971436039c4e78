/*
 * Runs search_main, which ends the program itself through host_exit, status included.
 */
#include "search.h"

int main(int argc, char **argv) { return search_main(argc, argv); }
