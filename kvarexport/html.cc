// The web format: a static site that a browser reads from the file system,
// without a server and without scripts.
//
//   out/index.html                   every conference with its topics
//   out/index.tsv                    the same as a table, read by the next run
//   out/conference/topic/index.html  the topic's comment trees
//   out/conference/topic/1.html ...  its messages: #1-#200 on 1.html, #201-#400
//                                    on 2.html and so on, whatever is captured
//   out/conference/topic/t10.html    the texts of the tree that #10 tops
//
// The trees are the browser's: each chain sorted by the reference sort, in
// its order and depths, drawn as nested lists.  Every message has an anchor
// (#m12) and links to the message it comments on, its comments, its place in
// the tree and the messages before and after it; a message never captured
// is known only from its tree entry (index.html#e12), where its links go.
// A message's page follows from its number alone, so that a link to it
// stays good when a later capture adds messages before it.
// A message text is text: every character that means something in markup
// is written as a reference.  A line end follows <pre>, which the parser
// takes away, so that a text's own first line end is kept.
#include <algorithm>
#include <cstring>
#include <map>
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

constexpr int PAGEMSGS = 200;      // numbers a page
constexpr size_t FLUSHAT = 256 * 1024;
constexpr size_t FIRSTCHARS = 40;  // characters of a text's first line in its tree entry
constexpr int FLATDEPTH = 12;      // deeper comments are no longer indented
constexpr int PAGESNEAR = 2;       // pages named on each side of the current one in a page bar

// Colours keep to a contrast of 4.5:1 or more on their backgrounds, and a
// link is underlined, so that neither is told by colour alone.
const char *const STYLE =
    "body{margin:0 auto;max-width:46em;padding:0 .7em 2em;line-height:1.55;"
    "font-family:\"Noto Sans CJK JP\",\"Noto Sans JP\",\"Hiragino Sans\",sans-serif;"
    "color:#222;background:#fff}"
    "h1{font-size:1.3em;margin:.6em 0 .3em}h2{font-size:1.05em;margin:.2em 0}"
    "h2 time{font-weight:normal;color:#555}.links{margin:.2em 0}"
    "nav,.links,.meta{font-size:.88em;color:#555}"
    "a{color:#0645ad;text-decoration:underline;text-underline-offset:.15em}"
    "nav.pages{margin:.6em 0}nav.pages a,nav.pages strong{display:inline-block;min-width:1.6em;"
    "padding:.1em .25em;text-align:center}"
    "pre{white-space:pre-wrap;overflow-wrap:anywhere;margin:.4em 0 0;font-size:.95em;"
    "font-family:\"Noto Sans Mono CJK JP\",\"Noto Sans Mono\",monospace}"
    "article{border-top:1px solid #ccc;padding:.6em 0 .8em}"
    "article:target{background:#fffbe6}"
    "article.reply{margin-left:calc(var(--d)*.9em);padding-left:.5em;border-left:1px solid #ccc}"
    ".gap,.gap a{color:#595959}"
    ".guess{color:#595959;font-size:.85em}"
    "ul.tree,ul.tree ul{list-style:none;margin:0;padding:0}"
    "ul.tree ul{margin-left:.45em;padding-left:.7em;border-left:1px solid #ccc}"
    "ul.tree li{margin:.15em 0;overflow-wrap:anywhere}ul.tree>li{margin-top:.5em}"
    "ul.tree li:target{background:#fffbe6}"
    "ul.tree ul.flat{margin-left:0;padding-left:0;border-left:none}"
    ".depth{color:#595959;font-size:.85em}"
    "@media (max-width:40em){ul.tree ul{margin-left:.2em;padding-left:.45em}"
    "article.reply{margin-left:calc(var(--d)*.3em)}}"
    ".first{color:#555}"
    "ul.topics{padding-left:1.2em}";

// ---------------------------------------------------------------------------
// One output file, written in large pieces, put in place with the rest of
// its topic's files at the topic's end.

struct page {
  hfile *f = nullptr;
  std::string path, buf;

