// mklog: writes captured terminal sessions of the conferencing service, as a
// member's communication program recorded them (Shift-JIS, CR LF), for tests,
// samples and benchmarks.  The output depends only on the options and the
// seed, and a manifest lists every message written so that a test can check
// what the reader's scanner finds in the file.
//
// The generator proves its own output while it writes: every text line is
// tested against the reader's end-of-text rules piece by piece (the reader
// takes a long line in pieces of 100 bytes), the first line after a text must
// end it, and no dialogue line may look like a message separator.  A failure
// of these checks is a fault of this program and stops it.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Limits of the reader that the generated captures must respect.

constexpr int MAXMSGNO = 16383;    // highest message number the index holds
constexpr int MAXCONF = 360;       // conference table
constexpr int MAXTOPIC = 26;       // topic slots besides the bulletin board's
constexpr int PIECE = 100;         // the reader's line buffer, line feed included
constexpr int LOOKAHEAD = 24;      // messages generated ahead of the capture
constexpr int SKIPPCT = 6;         // messages that no session ever captures
// The reader keeps file positions in 32 bits; stay well below that.
constexpr int64_t MAXBYTES = ((int64_t)1 << 31) - ((int64_t)1 << 20);

// ---------------------------------------------------------------------------
// A small PRNG of our own, so that a seed gives the same bytes everywhere.

struct rng {
  uint64_t s;
  uint64_t next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return n ? (uint32_t)(((next() >> 32) * n) >> 32) : 0; }
  int range(int lo, int hi) { return lo + (int)below((uint32_t)(hi - lo + 1)); }
  bool chance(int pct) { return (int)below(100) < pct; }
  template <class T, size_t N> const T &pick(const T (&a)[N]) { return a[below(N)]; }
};

// ---------------------------------------------------------------------------
// The reader's view of a captured line, mirrored here so that the generator
// can prove what it writes.  A piece is what one read of the reader's line
// buffer returns: up to 100 bytes, the line feed only with the last piece.

bool starts(std::string_view l, std::string_view p) { return l.substr(0, p.size()) == p; }

bool issep(std::string_view l) {
  size_t b = 0, q = 0, n = l.size();
  if (q < n && l[q] == '*') q++;
  if (q < n && l[q] == 'R') {
    while (q < n && l[q] != ':' && l[q] != '\n' && l[q] != '\0') q++;
    if (q >= n || l[q] != ':') return false;
    b = ++q;
  }
  while (q < n && l[q] == '=') q++;
  return q < n && l[q] == '\n' && (q - b == 10 || q - b == 26);
}

const char *const notices[] = {
    "次の分科会に参加",       "次の会議/分科会",         "この分科会にメッセージ",
    "この分科会で読んでいない", "この分科会では読んでいな", "この分科会はこれ以上",
    "この分科会はリードオンリー", "メッセージNoを入力して下さい", "読み込み方向は",
    "読み込みを行う方向は",   "読んでいないメッセージ",   "会議で読んでいないメッセージ",
    "参加会議を一巡しました。", "会議の状態を調べています。", "他にコメントは",
};

bool isend(std::string_view l) {
  l = l.substr(0, l.find('\0'));
  if (issep(l)) return true;
  if (l.size() >= 2 && l[0] == 'R' &&
      (l[1] == ':' || ((l[1] == 'f' || l[1] == 'B') && l.size() >= 3 && l[2] == ':')))
    return true;
  if (starts(l, "Read") && l.find(':') != l.npos) return true;
  unsigned char c = l.empty() ? 0 : (unsigned char)l[0];
  if ((c < 0x80 && isalnum(c)) || c == '\'')
    return l.find("に参加します。") != l.npos && l.find("メッセージが") != l.npos;
  for (const char *p : notices)
    if (starts(l, p)) return true;
  return false;
}

// True if test holds for any piece of the line c (given without its line end).
template <class F>
bool anypiece(std::string_view c, F test) {
  static std::string line;
  line.assign(c.data(), c.size());
  line += '\n';
  std::string_view v(line);
  for (size_t i = 0; i < v.size(); i += PIECE)
    if (test(v.substr(i, PIECE))) return true;
  return false;
}

bool firstpiece_ends(std::string_view c) {
  std::string line(c.substr(0, PIECE));
  if (c.size() < PIECE) line += '\n';
  return isend(line);
}

[[noreturn]] void fault(const char *what, std::string_view line) {
  fprintf(stderr, "mklog: internal fault: %s: %.*s\n", what, (int)line.size(), line.data());
  exit(3);
}

// ---------------------------------------------------------------------------
// Calendar: seconds since 1970 in civil time, with no time zone.

const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct civil {
  int year, mon, mday, hour, min, sec, wday;  // mon 0-11
};

civil tocivil(int64_t t) {
  int64_t days = t / 86400, rem = t % 86400;
  civil c{};
  c.wday = (int)((days + 4) % 7);  // 1970-01-01 was a Thursday
  c.hour = (int)(rem / 3600);
  c.min = (int)(rem / 60 % 60);
  c.sec = (int)(rem % 60);
  int64_t z = days + 719468, era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  c.mday = (int)(doy - (153 * mp + 2) / 5 + 1);
  int m = (int)(mp < 10 ? mp + 3 : mp - 9);
  c.year = (int)(yoe + era * 400 + (m <= 2));
  c.mon = m - 1;
  return c;
}

int64_t fromcivil(int y, int m, int d) {  // m 1-12
  y -= m <= 2;
  int64_t era = y / 400, yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return (era * 146097 + doe - 719468) * 86400;
}

