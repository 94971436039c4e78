// The program entry and the command loop.
#pragma once

int kvar_main(int argc, char **argv);
// Runs the dialogue until the level drops to 0, starting with the words at
// pos (the initial command line).
void cmdloop(char **pos);
