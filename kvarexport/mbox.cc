// The mbox format: one file per topic, out/conference/topic.mbox, each
// message a mail of text/plain in UTF-8.  Lines of a text that begin with
// "From " after any number of ">" get one ">" more (mboxrd), so that a reader
// can take exactly one away again.  The thread of a comment is told through
// In-Reply-To and References, which name the message it comments on up to the
// top of its chain, captured or not, so that a threaded reader shows the gap.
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
constexpr size_t REFSMAX = 30;  // ids in References: the top of the chain and the nearest

hfile *out;
std::string path;
std::string buf;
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

bool begin(xtopic &t) {
  if (xset.onefile) {
    out = xset.onefile;
  } else {
    xmkdir(t.dir);
    path = t.dir + "/" + t.tfile + ".mbox";
    out = xcreate(path);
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

std::string subject;
std::vector<int> up;

void message(xtopic &t, const xmsg &x) {
  buf += "From ";
  address(x);
  buf += ' ';
  ctimedate(buf, x.date);
  buf += "\nFrom: ";
  mimephrase(buf, x.author, 6);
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
  buf += "\nSubject: ";
  mimeword(buf, subject, 9);
  buf += "\nMessage-ID: ";
  msgid(buf, x.no);
  buf += '\n';

  // The chain up from the message it comments on, as the index links it.
  up.clear();
  const idxent *e = ipos(t.c, x.no, 0);
  for (int p = e ? e->orig : 0; p > 0 && up.size() < static_cast<size_t>(MAXMSGNO); ) {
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
  buf += "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=UTF-8\n"
         "Content-Transfer-Encoding: 8bit\n\n";
  conv = cs_stream();
}

void text(xtopic &, std::string_view cp, bool start) {
  // The quoting looks at CP932 bytes: ">" and "F" begin no double-byte
  // character, and a line begins with a character, never inside one.
  size_t seg = 0, i = 0;
  bool at = start;
  while (i < cp.size()) {
    if (at && (cp[i] == '>' || cp[i] == 'F') && fromline(cp.substr(i))) {
      cs_utf8(conv, cp.data() + seg, i - seg, buf, replaced);
      buf += '>';
      seg = i;
    }
    const void *nl = memchr(cp.data() + i, '\n', cp.size() - i);
    if (!nl) break;
    i = static_cast<size_t>(static_cast<const char *>(nl) - cp.data()) + 1;
    at = true;
  }
  cs_utf8(conv, cp.data() + seg, cp.size() - seg, buf, replaced);
  if (buf.size() >= FLUSHAT) {
    xwrite(out, buf);
    buf.clear();
  }
}

void done(xtopic &, const xmsg &) {
  cs_utf8_end(conv, buf, replaced);
  buf += '\n';
  if (buf.size() >= FLUSHAT) {
    xwrite(out, buf);
    buf.clear();
  }
}

void skipped(xtopic &, int) {}

void end(xtopic &) {
  xwrite(out, buf);
  buf.clear();
  if (!xset.onefile) xclose(out, path);
  out = nullptr;
}

void finish(const std::vector<xwritten> &) {}

}  // namespace

const xformat mboxformat = {"mbox", begin, message, text, done, skipped, end, finish};