// "Fri Jan 12 10:23:45 2001": the date as the service writes it.
std::string datestr(int64_t t, bool padday) {
  civil c = tocivil(t);
  char b[40];
  snprintf(b, sizeof b, padday ? "%s %s %2d %02d:%02d:%02d %d" : "%s %s %02d %02d:%02d:%02d %d",
           weekdays[c.wday], months[c.mon], c.mday, c.hour, c.min, c.sec, c.year);
  return b;
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  char b[512];
  va_list a;
  va_start(a, f);
  vsnprintf(b, sizeof b, f, a);
  va_end(a);
  return b;
}

// ---------------------------------------------------------------------------
// Names and texts.

struct theme {
  const char *conf;
  const char *topics[6];
};
const theme themes[] = {
    {"lounge", {"chat", "news", "intro", "misc", "events", nullptr}},
    {"tech", {"unix", "dos", "network", "hardware", "lang", "modem"}},
    {"hobby", {"photo", "garden", "fishing", "cooking", "trains", nullptr}},
    {"books", {"sf", "mystery", "manga", "poetry", nullptr, nullptr}},
    {"music", {"rock", "jazz", "classic", "idol", nullptr, nullptr}},
    {"travel", {"japan", "asia", "europe", "rail", nullptr, nullptr}},
    {"games", {"shogi", "go", "rpg", "puzzle", nullptr, nullptr}},
    {"sports", {"baseball", "soccer", "sumo", "tennis", nullptr, nullptr}},
    {"food", {"ramen", "sake", "sweets", nullptr, nullptr, nullptr}},
    {"cinema", {"anime", "western", "review", nullptr, nullptr, nullptr}},
    {"pets", {"cats", "dogs", "fish", nullptr, nullptr, nullptr}},
    {"study", {"english", "math", "exam", nullptr, nullptr, nullptr}},
};
const char *const spare_topics[] = {"chat", "misc", "help", "news", "free", "qa", "talk", "log"};

const char *const users[] = {
    "taro",     "hanako",    "jiro",    "k-suzuki", "yamachan", "mori_t",  "tanaka",
    "sato.k",   "nakamura12", "ikeda",  "kobayashi", "yoshi",   "m_watanabe", "ito-san",
    "kato99",   "hiro",      "neko",    "pochi",    "zel00123", "sasaki",  "ogawa",
    "fujii",    "kenji",     "aki",     "misaki",   "ryo",      "takeshi_k", "yuko",
    "momo",     "Ken",       "ZEL04567", "hasegawa_jr",
};
const char *const board_users[] = {"Taro Yamada", "Hanako Sato", "Sysop", "Jiro Suzuki",
                                   "K. Tanaka", "Admin Office", "Yuko Mori", "Ken Ito"};

const char *const jp[] = {
    "こんにちは。", "お久しぶりです。", "はじめまして、よろしくお願いします。",
    "昨日の件ですが、", "なるほど、そういうことでしたか。", "私もそう思います。",
    "ちょっと気になったので書いてみます。", "今日はいい天気でしたね。",
    "週末は雨になるそうです。", "そのソフトは使ったことがありません。",
    "モデムを 9600bps に買い換えました。", "電話代が心配です。",
    "夜中のアクセスは快適ですね。", "また今度オフ会をやりましょう。",
    "新宿で集まるのはどうでしょうか。", "ご意見ありがとうございました。",
    "詳しい方、教えてください。", "マニュアルには何も書いてありませんでした。",
    "表示がおかしいのはフォントのせいかもしれません。", "漢字コードの問題だと思います。",
    "このあたりは人によって違うようです。", "まだ試していませんが、", "結局うまくいきました。",
    "ところで、", "それでは、また。", "では失礼します。", "（笑）", "雑談ですが、",
    "東京は寒いです。", "大阪から書いています。", "仕事が忙しくてなかなか読めません。",
    "ログを読み返してみました。", "前の発言に補足します。", "誤字がありました、すみません。",
    "写真を撮りに行ってきました。", "桜がきれいでした。", "新しい本を読み始めました。",
    "ラーメンがおいしい店を見つけました。", "電車で二時間かかりました。",
    "将棋の話題で盛り上がっていますね。", "ソースを見ると分かりますが、",
    "メモリが足りないと言われます。", "ＣＯＮＦＩＧ．ＳＹＳ を書き換えてみてください。",
    "全角の英数字も混ぜてみます。", "機種依存文字は使わないでください。",
    "ソフトの表示能力について。", "予定表を作りました。", "申し訳ありません。",
    "十時ごろに接続します。", "PC-9801 で試しました。", "MS-DOS 3.3 です。",
    "ＲＳ−２３２Ｃのケーブルを買いました。", "駅前の本屋で見かけました。",
    "来月は京都に行く予定です。", "その曲は知りませんでした。", "面白かったです。",
    "賛成です。", "反対意見もありそうですね。", "ダウンロードに三十分かかりました。",
};
const char *const hankaku[] = {"ｺﾝﾆﾁﾊ", "ﾃｽﾄﾃﾞｽ", "ｱﾘｶﾞﾄｳｺﾞｻﾞｲﾏｼﾀ", "ﾓﾃﾞﾑｦｶｲﾏｼﾀ", "ﾊﾟｿｺﾝﾂｳｼﾝ",
                               "ﾖﾛｼｸ!", "ｵﾔｽﾐﾅｻｲ", "ｶﾀｶﾅﾃﾞｽｶﾞ ﾖﾒﾏｽｶ?"};
