// The web site's search page: OUT/search.html finds messages in the
// browser, from the file system, by the index that the export writes beside
// it.  Each topic's worker writes the topic's texts and its words; the
// program merges the words of every topic into the index at the end.
//
//   out/search.html                   the page, its script and the folding table
//   out/search/meta.js                the topics, the index's shape and sizes
//   out/search/i/N.js                 a shard of the index: words and pieces
//   out/search/conference/topic/K.js  the texts of a run of the topic's messages
//   out/search/conference/topic/words.dat  the topic's words, kept for the next
//                                     run's index
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export.h"

// The calls of the web format, in the order it makes them.  page is the
// file (of the topic's folder) that holds the message's anchor.  The
// topic's files go into files at its end, to be put in place with its pages.
void searchbegin(const xtopic &t);
void searchmsg(const xtopic &t, const xmsg &x, const std::string &page);
void searchtext(std::string_view utf8text);
void searchdone();
void searchend(const xtopic &t, std::vector<xfile> &files);
// style: the site's style sheet, which the search page shares.
void searchfinish(const std::vector<xwritten> &site, const char *style);

// The link to the search page from a page depth folders below the site's top.
std::string searchlink(int depth);

// A character folded as the folded search folds the CP932 code it comes
// from: a character of ASCII and its full-width form, a letter's capital
// and small forms, all give one character.
uint32_t searchfold(uint32_t ch);
