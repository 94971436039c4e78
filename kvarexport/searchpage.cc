// The search page of the web site.  A browser reading pages from the file
// system may not fetch files, but it runs the scripts a page names: the
// index and the texts are written as scripts that hand their data to the
// page, and the page loads only the ones a search needs.
//
// What is found follows the folded search: a text and a search text are
// compared after folding, character by character, with a table made here
// from the folded search's own codes, so that the page folds what kvar
// folds.  The index holds, for every message, its words (runs of ASCII
// letters and digits, folded) and its pieces (two characters side by side,
// not both of a word, neither a blank); a search looks up the words of its
// text by their beginning and its pieces as they are, and compares the
// messages they all lead to with the whole search text, a line at a time.
// A word of the search text found in a text must begin where a word of the
// text begins, which is what a lookup by the beginning can promise.
//
// Every topic's worker writes the texts of its messages in runs of about
// CHUNKTEXT bytes and its words and pieces into a file of the topic sorted
// by bucket; at the end the program merges the buckets of every topic into
// shards, a few buckets at a time, so that the merge holds a part of the
// index only.
#include "searchpage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/charset.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/sjis.h"
#include "reader/match.h"
#include "text.h"

namespace {

constexpr size_t WORDMAX = 20;           // characters of a word the index keeps
constexpr size_t CHUNKTEXT = 128 * 1024;  // text of the messages in one text file
constexpr int FINEBITS = 12;             // the buckets a topic's words are sorted by
constexpr int FINE = 1 << FINEBITS;
constexpr size_t SHARDBYTES = 128 * 1024; // what one shard of the index holds, about
constexpr size_t PASSBYTES = 32u << 20;  // the topics' words merged at once, about
constexpr size_t HEADBYTES = 4 * (FINE + 1);  // a words file's table of bucket offsets
const char *const WORDSFILE = "/words.dat";

// ---------------------------------------------------------------------------
// Characters.

uint32_t u8next(std::string_view s, size_t &i) {
  auto c = static_cast<unsigned char>(s[i]);
  int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  uint32_t v = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (int k = 1; k < n && i + k < s.size(); k++) v = v << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i = std::min(s.size(), i + n);
  return v;
}

void u8put(std::string &out, uint32_t v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | v >> 6);
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | v >> 12);
    out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | v >> 18);
    out += static_cast<char>(0x80 | (v >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

// The folded character of every character of the Basic Multilingual Plane.
// Every CP932 code is folded by the folded search's own code and converted
// as the pages convert it; the characters whose codes fold alike fold to
// one of them, the ASCII one where there is one.
std::vector<uint32_t> foldto;

void makefold() {
  if (!foldto.empty()) return;
  foldto.resize(0x10000);
  for (uint32_t c = 0; c < 0x10000; c++) foldto[c] = c;
  std::map<uint16_t, std::vector<uint32_t>> alike;  // by folded code
  auto add = [&](const char *b, size_t n) {
    std::string u;
    long geta = 0;
    cs_stream st;
    cs_utf8(st, b, n, u, geta);
    cs_utf8_end(st, u, geta);
    if (geta || u.empty()) return;
    size_t i = 0;
    uint32_t ch = u8next(u, i);
    if (i != u.size() || ch >= 0x10000) return;
    char z[3] = {b[0], n > 1 ? b[1] : '\0', '\0'};
    uint16_t codes[MAXCODES];
    if (ustrcode(codes, z, 1) != 1) return;
    alike[codes[1]].push_back(ch);
  };
  for (unsigned b = 0x20; b < 0x100; b++) {
    char s = static_cast<char>(b);
    if (b != 0x7F && !sjlead(static_cast<unsigned char>(b))) add(&s, 1);
  }
  for (unsigned lead = 0x81; lead < 0x100; lead++)
    for (unsigned t = 0x40; t < 0x100 && sjlead(static_cast<unsigned char>(lead)); t++)
      if (sjtrail(static_cast<unsigned char>(t))) {
        char s[2] = {static_cast<char>(lead), static_cast<char>(t)};
        add(s, 2);
      }
  std::map<uint16_t, uint32_t> folded;  // by folded code
  std::vector<char> shown(0x10000);     // the pages show it
  for (auto &[code, chars] : alike) {
    uint32_t one = *std::min_element(chars.begin(), chars.end());
    for (uint32_t ch : chars)
      if (ch < 0x80 && !(ch >= 'A' && ch <= 'Z')) one = ch;
    for (uint32_t ch : chars) {
      foldto[ch] = one;
      shown[ch] = 1;
    }
    folded[code] = one;
  }
  // A character that no page shows may still be typed: the wave dash of
  // other systems for the full-width tilde of CP932, the minus sign for the
  // full-width hyphen.  It folds as the code it converts to, as a search
  // text typed at kvar's prompt would.
  for (uint32_t ch = 0x80; ch < 0x10000; ch++) {
    if (shown[ch] || (ch >= 0xD800 && ch < 0xE000)) continue;
    std::string u;
    u8put(u, ch);
    std::string cp = cs_from_utf8(u);
    if (cp.size() > 2 || cp == "\x81\xAC") continue;  // none: the geta mark
    uint16_t codes[MAXCODES];
    if (ustrcode(codes, cp.c_str(), 1) != 1) continue;
    auto f = folded.find(codes[1]);
    if (f != folded.end()) foldto[ch] = f->second;
  }
}

bool wordch(uint32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }
bool blank(uint32_t c) { return c <= ' ' || c == 0x7F; }

void foldline(std::string_view line, std::vector<uint32_t> &out) {
  out.clear();
  for (size_t i = 0; i < line.size();) out.push_back(searchfold(u8next(line, i)));
}

// The page finds a word's or a piece's shard by the same hash of its key:
// "w" and a word's first two characters, "b" and a piece.
uint32_t hashkey(uint32_t kind, uint32_t a, uint32_t b) {
  uint32_t h = 2166136261u;
  for (uint32_t c : {kind, a, b}) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// The bucket of a word ("w...") or a piece ("b..") as the index writes it.
int bucketof(std::string_view term) {
  size_t i = 0;
  uint32_t kind = u8next(term, i);
  uint32_t a = i < term.size() ? u8next(term, i) : 0;
  uint32_t b = i < term.size() ? u8next(term, i) : 0;
  // A word of one letter is kept under its letter alone; the page looks up
  // no word shorter than two.
  return static_cast<int>(hashkey(kind, a, b) >> (32 - FINEBITS));
}

// A byte that stands for itself in a string literal of a script.
bool plainbyte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != 0x7F && c != 0xE2; }

// A text for a script: a string literal that any text can be.
void jsstr(std::string &out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size(); i++) {
    size_t j = i;
    while (j < s.size() && plainbyte(static_cast<unsigned char>(s[j]))) j++;
    out.append(s, i, j - i);
    if (j == s.size()) break;
    i = j;
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 end a line in older scripts.
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '<') {
      out += "\\u003c";  // no "</script" even where a page holds the text
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string base36(unsigned long v) {
  char b[16];
  int n = 0;
  do {
    b[n++] = "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
    v /= 36;
  } while (v);
  std::string s;
  while (n) s += b[--n];
  return s;
}

std::string num(long n) { return std::to_string(n); }

void writefile(const std::string &path, std::string_view bytes) {
  hfile *f = xcreate(path);
  xwrite(f, bytes);
  xclose(f, path);
}

std::string searchdir() { return xset.out + "/search"; }

// ---------------------------------------------------------------------------
// The topic being written, in its worker.

struct srchtopic {
  std::string dir;    // its texts' folder (host path)
  std::string key;    // its folder as the page names it
  // By word and by piece (its two characters side by side in a number):
  // the messages that hold it.  Pieces are most of what a text gives, and a
  // number is quicker to look up than a text.
  std::unordered_map<std::string, std::vector<uint16_t>> words;
  std::unordered_map<uint64_t, std::vector<uint16_t>> pieces;
  std::string chunk;  // the texts of the run being gathered, as a script's data
  int nchunk;         // runs written
  std::vector<int> starts;  // the first number of each run
  long textbytes, storebytes;
  // The message being read.
  int no;
  std::string page, author, date, text;
  std::vector<xfile> files;  // written, put in place with the topic's pages
} st;

void addterm(std::vector<uint16_t> &v) {
  if (v.empty() || v.back() != st.no) v.push_back(static_cast<uint16_t>(st.no));
}

std::string piecetext(uint64_t key) {
  std::string term = "b";
  u8put(term, static_cast<uint32_t>(key >> 21));
  u8put(term, static_cast<uint32_t>(key & 0x1FFFFF));
  return term;
}

void addterms(const std::vector<uint32_t> &f) {
  std::string term;
  size_t n = f.size();
  for (size_t i = 0; i < n;) {
    if (!wordch(f[i])) {
      i++;
      continue;
    }
    size_t j = i;
    term = "w";
    for (; j < n && wordch(f[j]); j++)
      if (j - i < WORDMAX) term += static_cast<char>(f[j]);
    addterm(st.words[term]);
    i = j;
  }
  for (size_t i = 0; i + 1 < n; i++) {
    if (blank(f[i]) || blank(f[i + 1]) || (wordch(f[i]) && wordch(f[i + 1]))) continue;
    addterm(st.pieces[static_cast<uint64_t>(f[i]) << 21 | f[i + 1]]);
  }
}

void flushchunk() {
  if (st.chunk.empty()) return;
  st.nchunk++;
  std::string s = "kvs.text(";
  jsstr(s, st.key);
  s += "," + num(st.nchunk) + ",[" + st.chunk + "]);\n";
  std::string path = st.dir + "/" + num(st.nchunk) + ".js";
  hfile *f = xcreate(path);
  xwrite(f, s);
  st.files.push_back({f, path});
  st.storebytes += static_cast<long>(s.size());
  st.chunk.clear();
}

}  // namespace

uint32_t searchfold(uint32_t ch) {
  makefold();
  return ch < foldto.size() ? foldto[ch] : ch;
}

std::string searchlink(int depth) {
  std::string up;
  for (int i = 0; i < depth; i++) up += "../";
  return "<a href=\"" + up + U8(u8"search.html\">検索</a>");
}

void searchbegin(const xtopic &t) {
  makefold();
  xmkdir(searchdir());
  xmkdir(searchdir() + "/" + t.cfile);
  st.dir = searchdir() + "/" + t.cfile + "/" + t.tfile;
  xmkdir(st.dir);
  st.key = urlpart(t.cfile) + "/" + urlpart(t.tfile);
  st.words.clear();
  st.pieces.clear();
  st.chunk.clear();
  st.nchunk = 0;
  st.starts.clear();
  st.textbytes = st.storebytes = 0;
}

void searchmsg(const xtopic &, const xmsg &x, const std::string &page) {
  st.no = x.no;
  st.page = page;
  st.author = x.author;
  st.date.clear();
  shortdate(st.date, x.date);
  st.text.clear();
}

void searchtext(std::string_view utf8text) { st.text.append(utf8text); }

void searchdone() {
  if (!st.text.empty() && st.text.back() == '\n') st.text.pop_back();
  std::vector<uint32_t> f;
  foldline(st.author, f);
  addterms(f);
  std::string_view rest = st.text;
  for (;;) {
    size_t nl = rest.find('\n');
    foldline(rest.substr(0, nl), f);
    addterms(f);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  st.textbytes += static_cast<long>(st.author.size() + st.text.size());
  if (st.chunk.empty()) st.starts.push_back(st.no);
  else st.chunk += ",\n";
  st.chunk += "[" + num(st.no) + ",";
  jsstr(st.chunk, st.page);
  st.chunk += ",";
  jsstr(st.chunk, st.author);
  st.chunk += ",";
  jsstr(st.chunk, st.date);
  st.chunk += ",";
  jsstr(st.chunk, st.text);
  st.chunk += "]";
  if (st.chunk.size() >= CHUNKTEXT) flushchunk();
}

// The topic's words file: the offsets of its buckets (FINE + 1 numbers of
// four bytes, low byte first, from the end of the table), the buckets' lines
// "word TAB number,number..." (in base 36, each but the first less the one
// before it, as the index keeps them) and a last line: the bytes of text, the bytes
// of the text files, and the first number of each text file.
void searchend(const xtopic &, std::vector<xfile> &files) {
  flushchunk();
  struct entry {
    int bucket;
    std::string term;
    const std::vector<uint16_t> *nos;
  };
  std::vector<entry> order;
  order.reserve(st.words.size() + st.pieces.size());
  for (const auto &[term, nos] : st.words) order.push_back({bucketof(term), term, &nos});
  for (const auto &[key, nos] : st.pieces) {
    std::string term = piecetext(key);
    order.push_back({bucketof(term), std::move(term), &nos});
  }
  std::sort(order.begin(), order.end(), [](const entry &a, const entry &b) {
    return a.bucket != b.bucket ? a.bucket < b.bucket : a.term < b.term;
  });
  std::string head(HEADBYTES, '\0'), data;
  size_t k = 0;
  for (int b = 0; b <= FINE; b++) {
    for (; k < order.size() && order[k].bucket < b; k++) {
      data += order[k].term;
      char sep = '\t';
      int prev = 0;
      for (uint16_t n : *order[k].nos) {
        data += sep;
        data += base36(static_cast<unsigned long>(n - prev));
        prev = n;
        sep = ',';
      }
      data += '\n';
    }
    auto off = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; i++) head[4 * b + i] = static_cast<char>(off >> (8 * i));
  }
  data += num(st.textbytes) + " " + num(st.storebytes);
  for (int s : st.starts) data += " " + num(s);
  data += "\n";
  hfile *f = xcreate(st.dir + WORDSFILE);
  xwrite(f, head);
  xwrite(f, data);
  st.files.push_back({f, st.dir + WORDSFILE});
  files.insert(files.end(), st.files.begin(), st.files.end());
  st.files.clear();
  st.words.clear();
  st.pieces.clear();
}

// ---------------------------------------------------------------------------
// The end of the run: the index, the topics' table and the page.

namespace {

struct wordsfile {
  std::string path;
  hfile *f = nullptr;
  bool bad = false;

  // n bytes at pos, or false (said once, with the file's name).
  bool read(long pos, size_t n, std::string &out) {
    out.assign(n, '\0');
    if (bad) return false;
    if (!f) f = hf_open_host(path, "rb");
    if (f && hf_seek(f, pos) == 0 && hf_read(out.data(), n, f) == n) return true;
    syserr(cs_from_host(path).c_str());
    bad = true;
    return false;
  }
  // Everything from pos to the end.
  bool rest(long pos, std::string &out) {
    out.clear();
    if (bad) return false;
    if (!f) f = hf_open_host(path, "rb");
    if (f && hf_seek(f, pos) == 0) {
      char b[4096];
      size_t got;
      while ((got = hf_read(b, sizeof b, f)) > 0) out.append(b, got);
      if (!hf_error(f)) return true;
    }
    syserr(cs_from_host(path).c_str());
    bad = true;
    return false;
  }
  bool offset(int bucket, uint32_t &off) {
    std::string b;
    if (!read(4L * bucket, 4, b)) return false;
    off = 0;
    for (int i = 3; i >= 0; i--) off = off << 8 | static_cast<unsigned char>(b[i]);
    return true;
  }
  void close() {
    if (f) hf_close(f);
    f = nullptr;
  }
};

struct sitetopic {
  std::string name, key;
  wordsfile words;
  uint32_t bytes = 0;  // of its buckets
  long textbytes = 0, storebytes = 0;
  std::vector<long> starts;
};

// The page's script.  kvs.* are called by the files it loads.
const char *const SCRIPT = U8(u8R"JS(
"use strict";
const WORDMAX = 20, SHOWN = 100;
const FOLDS = new Map();
for (let i = 0; i < FOLD.length; i += 2) FOLDS.set(FOLD[i], FOLD[i + 1]);
const $ = id => document.getElementById(id);
const input = $("q"), list = $("hits"), status = $("status"), more = $("more");
const loads = new Map(), shards = new Map(), texts = new Map();
let meta = null;
const kvs = {
  meta(m) { meta = m; },
  shard(n, data) {
    const m = new Map();
    for (const line of data.split("\n")) {
      const t = line.indexOf("\t");
      if (t > 0) m.set(line.slice(0, t), line.slice(t + 1));
    }
    shards.set(n, m);
  },
  text(key, k, recs) { texts.set(key + "/" + k, recs); },
};
window.kvs = kvs;

function load(src) {
  if (!loads.has(src))
    loads.set(src, new Promise((ok, fail) => {
      const s = document.createElement("script");
      s.src = src;
      s.onload = ok;
      s.onerror = () => { loads.delete(src); fail(new Error(src)); };
      document.head.appendChild(s);
    }));
  return loads.get(src);
}

function fold(s) {
  const a = [];
  for (const ch of s) {
    const c = ch.codePointAt(0);
    a.push(FOLDS.has(c) ? FOLDS.get(c) : c);
  }
  return a;
}
const isword = c => (c >= 48 && c <= 57) || (c >= 97 && c <= 122);
const isblank = c => c <= 32 || c === 127;
function shardof(kind, a, b) {
  let h = 0x811c9dc5;
  for (const c of [kind, a, b]) { h ^= c; h = Math.imul(h, 0x01000193); }
  return meta.bits ? (h >>> 0) >>> (32 - meta.bits) : 0;
}

// The words (looked up by their beginning) and the pieces of a search text.
function terms(q) {
  const out = [];
  for (let i = 0; i < q.length;) {
    if (!isword(q[i])) { i++; continue; }
    let j = i;
    while (j < q.length && isword(q[j])) j++;
    if (j - i >= 2)
      out.push({ prefix: true, shard: shardof(119, q[i], q[i + 1]),
                 term: "w" + String.fromCodePoint(...q.slice(i, Math.min(j, i + WORDMAX))) });
    i = j;
  }
  for (let i = 0; i + 1 < q.length; i++)
    if (!isblank(q[i]) && !isblank(q[i + 1]) && !(isword(q[i]) && isword(q[i + 1])))
      out.push({ prefix: false, shard: shardof(98, q[i], q[i + 1]),
                 term: "b" + String.fromCodePoint(q[i], q[i + 1]) });
  return out;
}

// A list of messages: topic * 65536 + number, ascending.
function postings(text, out) {
  for (const part of text.split(";")) {
    const c = part.indexOf(":");
    const topic = parseInt(part.slice(0, c), 36) * 65536;
    let n = 0;
    for (const d of part.slice(c + 1).split(",")) { n += parseInt(d, 36); out.push(topic + n); }
  }
  return out;
}
function messages(t) {
  const m = shards.get(t.shard), out = [];
  if (!m) return out;
  if (!t.prefix) return m.has(t.term) ? postings(m.get(t.term), out) : out;
  for (const [term, text] of m) if (term.startsWith(t.term)) postings(text, out);
  out.sort((a, b) => a - b);
  return out.filter((v, i) => i === 0 || out[i - 1] !== v);
}
function both(a, b) {
  const out = [];
  for (let i = 0, j = 0; i < a.length && j < b.length;) {
    if (a[i] < b[j]) i++;
    else if (a[i] > b[j]) j++;
    else { out.push(a[i]); i++; j++; }
  }
  return out;
}

// Where in a folded line the folded search text stands.
function places(f, q) {
  const at = [];
  next: for (let i = 0; i + q.length <= f.length; i++) {
    for (let j = 0; j < q.length; j++) if (f[i + j] !== q[j]) continue next;
    if (isword(q[0]) && i > 0 && isword(f[i - 1])) continue;
    at.push(i);
    i += q.length - 1;
  }
  return at;
}

function chunkof(topic, n) {
  const s = meta.topics[topic][2];
  let lo = 0, hi = s.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (s[mid] <= n) lo = mid; else hi = mid - 1;
  }
  return lo + 1;
}

function say(text, state) {
  status.textContent = text;
  document.body.dataset.state = state;
}

function marked(line, at, len) {
  const chars = Array.from(line), div = document.createElement("div");
  div.className = "line";
  let from = 0;
  // A long line is shown from a little before its first place.
  if (at.length && at[0] > 60) {
    from = at[0] - 30;
    div.append("…");
  }
  for (const a of at) {
    div.append(chars.slice(from, a).join(""));
    const m = document.createElement("mark");
    m.textContent = chars.slice(a, a + len).join("");
    div.append(m);
    from = a + len;
  }
  div.append(chars.slice(from).join(""));
  return div;
}

function show(topic, rec, line, at, len, others) {
  const [no, page, author, date] = rec, t = meta.topics[topic];
  const li = document.createElement("li"), a = document.createElement("a");
  a.href = t[1] + "/" + page + "#m" + no;
  a.textContent = t[0] + " #" + no;
  const who = document.createElement("span");
  who.className = "meta";
  who.textContent = " " + author + " " + date;
  li.append(a, who);
  if (line === 0) {
    const d = marked(author, at, len);
    d.prepend("投稿者: ");
    li.append(d);
  } else {
    li.append(marked(rec[4].split("\n")[line - 1], at, len));
  }
  if (others) {
    const o = document.createElement("span");
    o.className = "meta";
    o.textContent = "ほかに " + others + " 行";
    li.append(o);
  }
  list.append(li);
}

let run = 0;          // the search under way; an older one stops at its next step
let job = null;       // the messages left to compare, for "more"

async function go(my) {
  const j = job;
  let shownnow = 0;
  while (j.next < j.cands.length) {
    const key = j.cands[j.next], topic = Math.floor(key / 65536);
    const t = meta.topics[topic], k = chunkof(topic, key % 65536);
    try { await load("search/" + t[1] + "/" + k + ".js"); } catch (e) {
      say("読めないファイルがあります: " + e.message, "done");
      return;
    }
    if (my !== run) return;
    const recs = texts.get(t[1] + "/" + k);
    const byno = new Map(recs.map(r => [r[0], r]));
    // The messages of this text file, compared at once.
    for (; j.next < j.cands.length; j.next++) {
      const c = j.cands[j.next];
      if (Math.floor(c / 65536) !== topic || chunkof(topic, c % 65536) !== k) break;
      const rec = byno.get(c % 65536);
      if (!rec) continue;
      const lines = [rec[2]].concat(rec[4].split("\n"));
      let first = -1, at = null, others = 0;
      lines.forEach((l, i) => {
        const p = places(fold(l), j.q);
        if (!p.length) return;
        if (first < 0) { first = i; at = p; } else others++;
      });
      if (first < 0) continue;
      j.found++;
      show(topic, rec, first, at, j.q.length, others);
      if (++shownnow >= SHOWN && j.next + 1 < j.cands.length) {
        j.next++;
        more.hidden = false;
        say(j.found + " 件まで表示しています。", "more");
        return;
      }
    }
    say(j.found + " 件…", "busy");
  }
  more.hidden = true;
  if (j.found) say(j.found + " 件のメッセージが見つかりました。", "done");
  else say("「" + j.raw + "」は見つかりませんでした。", "done");
}

async function search() {
  const my = ++run, raw = input.value;
  // The state shown from here on is that of this text: whoever waits for its results can tell
  // them from those of the text typed before.
  document.body.dataset.query = raw;
  let q = fold(raw);
  while (q.length && isblank(q[0])) q.shift();
  while (q.length && isblank(q[q.length - 1])) q.pop();
  list.textContent = "";
  more.hidden = true;
  job = null;
  try { history.replaceState(null, "", raw ? "#q=" + encodeURIComponent(raw) : location.pathname); } catch (e) {}
  if (!q.length) { say("", "idle"); return; }
  say("検索中…", "busy");
  let ts;
  try {
    await load("search/meta.js");
    if (my !== run) return;
    ts = terms(q);
    if (!ts.length) { say("2 文字以上を入れてください。", "short"); return; }
    await Promise.all([...new Set(ts.map(t => t.shard))].map(n => load("search/i/" + n + ".js")));
  } catch (e) {
    say("読めないファイルがあります: " + e.message, "done");
    return;
  }
  if (my !== run) return;
  // The rarest first: the others only narrow it.
  const lists = ts.map(messages).sort((a, b) => a.length - b.length);
  let cands = lists[0];
  for (let i = 1; i < lists.length && cands.length; i++) cands = both(cands, lists[i]);
  job = { q, raw, cands, next: 0, found: 0 };
  await go(my);
}

let timer = 0;
input.addEventListener("input", () => {
  clearTimeout(timer);
  timer = setTimeout(search, 120);
});
more.addEventListener("click", () => {
  if (!job) return;
  more.hidden = true;
  say("検索中…", "busy");
  go(run);
});
const h = location.hash.match(/^#q=(.*)$/);
if (h) { input.value = decodeURIComponent(h[1]); search(); }
else say("", "idle");
)JS");

// What the search page adds to the site's style.
const char *const PAGESTYLE =
    "input{box-sizing:border-box;width:100%;font-size:1.1em;padding:.35em .5em}"
    "ol{list-style:none;margin:0;padding:0}"
    "li{border-top:1px solid #ccc;padding:.45em 0;overflow-wrap:anywhere}"
    ".line{font-size:.95em;white-space:pre-wrap}"
    "mark{background:#ffe066;color:inherit}"
    "details{margin-top:1.2em;font-size:.92em}";

std::string kbytes(long n) { return num((n + 1023) / 1024) + " KB"; }

void writepage(const char *style, long textbytes, long storebytes, long indexbytes) {
  std::string fold;
  for (uint32_t c = 0; c < foldto.size(); c++)
    if (foldto[c] != c) fold += (fold.empty() ? "" : ",") + num(c) + "," + num(foldto[c]);
  long pct = textbytes ? (indexbytes * 100 + textbytes / 2) / textbytes : 0;
  std::string p =
      U8(u8"<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>検索</title>\n<style>");
  p += style;
  p += PAGESTYLE;
  p += U8(u8"</style></head>\n<body data-state=\"idle\">\n"
          "<nav><a href=\"index.html\">会議の一覧</a> › 検索</nav>\n<h1>メッセージの検索</h1>\n"
          "<form role=\"search\" onsubmit=\"return false\"><input id=\"q\" type=\"search\" "
          "autocomplete=\"off\" autofocus aria-label=\"探す語\" placeholder=\"語か日本語の 2 文字以上\">"
          "</form>\n<p id=\"status\" class=\"meta\" aria-live=\"polite\"></p>\n<ol id=\"hits\"></ol>\n"
          "<p><button id=\"more\" type=\"button\" hidden>さらに表示</button></p>\n"
          "<noscript><p>この検索には JavaScript が要ります。</p></noscript>\n"
          "<details><summary>探しかた</summary>\n"
          "<p>大文字と小文字、半角と全角の英数字と記号、PC で二つのコードを持つ文字は区別しません。"
          "日本語はどの 2 文字以上の部分でも見つかります。英数字の語は語の頭から探します: "
          "「prog」で program は見つかりますが、「gram」では見つかりません。"
          "kvarsearch はどの部分でも見つけ、1 文字でも探します。</p>\n<p class=\"meta\">索引は ");
  p += kbytes(indexbytes) + U8(u8"、探す本文 (UTF-8) は ") + kbytes(textbytes) + U8(u8"、索引は本文の ") +
       num(pct) + U8(u8"% です。結果を示すための本文の写しが ") + kbytes(storebytes) +
       U8(u8" あります。</p>\n</details>\n<script>\nconst FOLD = [") + fold + "];\n" + SCRIPT +
       "</script>\n</body></html>\n";
  writefile(xset.out + "/search.html", p);
}

}  // namespace

void searchfinish(const std::vector<xwritten> &site, const char *style) {
  makefold();
  xmkdir(searchdir());
  xmkdir(searchdir() + "/i");
  std::vector<sitetopic> tops(site.size());
  uint64_t total = 0;
  long textbytes = 0, storebytes = 0;
  for (size_t i = 0; i < site.size(); i++) {
    sitetopic &s = tops[i];
    s.name = site[i].conf + "/" + site[i].topic;
    s.key = urlpart(site[i].cfile) + "/" + urlpart(site[i].tfile);
    s.words.path = searchdir() + "/" + site[i].cfile + "/" + site[i].tfile + WORDSFILE;
    std::string line;
    if (!s.words.offset(FINE, s.bytes) || !s.words.rest(static_cast<long>(HEADBYTES + s.bytes), line)) continue;
    const char *p = line.c_str();
    char *end;
    s.textbytes = strtol(p, &end, 10);
    s.storebytes = strtol(end, &end, 10);
    for (long v; (v = strtol(end, &end, 10)) > 0;) s.starts.push_back(v);
    s.words.close();
    total += s.bytes;
    textbytes += s.textbytes;
    storebytes += s.storebytes;
  }
  int bits = 0;
  while (bits < FINEBITS && (total >> bits) > SHARDBYTES) bits++;
  int nshards = 1 << bits;
  int passes = static_cast<int>(total / PASSBYTES) + 1;
  int per = std::max(1, (nshards + passes - 1) / passes);
  long indexbytes = 0;
  for (int from = 0; from < nshards; from += per) {
    int to = std::min(nshards, from + per);
    int b0 = from << (FINEBITS - bits), b1 = to << (FINEBITS - bits);
    std::vector<std::map<std::string, std::string>> shard(to - from);
    std::string data;
    for (size_t i = 0; i < tops.size(); i++) {
      sitetopic &s = tops[i];
      uint32_t o0, o1;
      if (s.words.bad || !s.words.offset(b0, o0) || !s.words.offset(b1, o1) || o1 < o0 ||
          !s.words.read(static_cast<long>(HEADBYTES + o0), o1 - o0, data))
        continue;
      s.words.close();
      std::string_view rest = data;
      while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string term(line.substr(0, tab));
        int sh = bucketof(term) >> (FINEBITS - bits);
        if (sh < from || sh >= to) continue;
        std::string &post = shard[sh - from][term];
        if (!post.empty()) post += ';';
        post += base36(i) + ":";
        post.append(line.substr(tab + 1));
      }
    }
    for (int sh = from; sh < to; sh++) {
      std::string body;
      for (const auto &[term, post] : shard[sh - from]) body += term + "\t" + post + "\n";
      std::string s = "kvs.shard(" + num(sh) + ",";
      jsstr(s, body);
      s += ");\n";
      writefile(searchdir() + "/i/" + num(sh) + ".js", s);
      indexbytes += static_cast<long>(s.size());
    }
  }
  std::string m = "kvs.meta({bits:" + num(bits) + ",topics:[";
  for (size_t i = 0; i < tops.size(); i++) {
    const sitetopic &s = tops[i];
    m += i ? ",\n[" : "\n[";
    jsstr(m, s.name);
    m += ",";
    jsstr(m, s.key);
    m += ",[";
    for (size_t k = 0; k < s.starts.size(); k++) m += (k ? "," : "") + num(s.starts[k]);
    m += "]]";
  }
  m += "]});\n";
  writefile(searchdir() + "/meta.js", m);
  indexbytes += static_cast<long>(m.size());
  writepage(style, textbytes, storebytes, indexbytes);
  // The words files stay: a later run that writes some topics only builds
  // the index from them and from those of the topics it leaves as they are.
  for (sitetopic &s : tops) s.words.close();
}