const char *const ascii[] = {
    "Hello from the other side of the modem.", "I tried it on my PC-9801 and it worked.",
    "See you at the next meeting.", "The patch is on the library board.",
    "BTW, the upload failed twice.", "Thanks for the info!",
    "My config: 640KB, 20MB HDD, 2400bps.", "C:\\>dir /w", "Wait for the next version.",
    "Rain or shine, we meet on Sunday.", "Really? I did not know that.", "Reply below.",
    "OK.", "12345 is the number to remember.", "'quoted' words are fine too.",
    "  name      size", "  kvar.exe  51234", "Reading it twice helps.",
};
// Characters that the PC held under two codes (NEC row 13 and the JIS codes
// of the same characters, NEC-selected IBM extensions and IBM extensions),
// and a user-defined character, which stands for nothing off its machine.
const char *const kishu[] = {
    "\x87\x40\x87\x41\x87\x42",   // circled 1 2 3, NEC row 13
    "\x87\x90 \x81\xE0",           // nearly equal, NEC and JIS
    "\x87\x9A \x81\xE6",           // because, NEC and JIS
    "\xED\x40 \xFA\x5C",           // a kanji, NEC-selected IBM and IBM
    "\xEE\xEF \xFA\x40",           // small roman one, NEC-selected IBM and IBM
    "\x87\x54 \xFA\x4A",           // roman one, NEC and IBM
    "\x87\x8A \xFA\x58",           // incorporated, NEC and IBM
    "\xF0\x40",                      // user-defined
};
// Lines that come close to what ends a text, without ending it.
const char *const nearmiss[] = {
    "===========", "=========", "=========================", "===========================",
    "*==========", "========== x", "R", "RAM: 640KB", "Rain: 80%", "RS:232C",
    "Re: your message", "Reaction: none", "ReAd: this", " Read: indented",
    "lounge/chat に参加します。と表示されました。",
    "「lounge/chat に参加します。メッセージが 3 個あります。」と出ました。",
    "次の分科会には参加しません。", "読み込みが遅いです。", "このメッセージは長いです。",
    "-----", "R(15)", "RB(15):", "Rf", "RS(15):",
};

// ---------------------------------------------------------------------------
// The world: conferences, their topics and the messages posted in them.

struct msg {
  int no;
  int orig;          // the message it comments on, 0 none
  int author;        // into users, or board_users on a bulletin board
  int64_t date;
  bool captured;     // shown in some session
  bool commented;    // another message comments on it
  bool others;       // a later comment on the same message exists
};

struct topic {
  int conf;
  std::string name;
  bool board;
  int first;
  int next;           // the number the next posted message gets
  int seen;           // the number the member read last
  int64_t lastdate;
  bool retired;       // no numbers left; a successor may have taken its place
  std::deque<msg> pending;  // posted, not yet read
};

struct conference {
  std::string name;
  std::vector<int> topics;  // into the topic table, the bulletin board too
};

struct options {
  uint64_t seed = 1;
  long long nmsg = -1;
  long long nbytes = -1;
  int nconf = 3;
  int ntopic = 4;
  int commentpct = 30;
  int nboard = 1;
  int first = 0;      // 0: chosen per topic
  char order = 's';   // s sessions, g messages grouped by topic, r round robin
  int kishupct = 0;   // text lines with characters of one machine
  const char *out = nullptr;
  const char *manifest = nullptr;
};

struct gen {
  options o;
  rng r;
  std::vector<conference> confs;
  std::vector<topic> topics;
  int member;               // the user who captured the sessions
  int64_t t0, span;         // the calendar of the whole capture
  int64_t start = 0;        // log-in time of the current session
  int64_t lastoff = 0;      // log-off time of the session before
  int perTopic = 20;        // at most this many messages read per topic visit
  long long count = 0;      // messages written

  FILE *f = nullptr, *mf = nullptr;
  std::string buf, mbuf;
  int64_t pos = 0;          // file offset of the next line
  bool textopen = false;    // a message's text was written last
  bool verbose = false;     // header mode of the current session
};

double progress(const gen &g) {
  double p = 0;
  if (g.o.nmsg > 0) p = (double)g.count / (double)g.o.nmsg;
  if (g.o.nbytes > 0) p = std::max(p, (double)g.pos / (double)g.o.nbytes);
  return p > 1 ? 1 : p;
}

bool reached(const gen &g) {
  return (g.o.nmsg >= 0 && g.count >= g.o.nmsg) || (g.o.nbytes >= 0 && g.pos >= g.o.nbytes);
}

bool done(const gen &g) { return reached(g) || g.pos >= MAXBYTES; }

// Sessions are spread over the years by the progress through the file, so
// that a capture of any size spans the same years.
int64_t sessiontime(gen &g) {
  int64_t t = g.t0 + (int64_t)(progress(g) * (double)g.span);
  return std::max(t, g.lastoff + g.r.range(60, 1800));
}

int addtopic(gen &g, int conf, std::string name, bool board) {
  topic t;
  t.conf = conf;
  t.name = std::move(name);
  t.board = board;
  t.first = g.o.first ? g.o.first : (g.r.chance(50) ? 1 : g.r.range(2, 2000));
  t.next = t.first;
  t.seen = t.first - 1;
  t.lastdate = g.t0 - g.r.range(0, 90 * 86400);
  t.retired = false;
  g.topics.push_back(std::move(t));
  g.confs[conf].topics.push_back((int)g.topics.size() - 1);
  return (int)g.topics.size() - 1;
}

bool hastopic(const gen &g, int conf, std::string_view name) {
  for (int i : g.confs[conf].topics)
    if (!g.topics[i].board && g.topics[i].name == name) return true;
  return false;
}

int ntopics(const gen &g, int conf) {
  int n = 0;
  for (int i : g.confs[conf].topics) n += !g.topics[i].board;
  return n;
}

