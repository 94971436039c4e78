// The web format: a static site that a browser reads from the file system,
// without a server and without scripts.
//
//   out/index.html                   every conference with its topics
//   out/conference/topic/index.html  the topic's comment trees
//   out/conference/topic/1.html ...  its messages, PAGEMSGS to a page
//
// The trees are the browser's: each chain sorted by the reference sort, in
// its order and depths, drawn as nested lists.  Every message has an anchor
// (#m12) and links to the message it comments on, its comments, its place in
// the tree and the messages before and after it; a message never captured
// is known only from its tree entry (index.html#e12), where its links go.
// A message text is text: every character that means something in markup
// is written as a reference.  A line end follows <pre>, which the parser
// takes away, so that a text's own first line end is kept.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "brtree/brtree.h"
#include "export.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "searchpage.h"
#include "store/idxent.h"
#include "store/index.h"

namespace {

constexpr int PAGEMSGS = 200;
constexpr size_t FLUSHAT = 256 * 1024;
constexpr size_t FIRSTCHARS = 40;  // characters of a text's first line in its tree entry
constexpr int FLATDEPTH = 12;      // deeper comments are no longer indented

const char *const STYLE =
    "body{margin:0 auto;max-width:46em;padding:0 .7em 2em;line-height:1.55;"
    "font-family:\"Noto Sans CJK JP\",\"Noto Sans JP\",\"Hiragino Sans\",sans-serif;"
    "color:#222;background:#fff}"
    "h1{font-size:1.3em;margin:.6em 0 .3em}h2{font-size:1.05em;margin:.2em 0}"
    "h2 time{font-weight:normal;color:#555}.links{margin:.2em 0}"
    "nav,.links,.meta{font-size:.88em;color:#555}"
    "a{color:#0645ad;text-decoration:none}a:hover{text-decoration:underline}"
    "pre{white-space:pre-wrap;overflow-wrap:anywhere;margin:.4em 0 0;font-size:.95em;"
    "font-family:\"Noto Sans Mono CJK JP\",\"Noto Sans Mono\",monospace}"
    "article{border-top:1px solid #ccc;padding:.6em 0 .8em}"
    "article:target{background:#fffbe6}"
    ".gap,.gap a{color:#888}"
    "ul.tree,ul.tree ul{list-style:none;margin:0;padding:0}"
    "ul.tree ul{margin-left:.45em;padding-left:.7em;border-left:1px solid #ccc}"
    "ul.tree li{margin:.15em 0;overflow-wrap:anywhere}ul.tree>li{margin-top:.5em}"
    "ul.tree li:target{background:#fffbe6}"
    "ul.tree ul.flat{margin-left:0;padding-left:0;border-left:none}"
    ".depth{color:#888;font-size:.85em}"
    "@media (max-width:40em){ul.tree ul{margin-left:.2em;padding-left:.45em}}"
    ".first{color:#555}"
    "ul.topics{padding-left:1.2em}";

// ---------------------------------------------------------------------------
// One output file, written in large pieces.

struct page {
  hfile *f = nullptr;
  std::string path, buf;

