// The full-screen browser of comment trees.
#pragma once

// Runs the browser while the level is 4 and sets the level to 3 when the
// reader leaves it.
void command_tree();