void makeworld(gen &g) {
  for (int c = 0; c < g.o.nconf; c++) {
    conference k;
    int nt = (int)(sizeof themes / sizeof themes[0]);
    k.name = c < nt ? themes[c].conf : fmt("club%03d", c + 1);
    g.confs.push_back(k);
    for (int i = 0; i < g.o.ntopic; i++) {
      std::string name;
      if (c < nt && i < 6 && themes[c].topics[i]) name = themes[c].topics[i];
      for (const char *s : spare_topics)
        if (name.empty() && !hastopic(g, c, s)) name = s;
      for (int j = 1; name.empty() || hastopic(g, c, name); j++) name = fmt("t%02d", j);
      addtopic(g, c, name, false);
    }
    if (c < g.o.nboard) addtopic(g, c, "bulletin.old", true);
  }
}

// A full topic has no numbers left; the conference opens a successor with the
// same name and a digit, as long as the reader's topic table has room.
void succeed(gen &g, int ti) {
  topic &t = g.topics[ti];
  if (t.board || ntopics(g, t.conf) >= MAXTOPIC) return;
  std::string base = t.name;
  while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
  for (int j = 2;; j++) {
    std::string name = base + std::to_string(j);
    if (!hastopic(g, t.conf, name)) {
      addtopic(g, t.conf, name, false);
      return;
    }
  }
}

int pickorig(gen &g, const topic &t, int no) {
  int lo = std::max(1, t.first - 500);
  int r = (int)g.r.below(100);
  int o;
  if (r < 70) o = no - g.r.range(1, 10);
  else if (r < 92) o = no - g.r.range(1, 100);
  else o = g.r.range(lo, no - 1);
  return std::max(o, lo);
}

void post(gen &g, topic &t) {
  msg m{};
  m.no = t.next++;
  m.captured = !g.r.chance(SKIPPCT);
  m.author = t.board ? (int)g.r.below(sizeof board_users / sizeof board_users[0])
                     : (g.r.chance(8) ? g.member : (int)g.r.below(sizeof users / sizeof users[0]));
  if (!t.board && m.no > std::max(1, t.first - 500) && g.r.chance(g.o.commentpct)) {
    m.orig = pickorig(g, t, m.no);
    bool prev = false;
    for (auto it = t.pending.rbegin(); it != t.pending.rend(); ++it) {
      if (it->no == m.orig) it->commented = true;
      if (!prev && it->orig == m.orig) it->others = prev = true;
    }
  }
  t.pending.push_back(m);
}

void refill(gen &g, topic &t) {
  while ((int)t.pending.size() < LOOKAHEAD && t.next <= MAXMSGNO) post(g, t);
}

bool exhausted(topic &t) { return t.pending.empty() && t.next > MAXMSGNO; }

// The next message the member can read in t, dropping those never captured;
// false when the topic has no numbers left.
bool peek(gen &g, topic &t) {
  for (;;) {
    refill(g, t);
    if (t.pending.empty()) return false;
    if (t.pending.front().captured) return true;
    t.pending.pop_front();
  }
}

int pick(gen &g) {
  std::vector<int> open, boards;
  for (int i = 0; i < (int)g.topics.size(); i++) {
    topic &t = g.topics[i];
    if (!peek(g, t)) continue;
    (t.board ? boards : open).push_back(i);
  }
  if (!boards.empty() && (open.empty() || g.r.chance(10))) return boards[g.r.below(boards.size())];
  if (open.empty()) return -1;
  return open[g.r.below(open.size())];
}

// ---------------------------------------------------------------------------
// Output.  Every line gets CR LF; pos is the file offset of the next line.

enum kind { dialog, sepline, header, text };

void flush(gen &g) {
  if (!g.buf.empty() && fwrite(g.buf.data(), 1, g.buf.size(), g.f) != g.buf.size()) {
    fprintf(stderr, "mklog: %s: %s\n", g.o.out ? g.o.out : "standard output", strerror(errno));
    exit(1);
  }
  g.buf.clear();
  if (g.mf && !g.mbuf.empty() && fwrite(g.mbuf.data(), 1, g.mbuf.size(), g.mf) != g.mbuf.size()) {
    fprintf(stderr, "mklog: %s: %s\n", g.o.manifest, strerror(errno));
    exit(1);
  }
  g.mbuf.clear();
}

void put(gen &g, kind k, std::string_view s) {
  if (s.find_first_of("\r\n\x1a", 0) != s.npos || s.find('\0') != s.npos) fault("control byte", s);
  if (g.textopen && k != text && !firstpiece_ends(s)) fault("text not ended", s);
  switch (k) {
    case dialog:
      if (anypiece(s, issep)) fault("separator in dialogue", s);
      break;
    case sepline:
      if (!issep(std::string(s) + '\n')) fault("not a separator", s);
      break;
    case header:
      if (s.size() >= PIECE) fault("header line too long", s);
      break;
    case text:
      if (anypiece(s, isend)) fault("text line ends the text", s);
      break;
  }
  if (k != text) g.textopen = false;
  g.buf.append(s);
  g.buf.append("\r\n");
  g.pos += (int64_t)s.size() + 2;
  if (g.buf.size() >= (1u << 20)) flush(g);
}

void say(gen &g, const char *f, ...) __attribute__((format(printf, 2, 3)));
void say(gen &g, const char *f, ...) {
  char b[256];
  va_list a;
  va_start(a, f);
  vsnprintf(b, sizeof b, f, a);
  va_end(a);
  put(g, dialog, b);
}

// ---------------------------------------------------------------------------
// Message texts.

bool islead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// True if the last character of l is an ASCII one other than a blank.
bool endsascii(std::string_view l) {
  bool ascii = false;
  for (size_t i = 0; i < l.size(); i++) {
    unsigned char c = (unsigned char)l[i];
    ascii = c < 0x80 && c != ' ';
    if (islead(c)) i++;
  }
  return ascii;
}

