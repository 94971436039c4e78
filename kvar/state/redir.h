// The output redirection of the current command line: when it is set, help
// texts, listings and the message display go there instead of to standard
// output.
#pragma once

struct hfile;

extern hfile *redir;  // none when the output goes to the screen
