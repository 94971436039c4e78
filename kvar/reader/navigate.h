// Which message the reader sees next: the current message and its history,
// the next and the previous message in the reading direction, and the
// comments on a message.
#pragma once

struct confctx;

// Makes n the current message and records it in the history.
void set_current(int n);
// The message after n for the Return key, honouring the direction, search
// marks and reference reading; the boundary number at the end of the topic.
int next_msg(int n);
// The message before n against the reading direction.
int prev_msg(int n);
// The next comment on parent after the number after, wrapping round to the
// first comment; after itself when there is none.
int next_comment(confctx *topic, int parent, int after);