// Appends p if the line stays within limit; ASCII text gets a blank before
// what follows it.
void addphrase(std::string &l, const char *p, size_t limit) {
  bool blank = endsascii(l);
  if (l.size() + blank + strlen(p) <= limit) {
    if (blank) l += ' ';
    l += p;
  }
}

std::string textline(gen &g, int kindpct) {
  std::string l;
  if (kindpct < 3) {  // a long line, which the reader takes in pieces
    size_t want = (size_t)g.r.range(110, 260);
    while (l.size() < want) addphrase(l, g.r.chance(20) ? g.r.pick(ascii) : g.r.pick(jp), 400);
    return l;
  }
  if (kindpct < 5) return g.r.pick(nearmiss);
  if (kindpct < 10) {
    l = g.r.pick(hankaku);
    if (g.r.chance(50)) addphrase(l, g.r.pick(jp), 96);
    return l;
  }
  if (kindpct < 25) {
    l = g.r.pick(ascii);
    if (g.r.chance(30)) addphrase(l, g.r.pick(ascii), 96);
    return l;
  }
  size_t want = (size_t)g.r.range(20, 76);
  while (l.size() < want) {
    size_t n = l.size();
    addphrase(l, g.r.chance(10) ? g.r.pick(ascii) : g.r.pick(jp), 96);
    if (l.size() == n) break;
  }
  if (l.empty()) l = g.r.pick(jp);
  return l;
}

// A text line that the reader will not take for the end of the text.
std::string safeline(gen &g, std::string l) {
  for (int i = 0; i < 8 && anypiece(l, isend); i++) l = textline(g, g.r.range(5, 99));
  if (anypiece(l, isend)) l = "（略）";
  return l;
}

std::vector<std::string> maketext(gen &g, const msg &m, const char *author) {
  std::vector<std::string> t;
  if (g.r.chance(1)) return t;
  int n = 1;
  while (n < 40 && !g.r.chance(14)) n++;
  if (m.orig && g.r.chance(40)) {
    for (int i = g.r.range(1, 3); i > 0; i--) t.push_back(safeline(g, std::string(g.r.chance(70) ? "> " : ">") + g.r.pick(jp)));
    t.push_back("");
  }
  for (int i = 0; i < n; i++) {
    if (i > 0 && i + 1 < n && g.r.chance(8)) {
      t.push_back("");
      continue;
    }
    std::string l = textline(g, (int)g.r.below(100));
    // Drawn only when asked for, so that captures without them stay as they were.
    if (g.o.kishupct && g.r.chance(g.o.kishupct)) addphrase(l, g.r.pick(kishu), 96);
    t.push_back(safeline(g, l));
  }
  if (g.r.chance(20)) t.push_back(safeline(g, std::string(g.r.chance(50) ? "-- " : "    ") + author));
  return t;
}

// ---------------------------------------------------------------------------
// The dialogue.

std::string sep(gen &g, bool plain) {
  int n = g.verbose ? 26 : 10;
  if (!plain && g.r.chance(3)) return "*" + std::string(n - 1, '=');
  return std::string(n, '=');
}

// The reading prompt.  After a message's text on a line of its own only the
// short forms and the long verbose form end the text; "R(15):" does not, so it
// appears only on the separator line itself or where no text precedes.
std::string prompt(gen &g, int cur, bool own_line_after_text) {
  if (g.verbose && !g.r.chance(15)) {
    switch (g.r.below(10)) {
      case 0: return "Read:";
      case 1: return fmt("Read Ref(%d):", cur);
      case 2: return fmt("Read Bckwd(%d):", cur);
      default: return fmt("Read(%d):", cur);
    }
  }
  int r = (int)g.r.below(100);
  if (!own_line_after_text && r < 50) return r < 45 ? fmt("R(%d):", cur) : fmt("RB(%d):", cur);
  if (r < 80) return "R:";
  return r < 90 ? "Rf:" : "RB:";
}

const char *roompath(gen &g, const topic &t, std::string &b) {
  b = g.confs[t.conf].name;
  if (!t.board) b += "/" + t.name;
  return b.c_str();
}

int msgcount(const topic &t) { return t.next - t.first; }

void joinnotice(gen &g, const topic &t, bool service) {
  std::string p;
  roompath(g, t, p);
  if (t.board)
    say(g, "%s に参加します。掲示板のメッセージが %d 個あります。", p.c_str(), msgcount(t));
  else if (service)
    say(g, "%s に参加します。メッセージが %d 個あります。", p.c_str(), msgcount(t));
  else
    say(g, "%s に参加。%d 個のメッセージがあります。", p.c_str(), msgcount(t));
}

void show(gen &g, topic &t, const std::string &intro, bool plainsep) {
  msg m = t.pending.front();
  t.pending.pop_front();
  // Posted before the session that reads it; numbers and dates rise together.
  m.date = t.lastdate = std::max(t.lastdate + g.r.range(60, 3 * 3600), g.start - g.r.range(600, 30 * 86400));
  const char *author = t.board ? board_users[m.author] : users[m.author];
  std::vector<std::string> body = maketext(g, m, author);
  long size = 0;
  for (auto &l : body) size += (long)l.size() + 1;

  const conference &c = g.confs[t.conf];
  std::string room = t.board ? c.name + "/bulletin.old" : c.name + "/" + t.name;
  int64_t hdrpos = g.pos;
  put(g, sepline, intro + sep(g, plainsep || !intro.empty()));
  std::string date = datestr(m.date, g.r.chance(70));
  if (t.board)
    put(g, header, fmt("%s/** 掲示板 ** #%d, %s, %ld bytes, %s", c.name.c_str(), m.no, author, size, date.c_str()));
  else
    put(g, header, fmt("%s %d, %-12s Size: %5ld bytes, %s", room.c_str(), m.no, author, size, date.c_str()));
  if (g.verbose) {
    if (m.orig) put(g, header, fmt("これは %d へのコメントです。", m.orig));
    if (m.commented) put(g, header, "このメッセージへのコメントがあります。");
    if (m.orig && m.others) put(g, header, fmt("この他にも %d 番へのコメントがあります。", m.orig));
    put(g, header, std::string(26, '-'));
  } else {
    std::string n;
    if (m.orig) n += fmt("%d へのコメント。", m.orig);
    if (m.commented) n += "コメントあり。";
    if (m.orig && m.others) n += fmt("他にも %d へのコメントあり。", m.orig);
    if (!n.empty()) put(g, header, n);
    put(g, header, std::string(10, '-'));
  }
  g.textopen = true;
  for (auto &l : body) put(g, text, l);
  t.seen = m.no;
  g.count++;
  if (g.mf)
    g.mbuf += fmt("%s %d %d %s %ld %lld\n", room.c_str(), m.no, m.orig, author, size, (long long)hdrpos);
}

