// Tools over all messages of the open topic: participant statistics and the
// index check.
#pragma once

void show_who();
void checkindex();
