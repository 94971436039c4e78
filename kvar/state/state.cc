// The process-wide records that start empty or with a fixed value.
#include "state/bylines.h"
#include "state/idxchange.h"
#include "state/level.h"
#include "state/msginf.h"
#include "state/redir.h"
#include "state/tmppath.h"

int16_t level = LV_OFF;
char tmpdir[56];
char tmpfile1[66] = "~KVAR1.TMP";
char tmpfile2[66] = "~KVAR2.TMP";
time_t starttime;
hfile *redir;
msginf curmsg;
bool scanbylines;
bool searchbylines;
void (*idxhold)(bool on);
int idxdepth;