// Leaves the topic after its last message: back to the main level (-1), or
// on to another topic of the same conference, whose number is returned.
int leave(gen &g, topic &t, bool mayjoin) {
  int next = -1;
  if (mayjoin && !t.board && g.r.chance(45)) {
    std::vector<int> cand;
    for (int i : g.confs[t.conf].topics)
      if (&g.topics[i] != &t && !g.topics[i].board && peek(g, g.topics[i])) cand.push_back(i);
    if (!cand.empty()) next = cand[g.r.below(cand.size())];
  }
  if (next >= 0) {
    if (g.r.chance(50)) {
      say(g, "%s", g.r.chance(50) ? "この分科会はこれ以上メッセージがありません。"
                                  : "この分科会で読んでいないメッセージはありません。");
      say(g, "次の分科会に参加しますか？(Y/N) Y");
    } else {
      say(g, "%snext", prompt(g, t.seen, true).c_str());
      say(g, "次の会議/分科会に移ります。");
    }
    joinnotice(g, g.topics[next], true);
    return next;
  }
  switch (g.r.below(3)) {
    case 0:
      say(g, "%s", prompt(g, t.seen, true).c_str());
      say(g, "この分科会はこれ以上メッセージがありません。");
      say(g, "R(%d):q", t.seen);
      break;
    case 1:
      say(g, "%s", g.r.chance(50) ? "この分科会では読んでいないメッセージはありません。"
                                  : "読んでいないメッセージはありません。");
      say(g, "%sq", prompt(g, t.seen, false).c_str());
      break;
    default:
      say(g, "%s%s", prompt(g, t.seen, true).c_str(), g.r.chance(70) ? "q" : "quit");
  }
  return -1;
}

int readtopic(gen &g, int ti, bool mayjoin) {
  topic &t = g.topics[ti];
  int want = g.r.range(1, g.perTopic), range = 0;
  for (int i = 0; i < want && !done(g) && peek(g, t); i++) {
    if (range > 0) {  // a range shows one message after the other, without prompts
      range--;
      show(g, t, "", true);
      continue;
    }
    int r = (int)g.r.below(100);
    if (!g.textopen) {
      if (r < 60) show(g, t, prompt(g, t.seen, false), false);
      else {
        say(g, "%s", prompt(g, t.seen, false).c_str());
        show(g, t, "", false);
      }
    } else if (r < 45) {
      show(g, t, prompt(g, t.seen, false), false);
    } else if (r < 60) {
      say(g, "%s", prompt(g, t.seen, true).c_str());
      show(g, t, "", false);
    } else if (r < 72) {  // the member jumps ahead; what is skipped stays uncaptured
      for (int k = g.r.range(1, 3); k > 0 && t.pending.size() > 1; k--) t.pending.pop_front();
      if (!peek(g, t)) break;
      say(g, "%s%d", prompt(g, t.seen, true).c_str(), t.pending.front().no);
      show(g, t, "", false);
    } else if (r < 80) {
      int n = 0;
      while (n + 1 < (int)t.pending.size() && n < 4 && t.pending[n + 1].captured) n++;
      n = std::min(n, want - i - 1);
      if (n > 0)
        say(g, "%s%d to %d", prompt(g, t.seen, true).c_str(), t.pending.front().no, t.pending[n].no);
      else
        say(g, "%s", prompt(g, t.seen, true).c_str());
      range = n;
      show(g, t, "", true);
    } else if (r < 86) {
      say(g, "%sref", g.verbose ? fmt("Read(%d):", t.seen).c_str() : "R:");
      say(g, "他にコメントはありません。");
      show(g, t, prompt(g, t.seen, false), false);
    } else if (r < 90) {
      say(g, "%sb", prompt(g, t.seen, true).c_str());
      say(g, "読み込み方向は、BACKWARD です。");
      say(g, "%sf", g.verbose ? fmt("Read Bckwd(%d):", t.seen).c_str() : fmt("RB(%d):", t.seen).c_str());
      say(g, "読み込み方向は、FORWARD です。");
      show(g, t, prompt(g, t.seen, false), false);
    } else {
      show(g, t, g.r.chance(50) ? "Rf:" : "R:", false);
    }
  }
  return leave(g, t, mayjoin);
}

