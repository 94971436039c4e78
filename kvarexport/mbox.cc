// The mbox format: one file per topic, out/conference/topic.mbox, each
// message a mail of text/plain in UTF-8.  Lines of a text that begin with
// "From " after any number of ">" get one ">" more (mboxrd), so that a reader
// can take exactly one away again.  The thread of a comment is told through
// In-Reply-To and References, which name the message it comments on up to the
// top of its chain, captured or not, so that a threaded reader shows the gap.
//
// A text goes out as 8bit unless one of its lines is longer than mail lets a
// line be (998 octets); then the whole text is quoted-printable, where the
// "F" of a line that would read as ">*From " is written =46 instead.  A bare
// CR, which ends a line for some readers and not for others, is written as
// its picture (U+240D), as the header fields write every control character.
#include <cstring>
#include <string>

#include "export.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "store/idxent.h"
#include "store/index.h"

namespace {

constexpr const char DOMAIN[] = "@kvar.invalid";  // a domain that no mail reaches
constexpr size_t FLUSHAT = 256 * 1024;
constexpr size_t REFSMAX = 30;    // ids in References: the top of the chain and the nearest
constexpr size_t LINEMAX = 998;   // octets of a mail line without its line end
constexpr size_t QPLINE = 76;     // characters of a quoted-printable line

hfile *out;  // the topic's file, or the one file of every topic
std::vector<xfile> files;
std::string buf;
std::string body;     // the text of the message being written, UTF-8
cs_stream conv;       // the text's conversion, one per message
std::string idtail;  // what the ids of the topic's messages end with

// The same conference, topic and number give the same id in every export.
void msgid(std::string &s, int n) {
  s += '<';
  s += std::to_string(n);
  s += idtail;
}

bool fromline(std::string_view l) {
  size_t i = 0;
  while (i < l.size() && l[i] == '>') i++;
  return l.compare(i, 5, "From ") == 0;
}

void flush() {
  if (buf.size() < FLUSHAT) return;
  xwrite(out, buf);
  buf.clear();
}

bool begin(xtopic &t) {
  if (xset.onefile) {
    out = xset.onefile;
  } else {
    xmkdir(t.dir);
    std::string path = t.dir + "/" + t.tfile + ".mbox";
    files.push_back({xcreate(path), path});
    out = files.front().f;
  }
  idtail.assign(1, '.');
  atomic(idtail, t.tname);
  idtail += '.';
  atomic(idtail, t.cname);
  idtail += DOMAIN;
  idtail += '>';
  return true;
}

// The sender's address: the author, as an atom.
void address(const xmsg &x) {
  atomic(buf, x.m->author);
  buf += DOMAIN;
}

std::string subject, field;
std::vector<int> up;
std::vector<int> seen;  // by number: the message whose chain passed it last
int pass;

void message(xtopic &t, const xmsg &x) {
  buf += "From ";
  address(x);
  buf += ' ';
  ctimedate(buf, x.date);
  buf += "\nFrom: ";
  field.clear();
  headertext(field, x.author);
  mimephrase(buf, field, 6);
  buf += " <";
  address(x);
  buf += ">\nDate: ";
  rfcdate(buf, x.date, xset.zone);
  subject = t.conf;
  subject += '/';
  subject += t.topic;
  subject += " #";
  subject += std::to_string(x.no);
  if (!x.first.empty()) {
    subject += ' ';
    cutchars(subject, x.first, 60);
  }
  field.clear();
  headertext(field, subject);
  buf += "\nSubject: ";
  mimeword(buf, field, 9);
  buf += "\nMessage-ID: ";
  msgid(buf, x.no);
  buf += '\n';

  // The chain up from the message it comments on, as the index links it,
  // up to its top or to the first message it has passed already: a comment
  // the index says comments on itself, or a loop, names each message once.
  up.clear();
  if (seen.size() < static_cast<size_t>(MAXMSGNO) + 1) seen.assign(MAXMSGNO + 1, 0);
  if (++pass == 0) {
    seen.assign(MAXMSGNO + 1, 0);
    pass = 1;
  }
  if (x.no >= 1 && x.no <= MAXMSGNO) seen[x.no] = pass;
  const idxent *e = ipos(t.c, x.no, 0);
  for (int p = e ? e->orig : 0; p > 0 && p <= MAXMSGNO && seen[p] != pass;) {
    seen[p] = pass;
    up.push_back(p);
    const idxent *pe = ipos(t.c, p, 0);
    p = pe ? pe->orig : 0;
  }
  if (!up.empty()) {
    buf += "In-Reply-To: ";
    msgid(buf, up.front());
    // References run from the top down; a long chain keeps its top and the
    // messages nearest this one.
    buf += "\nReferences:";
    size_t n = up.size();
    for (size_t k = 0; k < n; k++) {
      size_t i = n - 1 - k;
      if (n > REFSMAX && k > 0 && i >= REFSMAX - 1) continue;
      buf += k == 0 ? " " : "\n ";
      msgid(buf, up[i]);
    }
    buf += '\n';
  }
  // The header as the service wrote it, and whether the date above had to
  // be made up from it.
  std::string_view line = x.m->headline;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  field.clear();
  headertext(field, utf8(line));
  buf += "X-Kvar-Header: ";
  mimeword(buf, field, 15);
  buf += '\n';
  if (x.date.guessed) buf += "X-Kvar-Date: guessed\n";
  conv = cs_stream();
  body.clear();
}

void text(xtopic &, std::string_view cp, bool) { cs_utf8(conv, cp.data(), cp.size(), body, replaced); }

// Whether a line of the text is longer than a mail line may be.
bool toolong(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    size_t nl = s.find('\n', at);
    if (nl == std::string_view::npos) nl = s.size();
    if (nl - at > LINEMAX) return true;
    at = nl + 1;
  }
  return false;
}

