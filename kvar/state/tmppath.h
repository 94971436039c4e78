// The temporary directory and the two temporary files: the first carries a
// message to the text viewer, the decoder and the editor, the second the
// output of a command line that ends in a pipe.
#pragma once
#include <ctime>

extern char tmpdir[56];     // upper case, ends in "\"; empty = current directory
extern char tmpfile1[66];   // tmpdir + "~KVAR1.TMP"
extern char tmpfile2[66];   // tmpdir + "~KVAR2.TMP"
extern time_t starttime;