void login(gen &g, int64_t t) {
  put(g, dialog, "ATZ");
  put(g, dialog, "OK");
  say(g, "ATDT03%08u", 10000000u + g.r.below(90000000u));
  say(g, "CONNECT %s", g.r.chance(50) ? "2400" : "9600/ARQ");
  put(g, dialog, "");
  put(g, dialog, "login (enter \"zel\"): zel");
  put(g, dialog, "");
  put(g, dialog, "================  O R V A N E   Z E L  ================");
  put(g, dialog, "        Orvane Zel conferencing service");
  put(g, dialog, std::string(52, '-'));
  put(g, dialog, "");
  say(g, "Name? %s", users[g.member]);
  put(g, dialog, "Password: ");
  say(g, "Last on at %s", datestr(g.lastoff ? g.lastoff : t - g.r.range(3600, 9 * 86400), false).c_str());
  put(g, dialog, "会議の状態を調べています。");
  if (g.r.chance(30)) put(g, dialog, "参加会議を一巡しました。");
}

void logoff(gen &g, int64_t start, int64_t end) {
  put(g, dialog, ":bye");
  say(g, "Goodbye..'%s'", users[g.member]);
  say(g, "Off at %s", datestr(end, false).c_str());
  say(g, "Total connect time for this session was %d minutes.", (int)((end - start) / 60));
  put(g, dialog, "Thank you for using ZEL! ");
  put(g, dialog, "");
  put(g, dialog, "NO CARRIER");
  put(g, dialog, "");
}

// One session: log-in, a few topics read, log-off.  False when no topic has
// anything left to read.
bool session(gen &g) {
  int64_t start = g.start = sessiontime(g);
  long long before = g.count;
  g.verbose = g.r.chance(25);
  login(g, start);
  int visits = g.r.range(1, 4), next = -1;
  bool any = true;
  for (int v = 0; v < visits && !done(g); v++) {
    int ti = next >= 0 ? next : pick(g);
    if (ti < 0) {
      any = false;
      break;
    }
    if (next < 0) {
      topic &t = g.topics[ti];
      std::string p;
      say(g, ":%s %s", g.r.chance(80) ? "join" : "j", roompath(g, t, p));
      joinnotice(g, t, g.r.chance(50));
    }
    next = readtopic(g, ti, v + 1 < visits);
    for (int i = 0; i < (int)g.topics.size(); i++)
      if (!g.topics[i].retired && exhausted(g.topics[i])) {
        g.topics[i].retired = true;
        succeed(g, i);
      }
  }
  if (next >= 0) say(g, "R(%d):q", g.topics[next].seen);
  int64_t end = start + g.r.range(60, 600) + (int64_t)(g.count - before) * g.r.range(10, 40);
  g.lastoff = end;
  logoff(g, start, end);
  return any;
}

// Messages only, each with one line of text, in a fixed order of their
// topics: all of a topic's messages before the next topic's (grouped), or
// one of each topic in turn (round robin).  For measuring what the order of
// the messages costs the reader: the two orders hold the same messages.
bool ordered(gen &g) {
  std::vector<int> tl;
  for (int i = 0; i < (int)g.topics.size(); i++)
    if (!g.topics[i].board) tl.push_back(i);
  long long n = g.o.nmsg >= 0 ? g.o.nmsg : g.o.nbytes / 100 + 1;
  long long per = (n + (long long)tl.size() - 1) / (long long)tl.size();
  for (int i : tl) g.topics[i].first = g.topics[i].next = g.o.first ? g.o.first : 1;
  // More than a topic can number: every topic is filled, and that is what
  // the capture holds.
  long long cap = MAXMSGNO - g.topics[tl[0]].first + 1;
  bool fits = per <= cap;
  if (!fits) per = cap;
  int64_t t0 = g.t0;
  for (long long k = 0; k < n && !done(g); k++) {
    long long i = g.o.order == 'r' ? k % (long long)tl.size() : k / per;
    long long j = g.o.order == 'r' ? k / (long long)tl.size() : k % per;
    if (i >= (long long)tl.size() || j >= per) break;
    topic &t = g.topics[tl[(size_t)i]];
    const char *author = users[(size_t)(i + j) % (sizeof users / sizeof users[0])];
    std::string room;
    roompath(g, t, room);
    std::string line = ascii[(size_t)(i * 7 + j) % (sizeof ascii / sizeof ascii[0])];
    long size = (long)line.size() + 1;
    int64_t hdrpos = g.pos;
    int no = t.next++;
    put(g, sepline, std::string(10, '='));
    put(g, header, fmt("%s %d, %-12s Size: %5ld bytes, %s", room.c_str(), no, author, size,
                       datestr(t0 + j * 600 + i, false).c_str()));
    put(g, header, std::string(10, '-'));
    g.textopen = true;
    put(g, text, line);
    put(g, dialog, "R:");
    g.count++;
    if (g.mf) g.mbuf += fmt("%s %d 0 %s %ld %lld\n", room.c_str(), no, author, size, (long long)hdrpos);
  }
  return fits;
}

// ---------------------------------------------------------------------------
// Options.

const char usage[] =
    "usage: mklog [options]\n"
    "Writes captured sessions of the conferencing service (Shift-JIS, CR LF).\n"
    "  -s SEED   seed of the generator (default 1); the same options and seed\n"
    "            give the same bytes\n"
    "  -n COUNT  number of messages to write (default 100 unless -b is given)\n"
    "  -b SIZE   write until the file has about SIZE bytes; suffix K, M or G\n"
    "            (1024-based), at most 2047M; with -n too, whichever is reached\n"
    "            first\n"
    "  -c N      number of conferences, 1-360 (default 3)\n"
    "  -t N      topics per conference, 1-26 (default 4)\n"
    "  -p PCT    percentage of messages that are comments, 0-100 (default 30)\n"
    "  -B N      the first N conferences have a bulletin board (default 1)\n"
    "  -f NO     first message number of every topic and board (default: 1 or\n"
    "            a number up to 2000, chosen per topic)\n"
    "  -O ORDER  s (default) whole sessions; g or r: messages only, one text\n"
    "            line each, grouped by topic (g) or one of each topic in turn (r);\n"
    "            every topic starts at -f or 1, and no bulletin board is used\n"
    "  -x PCT    percentage of text lines given characters of one machine: both\n"
    "            codes of characters the PC had twice, and a user-defined\n"
    "            character (default 0)\n"
    "  -o FILE   output file (default standard output)\n"
    "  -m FILE   manifest: one line per message written, in file order:\n"
    "              conf/topic msgno orig author size hdrpos\n"
    "            orig is the number commented on (0 none); size is the text's\n"
    "            length in bytes with each line end counted as one byte; hdrpos\n"
    "            is the file offset of the separator line.  Bulletin-board\n"
    "            messages are listed under conf/bulletin.old, and their authors\n"
    "            may contain blanks: size and hdrpos are the last two fields.\n"
    "  -h, --help  this text\n"
    "examples: mklog -s 7 -b 100M -o big.log\n"
    "          mklog -O r -n 1000000 -c 8 -t 8 -o robin.log\n"
    "          mklog -s 1 -n 200 -c 3 -t 4 -o s1.log -m s1.man\n";