void bareCR(std::string &s) {
  std::string pic;
  picture(pic, '\r');
  for (size_t at = 0; (at = s.find('\r', at)) != std::string::npos;) s.replace(at, 1, pic);
}

void eightbit(std::string_view s) {
  buf += "Content-Transfer-Encoding: 8bit\n\n";
  for (size_t at = 0; at < s.size();) {
    size_t nl = s.find('\n', at);
    size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    if (fromline(s.substr(at, end - at))) buf += '>';
    buf.append(s.substr(at, end - at));
    at = end;
    flush();
  }
}

void quoted(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  buf += "Content-Transfer-Encoding: quoted-printable\n\n";
  std::string line;
  for (size_t at = 0; at < s.size();) {
    size_t nl = s.find('\n', at);
    size_t end = nl == std::string_view::npos ? s.size() : nl;
    std::string_view l = s.substr(at, end - at);
    size_t col = 0;
    bool guard = false;  // the line so far is ">"s that "From " follows
    for (size_t i = 0; i < l.size(); i++) {
      unsigned char c = static_cast<unsigned char>(l[i]);
      bool last = i + 1 == l.size();
      // A blank at the end of a line would be taken away on the way.
      bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
      if (col == 0) guard = fromline(l.substr(i));
      size_t w = plain && !(guard && c == 'F') ? 1 : 3;
      // A soft line break ("=") closes a line that would grow too long.
      if (col + w > QPLINE - 1 && !(last && col + w <= QPLINE)) {
        buf += "=\n";
        col = 0;
        guard = fromline(l.substr(i));
        w = plain && !(guard && c == 'F') ? 1 : 3;
      }
      if (guard && c != '>') guard = false;
      if (w == 1) {
        buf += static_cast<char>(c);
      } else {
        buf += '=';
        buf += hex[c >> 4];
        buf += hex[c & 15];
      }
      col += w;
    }
    if (nl != std::string_view::npos) buf += '\n';
    at = end + 1;
    flush();
  }
}

void done(xtopic &, const xmsg &) {
  cs_utf8_end(conv, body, replaced);
  bareCR(body);
  buf += "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=UTF-8\n";
  if (toolong(body)) quoted(body);
  else eightbit(body);
  buf += '\n';
  flush();
}

void skipped(xtopic &, int) {}

void end(xtopic &t) {
  xwrite(out, buf);
  buf.clear();
  out = nullptr;
  if (xset.onefile) return;
  std::string main = files.front().path;
  xplace(t, files, main);
}

void finish(const std::vector<xwritten> &) {}

}  // namespace

const xformat mboxformat = {"mbox", begin, message, text, done, skipped, end, finish};