  // The file is made when the page outgrows its buffer or is done: a page
  // that comes out as the file there holds it is left alone, and a
  // re-export of pages that did not change makes no file at all.
  void open(const std::string &p) {
    path = p;
    f = nullptr;
  }
  page &operator<<(std::string_view s) {
    buf.append(s);
    if (buf.size() >= FLUSHAT) {
      if (!f) f = xcreate(path);
      xwrite(f, buf);
      buf.clear();
    }
    return *this;
  }
  // Everything written; the file itself is closed by whoever owns it (none
  // when it holds the page already).
  xfile done() {
    if (!f && hf_holds_host(path, buf)) {
      buf.clear();
      return {nullptr, path};
    }
    if (!f) f = xcreate(path);
    xwrite(f, buf);
    buf.clear();
    xfile x{f, path};
    f = nullptr;
    return x;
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
  std::vector<int> treeof;       // by number: the first entry of its tree in trees, -1 for none
  std::vector<std::vector<uint16_t>> comments;  // by number: its comments, ascending
  std::vector<entry> trees;      // every tree, one after the other
  std::vector<int> sizes;        // by index into trees: the entries of the tree that starts there
  std::vector<uint16_t> ahead;   // captured messages on a chain that comments on a later message
  std::vector<uint16_t> loose;   // captured messages no tree lists otherwise
  std::vector<std::string> rows; // by index into nums: the tree entry's text
  std::vector<std::string> heads; // by index into nums: author and date as a heading shows them
  std::vector<std::string> texts; // by index into nums: the text, as markup
  std::vector<char> missing;     // by index into nums: could not be read
  std::vector<int> pages;        // the pages that hold a captured message, ascending
  int cur = -1;                  // page being written
  page out;
  std::vector<xfile> files;      // written, to be put in place at the end
} tp;

int pageof(int n) { return (n - 1) / PAGEMSGS; }
std::string pagefile(int p) { return num(p + 1) + ".html"; }
std::string threadfile(int top) { return "t" + num(top) + ".html"; }

bool valid(int n) { return n >= 1 && n < static_cast<int>(tp.pos.size()); }
bool captured(int n) { return valid(n) && tp.pos[n] >= 0; }

// The link to message n from a message page (p >= 0) or the tree or a
// thread page (p < 0); empty when n has nowhere to go.
std::string href(int n, int p) {
  if (!valid(n)) return "";
  if (captured(n)) return (pageof(n) == p ? std::string() : pagefile(pageof(n))) + "#m" + num(n);
  if (tp.intree[n]) return "index.html#e" + num(n);
  return "";
}

std::string link(int n, int p, const std::string &text) {
  std::string h = href(n, p);
  if (h.empty()) return "<span class=\"gap\">" + text + "</span>";
  return "<a href=\"" + h + "\">" + text + "</a>";
}

// The message n comments on, 0 for none; a message the index says
// comments on itself comments on nothing.
int origof(const xtopic &t, int n) {
  const idxent *e = ipos(t.c, n, 0);
  return e && e->orig > 0 && e->orig != n ? e->orig : 0;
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

// Whether the chain up from n comments on a later message somewhere, which
// the reference sort, going down from the top, never reaches.
bool forward(const xtopic &t, int n) {
  for (int steps = 0; steps < MAXMSGNO; steps++) {
    int o = origof(t, n);
    if (o == 0) return false;
    if (o > n) return true;
    n = o;
  }
  return false;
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
    if (tp.intree[n] || !e->logno) continue;
    // A comment on a later message has a heading of its own; a chain
    // longer than the browser lists leaves the rest out.
    if (forward(t, n)) tp.ahead.push_back(static_cast<uint16_t>(n));
    else tp.loose.push_back(static_cast<uint16_t>(n));
  }
  // Each entry's tree, by the entry at its top, and each tree's size.
  tp.sizes.assign(tp.trees.size(), 0);
  int top = 0;
  for (size_t k = 0; k < tp.trees.size(); k++) {
    if (tp.trees[k].depth == 0) top = static_cast<int>(k);
    tp.sizes[top]++;
    if (valid(tp.trees[k].msgno)) tp.treeof[tp.trees[k].msgno] = top;
  }
}

// The entries of the tree that starts at trees[first].
size_t treesize(int first) { return static_cast<size_t>(tp.sizes[first]); }

// A tree of more than one entry has a page of its own.
bool threaded(int n) { return valid(n) && tp.treeof[n] >= 0 && treesize(tp.treeof[n]) > 1; }

std::string title(const xtopic &t) { return t.conf + "/" + t.topic; }

std::string range(int p) {
  return "#" + num(p * PAGEMSGS + 1) + U8(u8"–#") + num((p + 1) * PAGEMSGS);
}

// The page bar: the first and the last page, those near the current one,
// and the one before and after it, short enough for a phone.
std::string pagebar(int p, const char *label) {
  if (tp.pages.size() < 2) return "";
  size_t at = std::lower_bound(tp.pages.begin(), tp.pages.end(), p) - tp.pages.begin();
  std::string s = "<nav class=\"pages\" aria-label=\"" + std::string(label) + "\">" + U8(u8"ページ:");
  if (at > 0) s += " <a href=\"" + pagefile(tp.pages[at - 1]) + U8(u8"\" rel=\"prev\">‹ 前</a>");
  bool skipped = false;
  for (size_t i = 0; i < tp.pages.size(); i++) {
    bool near = i + PAGESNEAR >= at && i <= at + PAGESNEAR;
    if (i != 0 && i + 1 != tp.pages.size() && !near) {
      if (!skipped) s += U8(u8" …");
      skipped = true;
      continue;
    }
    skipped = false;
    int q = tp.pages[i];
    if (i == at) s += " <strong aria-current=\"page\">" + num(q + 1) + "</strong>";
    else s += " <a href=\"" + pagefile(q) + "\" title=\"" + range(q) + "\">" + num(q + 1) + "</a>";
  }
  if (at + 1 < tp.pages.size()) s += " <a href=\"" + pagefile(tp.pages[at + 1]) + U8(u8"\" rel=\"next\">次 ›</a>");
  return s + "</nav>\n";
}

void where(page &p, const xtopic &t, const std::string &here) {
  p << U8(u8"<nav aria-label=\"場所\"><a href=\"../../index.html\">会議の一覧</a> › <a href=\"index.html\">")
    << html(title(t)) << U8(u8"</a> › ") << here << U8(u8" · ") << searchlink(2) << "</nav>\n<main>\n";
}

void closepage() {
  if (tp.cur < 0) return;
  tp.out << pagebar(tp.cur, U8(u8"ページ (下)")) << "</main>\n";
  foot(tp.out);
  tp.files.push_back(tp.out.done());
  tp.cur = -1;
}

void openpage(xtopic &t, int p) {
  closepage();
  tp.cur = p;
  std::string r = range(p);
  tp.out.open(t.dir + "/" + t.tfile + "/" + pagefile(p));
  head(tp.out, title(t) + " " + r);
  where(tp.out, t, r);
  tp.out << "<h1>" << html(title(t)) << " " << r << "</h1>\n" << pagebar(p, U8(u8"ページ"));
}

void topage(xtopic &t, int n) {
  int p = pageof(n);
  if (p != tp.cur) openpage(t, p);
}

bool begin(xtopic &t) {
  int last = t.r->last <= MAXMSGNO ? t.r->last : MAXMSGNO;
  tp.pos.assign(last + 1, -1);
  tp.intree.assign(last + 1, 0);
  tp.treeof.assign(last + 1, -1);
  tp.comments.assign(last + 1, {});
  tp.trees.clear();
  tp.ahead.clear();
  tp.loose.clear();
  tp.rows.assign(t.nums.size(), "");
  tp.heads.assign(t.nums.size(), "");
  tp.texts.assign(t.nums.size(), "");
  tp.missing.assign(t.nums.size(), 0);
  tp.pages.clear();
  tp.files.clear();
  tp.cur = -1;
  for (size_t i = 0; i < t.nums.size(); i++) {
    tp.pos[t.nums[i]] = static_cast<int>(i);
    if (tp.pages.empty() || tp.pages.back() != pageof(t.nums[i])) tp.pages.push_back(pageof(t.nums[i]));
  }
  for (int n = 1; n <= last; n++) {
    const idxent *e = ipos(t.c, n, 0);
    int o = origof(t, n);
    if (e && o > 0 && o <= last && (e->logno || e->ncomment)) tp.comments[o].push_back(static_cast<uint16_t>(n));
  }
  sorttrees(t);
  xmkdir(t.dir);
  xmkdir(t.dir + "/" + t.tfile);
  searchbegin(t);
  return true;
}

// Links of message n on page p: what it comments on, its comments, its
// tree entry and thread, the messages before and after it.
std::string links(const xtopic &t, int n, int p) {
  std::vector<std::string> parts;
  int o = origof(t, n);
  if (o) parts.push_back(U8(u8"これは ") + link(o, p, "#" + num(o)) + U8(u8" へのコメントです。"));
  if (valid(n) && !tp.comments[n].empty()) {
    std::string s = U8(u8"コメント:");
    for (uint16_t c : tp.comments[n]) s += " " + link(c, p, "#" + num(c));
    parts.push_back(s);
  }
  parts.push_back(U8(u8"<a href=\"index.html#e") + num(n) + U8(u8"\">ツリー</a>"));
  if (threaded(n))
    parts.push_back("<a href=\"" + threadfile(tp.trees[tp.treeof[n]].msgno) + "#m" + num(n) + U8(u8"\">スレッド</a>"));
  int i = tp.pos[n];
  if (i > 0) parts.push_back(link(t.nums[i - 1], p, U8(u8"前")));
  if (i + 1 < static_cast<int>(t.nums.size())) parts.push_back(link(t.nums[i + 1], p, U8(u8"次")));
  std::string s;
  for (const std::string &part : parts) s += (s.empty() ? "" : U8(u8" · ")) + part;
  return s;
}

// A date as a page shows it, marked when the header's date had to be made up.
std::string timetext(const xdate &d) {
  std::string when, iso;
  shortdate(when, d);
  isodate(iso, d, xset.zone);
  std::string s = "<time datetime=\"" + iso + "\">" + when + "</time>";
  if (d.guessed) s += U8(u8" <span class=\"guess\">(日付は推定)</span>");
  return s;
}

cs_stream conv;  // the text's conversion, one per message
std::string u8text, marked;
int textof = -1;  // the message whose text a thread page shows, by index into nums

void message(xtopic &t, const xmsg &x) {
  topage(t, x.no);
  int i = tp.pos[x.no];
  std::string who = html(x.author), first;
  tp.heads[i] = who + " " + timetext(x.date);
  tp.out << "<article id=\"m" << num(x.no) << "\">\n<h2><a href=\"#m" << num(x.no) << "\">#" << num(x.no)
         << "</a> " << tp.heads[i] << "</h2>\n<p class=\"links\">" << links(t, x.no, tp.cur) << "</p>\n<pre>\n";
  std::string when;
  shortdate(when, x.date);
  std::string row = who + " " + when;
  if (!x.first.empty()) {
    cutchars(first, x.first, FIRSTCHARS);
    row += " <span class=\"first\">" + html(first) + "</span>";
  }
  tp.rows[i] = row;
  searchmsg(t, x, pagefile(tp.cur));
  // The text is kept for the thread page only when there is one.
  textof = threaded(x.no) ? i : -1;
}

void text(xtopic &, std::string_view cp, bool) {
  u8text.clear();
  cs_utf8(conv, cp.data(), cp.size(), u8text, replaced);
  searchtext(u8text);
  marked.clear();
  html(marked, u8text);
  tp.out << marked;
  if (textof >= 0) tp.texts[textof] += marked;
}

void done(xtopic &, const xmsg &) {
  u8text.clear();
  cs_utf8_end(conv, u8text, replaced);
  searchtext(u8text);
  searchdone();
  marked.clear();
  html(marked, u8text);
  tp.out << marked << "</pre>\n</article>\n";
  if (textof >= 0) tp.texts[textof] += marked;
  conv = cs_stream();
  textof = -1;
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

// One page for the tree at trees[first]: every text of it in the
// browser's order, indented by depth, each linking to its message.
void threadpage(xtopic &t, int first) {
  int top = tp.trees[first].msgno;
  page p;
  p.open(t.dir + "/" + t.tfile + "/" + threadfile(top));
  std::string name = "#" + num(top) + U8(u8" のスレッド");
  head(p, title(t) + " " + name);
  where(p, t, name);
  p << "<h1>" << html(title(t)) << " " << name << "</h1>\n";
  size_t n = treesize(first);
  for (size_t k = 0; k < n; k++) {
    const entry &e = tp.trees[first + k];
    int no = e.msgno, i = captured(no) ? tp.pos[no] : -1;
    int d = std::min<int>(e.depth, FLATDEPTH);
    p << "<article id=\"m" << num(no) << "\"" << (d ? " class=\"reply\" style=\"--d:" + num(d) + "\"" : "")
      << ">\n<h2>";
    if (i < 0 || tp.missing[i]) {
      p << link(no, -1, "#" + num(no))
        << (i < 0 ? U8(u8" <span class=\"gap\">(取得されていません)</span>") : U8(u8" <span class=\"gap\">(ログを読めません)</span>"))
        << "</h2>\n</article>\n";
      continue;
    }
    p << link(no, -1, "#" + num(no)) << " " << tp.heads[i] << "</h2>\n";
    int o = origof(t, no);
    if (o) {
      std::string to = valid(o) && tp.treeof[o] == first ? "<a href=\"#m" + num(o) + "\">#" + num(o) + "</a>"
                                                        : link(o, -1, "#" + num(o));
      p << U8(u8"<p class=\"links\">これは ") << to << U8(u8" へのコメントです。</p>\n");
    }
    p << "<pre>\n" << tp.texts[i] << "</pre>\n</article>\n";
  }
  p << "</main>\n";
  foot(p);
  tp.files.push_back(p.done());
}

void treepage(xtopic &t) {
  page p;
  p.open(t.dir + "/" + t.tfile + "/index.html");
  head(p, title(t));
  p << U8(u8"<nav aria-label=\"場所\"><a href=\"../../index.html\">会議の一覧</a> › ") << html(title(t))
    << U8(u8" · ") << searchlink(2) << "</nav>\n<main>\n<h1>" << html(title(t)) << "</h1>\n<p class=\"meta\">" << num(static_cast<int>(t.written))
    << U8(u8" 個のメッセージ");
  if (!t.since.empty()) p << " (" << t.since << U8(u8" – ") << t.until << ")";
  p << U8(u8"。");
  // The topic's mail file, when an export in mbox put it beside the folder.
  if (xexists(t.dir + "/" + t.tfile + ".mbox")) {
    p << U8(u8" <a href=\"../") << urlpart(t.tfile) << U8(u8".mbox\" type=\"application/mbox\">mbox ファイル</a>");
  }
  p << U8(u8"</p>\n<p class=\"meta\">ページ:");
  for (int q : tp.pages) p << " <a href=\"" << pagefile(q) << "\">" << range(q) << "</a>";
  p << U8(u8"</p>\n<h2>コメントのツリー</h2>\n<ul class=\"tree\">\n");
  int open = -1;
  for (size_t k = 0; k < tp.trees.size(); k++) {
    const entry &e = tp.trees[k];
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
    if (e.depth == 0 && treesize(static_cast<int>(k)) > 1)
      p << " <a href=\"" << threadfile(e.msgno) << U8(u8"\">スレッド表示</a>");
    open = e.depth;
  }
  if (open >= 0) p << "</li>\n";
  for (int d = open; d > 0; d--) p << "</ul></li>\n";
  p << "</ul>\n";
  if (!tp.ahead.empty()) {
    p << U8(u8"<h2>後のメッセージへのコメント</h2>\n<ul>\n");
    for (uint16_t n : tp.ahead) {
      int o = origof(t, n);
      p << "<li id=\"e" << num(n) << "\">" << row(n) << U8(u8" → ") << link(o, -1, "#" + num(o)) << "</li>\n";
    }
    p << "</ul>\n";
  }
  if (!tp.loose.empty()) {
    p << U8(u8"<h2>ツリーに入りきらなかったメッセージ</h2>\n<ul>\n");
    for (uint16_t n : tp.loose) p << "<li id=\"e" << num(n) << "\">" << row(n) << "</li>\n";
    p << "</ul>\n";
  }
  p << "</main>\n";
  foot(p);
  tp.files.push_back(p.done());
}

void end(xtopic &t) {
  closepage();
  for (size_t k = 0; k < tp.trees.size(); k++)
    if (tp.trees[k].depth == 0 && treesize(static_cast<int>(k)) > 1) threadpage(t, static_cast<int>(k));
  treepage(t);
  searchend(t, tp.files);
  xplace(t, tp.files, t.dir + "/" + t.tfile + "/index.html");
  tp.texts.assign(0, "");
}

// ---------------------------------------------------------------------------
// The site's index: every topic the folder holds, those of this run and
// those an earlier run wrote, kept in index.tsv from one run to the next.

// A field of index.tsv: a tab, a line end or a backslash written as \t, \n, \\.
void field(std::string &out, std::string_view s) {
  for (char c : s) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  out += '\t';
}

std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> f(1);
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (c == '\t') f.emplace_back();
    else if (c == '\\' && i + 1 < line.size()) {
      char e = line[++i];
      f.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e;
    } else {
      f.back() += c;
    }
  }
  return f;
}

