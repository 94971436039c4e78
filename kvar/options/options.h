// Option words ("-" + letter + argument), option files and the settings
// display.  The record itself is in state/settings.h.
#pragma once
#include <string>
#include <string_view>

constexpr int CFGLINEMAX = 79;  // characters of an option file line that count
constexpr int KVARENVMAX = 79;  // characters of the variable KVAR that count
constexpr int CFGNESTMAX = 8;   // option files that -@ may nest
// Option files that one outermost option file may read, itself and every
// file it names, directly or through others, included.
constexpr int CFGREADMAX = 64;

// Applies the option file beside the program (its path with the extension
// replaced by, or without one extended with, ".CFG"), then the variable KVAR.
void readcfg(const char *progpath);
// Applies one option word; word[0] is "-".  An unknown letter writes the
// usage text and, before the dialogue has started, ends the program with
// status 1.  Returns 1.
int setopt(const char *word);
// The letters setopt takes, in upper case.  The programs that read kvar's
// index pass the words of these letters on to it, so that they mean there
// what they mean in kvar.
constexpr const char OPTLETTERS[] = "@ABDEHIJKLMNPQRTUVWXZ";
// Whether word ("-" + letter + argument) is one of setopt's, in either case.
bool isoptword(const std::string &word);
// The window's size from the terminal's columns and rows (the rows less two
// that the service kept for itself), unless a -W has fixed it.
void follow_size(int cols, int rows);
// Writes the usage text to standard output.
void show_usage();
// Writes the settings to standard output.
void show_option();
// A directory as the settings keep it: single-byte letters in upper case and
// a trailing backslash (a 0x5C trail byte is none), so that a file name can
// be appended directly.  Empty stays empty.
std::string dirform(std::string_view s);
