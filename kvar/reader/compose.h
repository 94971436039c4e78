// Composing messages and comments into the upload file, and clearing it.
#pragma once
#include <string>

#include "store/confctx.h"
#include "store/confinf.h"

struct hfile;

// n = 0: a new message for the current topic; n > 0: a comment on message n.
void compose(int n);
// "clear": a name ending in "." gets a numbered backup, any other is deleted.
void cmd_clear();

// The upload file opened for appending (created when missing); none after
// reporting why it cannot be opened.
hfile *open_upload();
// Appends an entry (text with line feeds) to the upload file whole or not
// at all, and on the disk; false, said, when it could not be added.
bool upload_append(const std::string &entry);
// The current conference and topic as the service's join command names
// them.  The buffer holds the longest names, so a path is never cut into
// another topic's name.
constexpr int TOPICPATHBUF = CONFNAMEMAX + 1 + TOPICNAMEMAX + 1;
void topic_path(char *buf, int size);