// The topics an earlier run listed whose pages are still there.
std::vector<xwritten> earlier() {
  std::vector<xwritten> list;
  hfile *f = hf_open_host(xset.out + "/index.tsv", "rb");
  if (!f) return list;
  std::string all;
  char b[8192];
  for (size_t n; (n = hf_read(b, sizeof b, f)) > 0;) all.append(b, n);
  hf_close(f);
  for (size_t at = 0; at < all.size();) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) nl = all.size();
    std::vector<std::string> v = fields(std::string_view(all).substr(at, nl - at));
    at = nl + 1;
    if (v.size() < 9) continue;
    xwritten w{v[2], v[3], v[0], v[1], atol(v[4].c_str()), atoi(v[5].c_str()), atoi(v[6].c_str()), v[7], v[8], false};
    if (xexists(xset.out + "/" + w.cfile + "/" + w.tfile + "/index.html")) list.push_back(w);
  }
  return list;
}

// This run's topics merged into the earlier list: a topic written again
// takes its place, a new one goes after the last of its conference.  A
// topic that kept its earlier files keeps its earlier entry too.
std::vector<xwritten> merged(const std::vector<xwritten> &now) {
  std::vector<xwritten> list = earlier();
  for (const xwritten &w : now) {
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const xwritten &e) { return e.cfile == w.cfile && e.tfile == w.tfile; });
    if (same != list.end()) {
      if (!w.kept) *same = w;
      continue;
    }
    if (w.kept && !xexists(xset.out + "/" + w.cfile + "/" + w.tfile + "/index.html")) continue;
    auto after = list.end();
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->cfile == w.cfile) after = it + 1;
    list.insert(after, w);
  }
  return list;
}

