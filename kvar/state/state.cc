#include "state/level.h"
#include "state/tmppath.h"

int16_t level = LV_OFF;
char tmpdir[56];
char tmpfile1[66] = "~KVAR1.TMP";
char tmpfile2[66] = "~KVAR2.TMP";
time_t starttime;
