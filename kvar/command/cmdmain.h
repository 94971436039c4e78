// The main level (prompt ":"): its commands, which the read level passes on
// too, and a bare word joining a conference.
#pragma once

// Carries out the command at pos and returns the position after the words
// it consumed, or none after an error.
char **cmd_main(char **pos);
