// kvarsearch: a text looked for in every topic of an index directory that
// kvar made, with the read-level search's own comparison, from the shell.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/match.h"

// Where in line (CP932, no line feed) the prepared pattern p lies, as the
// read-level search compares: the byte ranges [from, to) of its
// occurrences, the first ones that do not overlap, shortest first.
std::vector<std::pair<size_t, size_t>> hitspans(const char *line, const srchpat *p);

// A UTF-8 text as a JSON string, quotes included.
void jsonstr(std::string &out, std::string_view utf8text);

// "YYYY-MM-DD" into year, month (1-12) and day; false for anything else.
bool parseday(std::string_view s, int &year, int &mon, int &mday);

int search_main(int argc, char **argv);