[[noreturn]] void bad(const char *what) {
  fprintf(stderr, "mklog: %s (mklog -h shows the options)\n", what);
  exit(2);
}

long long number(const char *s, long long lo, long long hi, const char *what, bool suffix = false) {
  char *e;
  errno = 0;
  long long v = strtoll(s, &e, 10);
  if (e == s || errno) bad(what);
  if (suffix && *e) {
    int shift = *e == 'K' || *e == 'k' ? 10 : *e == 'M' || *e == 'm' ? 20 : *e == 'G' || *e == 'g' ? 30 : -1;
    if (shift < 0 || v > (hi >> shift)) bad(what);
    v <<= shift;
    e++;
  }
  if (*e || v < lo || v > hi) bad(what);
  return v;
}

options parse(int argc, char **argv) {
  options o;
  int c;
  opterr = 0;
  // The long form that every program of the host answers.
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "--help") == 0) {
      fputs(usage, stdout);
      exit(0);
    }
  while ((c = getopt(argc, argv, ":s:n:b:c:t:p:B:f:O:x:o:m:h")) != -1) {
    switch (c) {
      case 's': o.seed = (uint64_t)number(optarg, 0, INT64_MAX, "bad seed"); break;
      case 'n': o.nmsg = number(optarg, 0, INT64_MAX, "bad message count"); break;
      case 'b': o.nbytes = number(optarg, 0, MAXBYTES, "bad size (at most 2047M)", true); break;
      case 'c': o.nconf = (int)number(optarg, 1, MAXCONF, "bad number of conferences"); break;
      case 't': o.ntopic = (int)number(optarg, 1, MAXTOPIC, "bad number of topics"); break;
      case 'p': o.commentpct = (int)number(optarg, 0, 100, "bad comment percentage"); break;
      case 'B': o.nboard = (int)number(optarg, 0, MAXCONF, "bad number of bulletin boards"); break;
      case 'f': o.first = (int)number(optarg, 1, MAXMSGNO, "bad first message number"); break;
      case 'O':
        if (strlen(optarg) != 1 || !strchr("sgr", optarg[0])) bad("bad order (s, g or r)");
        o.order = optarg[0];
        break;
      case 'x': o.kishupct = (int)number(optarg, 0, 100, "bad percentage of machine characters"); break;
      case 'o': o.out = optarg; break;
      case 'm': o.manifest = optarg; break;
      case 'h': fputs(usage, stdout); exit(0);
      case ':': bad("option needs an argument");
      default: bad("unknown option");
    }
  }
  if (optind < argc) bad("unexpected argument");
  if (o.nmsg < 0 && o.nbytes < 0) o.nmsg = 100;
  return o;
}

}  // namespace

int main(int argc, char **argv) {
  gen g;
  g.o = parse(argc, argv);
  g.r.s = g.o.seed * 0x2545F4914F6CDD1Dull + 0x1234567;
  g.member = (int)g.r.below(sizeof users / sizeof users[0]);
  g.t0 = fromcivil(1996, 1, 1) + g.r.range(0, 700) * (int64_t)86400 + g.r.range(0, 86399);
  g.span = 7 * 365 * (int64_t)86400;
  // Small captures get short sessions, so that they too have several
  // sessions across the years.
  long long expect = g.o.nmsg >= 0 ? g.o.nmsg : g.o.nbytes / 560;
  if (g.o.nbytes >= 0) expect = std::min(expect, g.o.nbytes / 560);
  g.perTopic = (int)std::clamp(expect / 25, 1LL, 20LL);
  makeworld(g);

  g.f = g.o.out ? fopen(g.o.out, "wb") : stdout;
  if (!g.f) {
    fprintf(stderr, "mklog: %s: %s\n", g.o.out, strerror(errno));
    return 1;
  }
  if (g.o.manifest && !(g.mf = fopen(g.o.manifest, "w"))) {
    fprintf(stderr, "mklog: %s: %s\n", g.o.manifest, strerror(errno));
    return 1;
  }
  bool full = false;
  if (g.o.order != 's') {
    full = !ordered(g);
  } else {
    do {
      if (!session(g)) full = true;
    } while (!done(g) && !full);
  }
  flush(g);
  if ((g.o.out && fclose(g.f) != 0) || (!g.o.out && fflush(g.f) != 0) || (g.mf && fclose(g.mf) != 0)) {
    fprintf(stderr, "mklog: %s\n", strerror(errno));
    return 1;
  }
  if (!reached(g)) {
    fprintf(stderr, "mklog: %s; stopped after %lld messages, %lld bytes\n",
            full ? "every topic is full" : "the file is as large as the reader can index", g.count,
            (long long)g.pos);
    return 1;
  }
  return 0;
}
