// The command table shared by the main level and the read level, the
// splitting of a typed line into words, and message numbers and ranges.
//
// Word list and positions.  split_line fills a list `char *words[WORDLIST]`:
// words[0] .. words[n-1] point to the words, words[n] is nullptr.  A position
// in a line is a pointer into that list (`char **`):
//   - *pos is the word standing there; *pos == nullptr means the line has no
//     word there (an empty line, or all its words are used up);
//   - pos == nullptr is "none": the handler met an error and the rest of the
//     line is dropped.
// The word after a position is pos + 1 (only when *pos is not nullptr).  The
// level handlers take the current position and return the position of the
// first word they did not consume, or none.
#pragma once
#include <cstdint>

constexpr int MAXWORDS = 63;             // words a line is split into at most
constexpr int WORDLIST = MAXWORDS + 1;   // room for the words and the end entry
constexpr int CMDNAMELEN = 16;           // name field, zero-padded

struct cmdent {
  int8_t code;      // C_... below; C_END marks the end of the table
  uint8_t minlen;   // the fewest characters a word must have to select it
  char name[CMDNAMELEN];  // full name in lower case
};

enum : int8_t {
  C_END = -1,        // no command
  C_NUMBER = 0,      // a word that begins with a digit
  // main level, also accepted at the read level (but makeindex and sort)
  C_HELP = 1,
  C_BYE = 2,
  C_EDIT = 3,
  C_CLEAR = 4,
  C_CLS = 5,
  C_TIME = 6,
  C_SHOW = 7,
  C_OPTION = 8,
  C_JOIN = 9,
  C_MAKEINDEX = 10,
  C_ARCHIVE = 11,
  C_MAIL = 12,
  C_SORT = 13,
  // read level
  C_DOT = 32,
  C_QUIT = 33,
  C_TOPIC = 34,
  C_FIRST = 35,      // "^" and "first"
  C_LAST = 36,
  C_NEXT = 37,
  C_FORWARD = 38,
  C_BACKWARD = 39,
  C_PREV = 40,
  C_ORIGINAL = 41,
  C_MINUS = 42,
  C_ROOT = 43,
  C_REFERENCE = 44,
  C_SAY = 45,
  C_COMMENT = 46,
  C_SEARCH = 47,
  C_MARK = 48,
  C_ISH = 49,
  C_BROWSE = 50,
  C_TREE = 51,
  C_ORDER = 52,
  C_ALL = 54,
  C_SEEK = 55,
  C_CHECK = 56,
};

// In lookup order: the order decides which entry an ambiguous abbreviation
// selects.  The last entry has the code C_END.
extern const cmdent cmdtab[];
// The entry that stands for a number word.
extern const cmdent cmdnumber;

// Splits line into at most MAXWORDS words, stores them one after another in
// buf and their positions in list (WORDLIST entries) followed by nullptr, and
// returns the number of words.  buf needs strlen(line) + 1 bytes.  A word
// that begins with "'", "\"" or "/" keeps its opening character and runs to
// the next same character (dropped) or the end of the line; one that begins
// with "!" or "|" is the whole rest of the line.
int split_line(const char *line, char *buf, char **list);

// Lowers word in place (bytes A-Z only) and returns its entry: cmdnumber for a
// word that begins with a digit, the first table entry that it abbreviates,
// else the end entry (code C_END).
const cmdent *findcmd(char *word);

// The decimal value of a word's leading digits, 0 for none.  Message numbers
// are signed 16-bit: a larger number is malformed, -1.
int numvalue(const char *word);

// The answer to a line that a level cannot carry out: "入力が不適当です。".
void bad_input();

// 1 if word has at least min characters and is the beginning of keyword over
// its whole length, else 0.  Case-sensitive.
int isabbr(int min, const char *word, const char *keyword);

// Reads a message number or a range at pos: "n", ".", "first", "^", "last",
// each optionally followed by "to" (or "t", lower case only) and another of
// them, or "all".  Sets from and to (-1 when absent) and returns the position
// of the last word it consumed; when from is -1 that is pos itself and the
// word is no number.  Returns none for a range whose end is missing or is no
// number.  A number counts its leading digits; values above 32767 count as
// 32767, which lies beyond every topic.  With no open conference the current,
// lowest and highest numbers count as 0.
char **getrange(char **pos, int &from, int &to);