void finish(const std::vector<xwritten> &now) {
  std::vector<xwritten> site = merged(now);
  std::vector<xfile> files;
  page p;
  p.open(xset.out + "/index.html");
  head(p, U8(u8"会議の一覧"));
  p << U8(u8"<nav aria-label=\"検索\">") << searchlink(0) << "</nav>\n";
  long total = 0;
  int nconf = 0;
  for (size_t i = 0; i < site.size(); i++) {
    total += site[i].count;
    if (i == 0 || site[i].cfile != site[i - 1].cfile) nconf++;
  }
  p << U8(u8"<main>\n<h1>会議の一覧</h1>\n<p class=\"meta\">") << num(nconf) << U8(u8" 個の会議、")
    << num(static_cast<int>(site.size())) << U8(u8" 個の分科会、") << num(static_cast<int>(total))
    << U8(u8" 個のメッセージ。</p>\n");
  std::string table;
  for (size_t i = 0; i < site.size(); i++) {
    const xwritten &w = site[i];
    if (i == 0 || w.cfile != site[i - 1].cfile) {
      if (i) p << "</ul>\n";
      p << "<h2>" << html(w.conf) << "</h2>\n<ul class=\"topics\">\n";
    }
    p << "<li><a href=\"" << urlpart(w.cfile) << "/" << urlpart(w.tfile) << "/index.html\">" << html(w.topic)
      << "</a> <span class=\"meta\">" << num(static_cast<int>(w.count)) << U8(u8" 個のメッセージ (#")
      << num(w.first) << U8(u8"–#") << num(w.last);
    if (!w.since.empty()) p << ", " << w.since << U8(u8" – ") << w.until;
    p << ")</span></li>\n";
    for (const std::string &v : {w.cfile, w.tfile, w.conf, w.topic, std::to_string(w.count),
                                 std::to_string(w.first), std::to_string(w.last), w.since})
      field(table, v);
    field(table, w.until);
    table.back() = '\n';
  }
  if (!site.empty()) p << "</ul>\n";
  p << "</main>\n";
  foot(p);
  files.push_back(p.done());
  page tsv;
  tsv.open(xset.out + "/index.tsv");
  tsv << table;
  files.push_back(tsv.done());
  for (xfile &f : files) xclose(f.f, f.path);
  searchfinish(site, STYLE);
}

}  // namespace

const xformat htmlformat = {"html", begin, message, text, done, skipped, end, finish};