  void open(const std::string &p) {
    path = p;
    f = xcreate(p);
  }
  page &operator<<(std::string_view s) {
    buf.append(s);
    if (buf.size() >= FLUSHAT) {
      xwrite(f, buf);
      buf.clear();
    }
    return *this;
  }
  void close() {
    xwrite(f, buf);
    buf.clear();
    xclose(f, path);
    f = nullptr;
  }
};

void head(page &p, const std::string &title) {
  p << "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"
    << html(title) << "</title>\n<style>" << STYLE << "</style></head>\n<body>\n";
}

void foot(page &p) { p << "</body></html>\n"; }

std::string num(int n) { return std::to_string(n); }

// ---------------------------------------------------------------------------
// The topic being written.

struct entry {
  uint16_t msgno;
  int16_t depth;
};

struct topicpage {
  std::vector<int> pos;          // by number: index into nums, -1 for none
  std::vector<char> intree;      // by number: has a tree entry
  std::vector<std::vector<uint16_t>> comments;  // by number: its comments, ascending
  std::vector<entry> trees;      // every tree, one after the other
  std::vector<uint16_t> loose;   // captured messages no tree lists
  std::vector<std::string> rows; // by index into nums: the tree entry's text
  std::vector<char> missing;     // by index into nums: could not be read
  int cur = -1;                  // page being written, from 0
  page out;
} tp;

int pageof(int n) { return tp.pos[n] < 0 ? -1 : tp.pos[n] / PAGEMSGS; }
std::string pagefile(int p) { return num(p + 1) + ".html"; }

bool valid(int n) { return n >= 1 && n < static_cast<int>(tp.pos.size()); }

// The link to message n from a message page (p >= 0) or the tree page
// (p < 0); empty when n has nowhere to go.
std::string href(int n, int p) {
  if (!valid(n)) return "";
  int q = pageof(n);
  if (q >= 0) return (q == p ? std::string() : pagefile(q)) + "#m" + num(n);
  if (tp.intree[n]) return (p < 0 ? std::string() : std::string("index.html")) + "#e" + num(n);
  return "";
}

std::string link(int n, int p, const std::string &text) {
  std::string h = href(n, p);
  if (h.empty()) return "<span class=\"gap\">" + text + "</span>";
  return "<a href=\"" + h + "\">" + text + "</a>";
}

// The top of the chain that n is in, as the reference sort finds it.
int chaintop(const xtopic &t, int n) {
  for (int steps = 0; steps < MAXMSGNO; steps++) {
    const idxent *e = ipos(t.c, n, 0);
    if (!e || e->orig <= 0) break;
    n = e->orig;
  }
  return n;
}

void sorttrees(xtopic &t) {
  std::vector<char> built(tp.pos.size());
  int last = static_cast<int>(tp.pos.size()) - 1;
  for (int n = 1; n <= last; n++) {
    const idxent *e = ipos(t.c, n, 0);
    if (!e || (!e->logno && !e->ncomment) || tp.intree[n]) continue;
    int top = chaintop(t, n);
    if (top < 1 || top > last || !built[top]) {
      if (top >= 1 && top <= last) built[top] = 1;
      refsort(n, false);
      for (int k = 1; k <= t.c->ntree; k++) {
        const refent &r = t.c->tree[k];
        tp.trees.push_back({r.msgno, r.depth});
        if (valid(r.msgno)) tp.intree[r.msgno] = 1;
      }
    }
    // A chain longer than the browser lists leaves the rest out.
    if (!tp.intree[n] && e->logno) tp.loose.push_back(static_cast<uint16_t>(n));
  }
}

std::string title(const xtopic &t) { return t.conf + "/" + t.topic; }

void openpage(xtopic &t, int p) {
  if (tp.cur >= 0) {
    foot(tp.out);
    tp.out.close();
  }
  tp.cur = p;
  int from = t.nums[p * PAGEMSGS];
  int to = t.nums[std::min(t.nums.size(), static_cast<size_t>(p + 1) * PAGEMSGS) - 1];
  std::string range = "#" + num(from) + U8(u8"–#") + num(to);
  tp.out.open(t.dir + "/" + t.tfile + "/" + pagefile(p));
  head(tp.out, title(t) + " " + range);
  tp.out << U8(u8"<nav><a href=\"../../index.html\">会議の一覧</a> › <a href=\"index.html\">")
         << html(title(t)) << U8(u8"</a> › ") << range << U8(u8" · ") << searchlink(2) << "</nav>\n";
  int npages = static_cast<int>((t.nums.size() + PAGEMSGS - 1) / PAGEMSGS);
  if (npages > 1) {
    tp.out << U8(u8"<nav>ページ:");
    for (int q = 0; q < npages; q++) {
      if (q == p) tp.out << " <b>" << num(q + 1) << "</b>";
      else tp.out << " <a href=\"" << pagefile(q) << "\">" << num(q + 1) << "</a>";
    }
    tp.out << "</nav>\n";
  }
}

void topage(xtopic &t, int n) {
  int p = pageof(n);
  if (p != tp.cur) openpage(t, p);
}

bool begin(xtopic &t) {
  int last = t.r->last <= MAXMSGNO ? t.r->last : MAXMSGNO;
  tp.pos.assign(last + 1, -1);
  tp.intree.assign(last + 1, 0);
  tp.comments.assign(last + 1, {});
  tp.trees.clear();
  tp.loose.clear();
  tp.rows.assign(t.nums.size(), "");
  tp.missing.assign(t.nums.size(), 0);
  tp.cur = -1;
  for (size_t i = 0; i < t.nums.size(); i++) tp.pos[t.nums[i]] = static_cast<int>(i);
  for (int n = 1; n <= last; n++) {
    const idxent *e = ipos(t.c, n, 0);
    if (e && e->orig > 0 && e->orig <= last && (e->logno || e->ncomment))
      tp.comments[e->orig].push_back(static_cast<uint16_t>(n));
  }
  sorttrees(t);
  xmkdir(t.dir);
  xmkdir(t.dir + "/" + t.tfile);
  searchbegin(t);
  return true;
}

// Links of message n on page p: what it comments on, its comments, its
// tree entry, the messages before and after it.
std::string links(const xtopic &t, int n, int p) {
  std::vector<std::string> parts;
  const idxent *e = ipos(t.c, n, 0);
  if (e && e->orig > 0)
    parts.push_back(U8(u8"これは ") + link(e->orig, p, "#" + num(e->orig)) + U8(u8" へのコメントです。"));
  if (valid(n) && !tp.comments[n].empty()) {
    std::string s = U8(u8"コメント:");
    for (uint16_t c : tp.comments[n]) s += " " + link(c, p, "#" + num(c));
    parts.push_back(s);
  }
  parts.push_back(U8(u8"<a href=\"index.html#e") + num(n) + U8(u8"\">ツリー</a>"));
  int i = tp.pos[n];
  if (i > 0) parts.push_back(link(t.nums[i - 1], p, U8(u8"前")));
  if (i + 1 < static_cast<int>(t.nums.size())) parts.push_back(link(t.nums[i + 1], p, U8(u8"次")));
  std::string s;
  for (const std::string &part : parts) s += (s.empty() ? "" : U8(u8" · ")) + part;
  return s;
}

void message(xtopic &t, const xmsg &x) {
  topage(t, x.no);
  std::string who = html(x.author), when, iso, first;
  shortdate(when, x.date);
  isodate(iso, x.date, xset.zone);
  tp.out << "<article id=\"m" << num(x.no) << "\">\n<h2><a href=\"#m" << num(x.no) << "\">#"
         << num(x.no) << "</a> " << who << " <time datetime=\"" << iso << "\">" << when
         << "</time></h2>\n<p class=\"links\">" << links(t, x.no, tp.cur) << "</p>\n<pre>\n";
  std::string row = who + " " + when;
  if (!x.first.empty()) {
    cutchars(first, x.first, FIRSTCHARS);
    row += " <span class=\"first\">" + html(first) + "</span>";
  }
  tp.rows[tp.pos[x.no]] = row;
  searchmsg(t, x, pagefile(tp.cur));
}

cs_stream conv;  // the text's conversion, one per message
std::string u8text;

void text(xtopic &, std::string_view cp, bool) {
  u8text.clear();
  cs_utf8(conv, cp.data(), cp.size(), u8text, replaced);
  searchtext(u8text);
  tp.out << html(u8text);
}

void done(xtopic &, const xmsg &) {
  u8text.clear();
  cs_utf8_end(conv, u8text, replaced);
  searchtext(u8text);
  searchdone();
  tp.out << html(u8text) << "</pre>\n</article>\n";
  conv = cs_stream();
}

void skipped(xtopic &t, int n) {
  topage(t, n);
  tp.missing[tp.pos[n]] = 1;
  tp.out << "<article id=\"m" << num(n) << "\" class=\"gap\">\n<h2>#" << num(n)
         << U8(u8"</h2>\n<p class=\"links\">") << links(t, n, tp.cur)
         << U8(u8"</p>\n<p>このメッセージのログを読めませんでした。</p>\n</article>\n");
}

// The text of message n's tree entry.
std::string row(int n) {
  std::string h = href(n, -1);
  int i = valid(n) ? tp.pos[n] : -1;
  if (i < 0 || tp.missing[i])
    return "<span class=\"gap\">" + (h.empty() || i < 0 ? "#" + num(n) : "<a href=\"" + h + "\">#" + num(n) + "</a>") +
           (i < 0 ? U8(u8" (取得されていません)") : U8(u8" (ログを読めません)")) + "</span>";
  return "<a href=\"" + h + "\">#" + num(n) + "</a> " + tp.rows[i];
}

void treepage(xtopic &t) {
  page p;
  p.open(t.dir + "/" + t.tfile + "/index.html");
  head(p, title(t));
  p << U8(u8"<nav><a href=\"../../index.html\">会議の一覧</a> › ") << html(title(t)) << U8(u8" · ") << searchlink(2)
    << "</nav>\n<h1>"
    << html(title(t)) << "</h1>\n<p class=\"meta\">" << num(static_cast<int>(t.written))
    << U8(u8" 個のメッセージ");
  int npages = static_cast<int>((t.nums.size() + PAGEMSGS - 1) / PAGEMSGS);
  p << U8(u8"。ページ:");
  for (int q = 0; q < npages; q++) {
    int from = t.nums[q * PAGEMSGS];
    int to = t.nums[std::min(t.nums.size(), static_cast<size_t>(q + 1) * PAGEMSGS) - 1];
    p << " <a href=\"" << pagefile(q) << "\">#" << num(from) << U8(u8"–#") << num(to) << "</a>";
  }
  p << U8(u8"</p>\n<h2>コメントのツリー</h2>\n<ul class=\"tree\">\n");
  int open = -1;
  for (const entry &e : tp.trees) {
    if (e.depth > open) {
      // A chain deeper than a narrow window can indent goes on without
      // indenting and shows its depth.
      if (open >= 0) p << (e.depth > FLATDEPTH ? "<ul class=\"flat\">" : "<ul>");
    } else {
      p << "</li>\n";
      for (int d = open; d > e.depth; d--) p << "</ul></li>\n";
    }
    p << "<li id=\"e" << num(e.msgno) << "\">";
    if (e.depth > FLATDEPTH) p << "<span class=\"depth\">" << num(e.depth) << U8(u8"›</span> ");
    p << row(e.msgno);
    open = e.depth;
  }
  if (open >= 0) p << "</li>\n";
  for (int d = open; d > 0; d--) p << "</ul></li>\n";
  p << "</ul>\n";
  if (!tp.loose.empty()) {
    p << U8(u8"<h2>ツリーに入りきらなかったメッセージ</h2>\n<ul>\n");
    for (uint16_t n : tp.loose) p << "<li id=\"e" << num(n) << "\">" << row(n) << "</li>\n";
    p << "</ul>\n";
  }
  foot(p);
  p.close();
}

void end(xtopic &t) {
  if (tp.cur >= 0) {
    foot(tp.out);
    tp.out.close();
  }
  treepage(t);
  searchend(t);
}

void finish(const std::vector<xwritten> &site) {
  page p;
  p.open(xset.out + "/index.html");
  head(p, U8(u8"会議の一覧"));
  p << "<nav>" << searchlink(0) << "</nav>\n";
  long total = 0;
  int nconf = 0;
  for (size_t i = 0; i < site.size(); i++) {
    total += site[i].count;
    if (i == 0 || site[i].cfile != site[i - 1].cfile) nconf++;
  }
  p << U8(u8"<h1>会議の一覧</h1>\n<p class=\"meta\">") << num(nconf) << U8(u8" 個の会議、")
    << num(static_cast<int>(site.size())) << U8(u8" 個の分科会、") << num(static_cast<int>(total))
    << U8(u8" 個のメッセージ。</p>\n");
  for (size_t i = 0; i < site.size(); i++) {
    const xwritten &w = site[i];
    if (i == 0 || w.cfile != site[i - 1].cfile) {
      if (i) p << "</ul>\n";
      p << "<h2>" << html(w.conf) << "</h2>\n<ul class=\"topics\">\n";
    }
    p << "<li><a href=\"" << urlpart(w.cfile) << "/" << urlpart(w.tfile) << "/index.html\">"
      << html(w.topic) << "</a> <span class=\"meta\">" << num(static_cast<int>(w.count))
      << U8(u8" 個のメッセージ (#") << num(w.first) << U8(u8"–#") << num(w.last) << ")</span></li>\n";
  }
  if (!site.empty()) p << "</ul>\n";
  foot(p);
  p.close();
  searchfinish(site);
}

}  // namespace

const xformat htmlformat = {"html", begin, message, text, done, skipped, end, finish};
