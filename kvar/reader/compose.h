// Composing messages and comments into the upload file, and clearing it.
#pragma once

// n = 0: a new message for the current topic; n > 0: a comment on message n.
void compose(int n);
// "clear": a name ending in "." gets a numbered backup, any other is deleted.
void cmd_clear();
