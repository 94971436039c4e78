#include "store/msgaccess.h"

#include "logfile/logfile.h"
#include "logfile/scan.h"
#include "platform/file.h"
#include "store/confinf.h"
#include "store/index.h"
#include "store/room.h"

int rgeti(confctx *c, msginf *m, int n) {
  m->log = nullptr;
  m->logno = 0;
  m->msgno = 0;
  m->hdrpos = 0;
  m->ncomment = 0;
  m->orig = 0;
  m->mark = 0;
  if (n == 0) return RG_NONE;
  const idxent *e = ipos(c, n, 0);
  if (!e) return RG_NONE;
  m->msgno = static_cast<uint16_t>(n);
  m->logno = e->logno;
  m->hdrpos = e->hdrpos;
  m->ncomment = e->ncomment;
  m->orig = static_cast<uint16_t>(e->orig);
  m->mark = e->mark;
  if (logtab && m->logno >= 1 && m->logno <= logcount) {
    m->log = &logtab[m->logno];
    if (!m->log->fname[0]) hf_printf(hf_err, "rgeti: invalid logno. %d\n", m->logno);
  }
  return m->log ? RG_ENTRY : RG_NOLOG;
}

int rputi(confctx *c, msginf *m) {
  idxent *e = ipos(c, m->msgno, 1);
  if (!e) return 0;
  e->logno = m->log ? m->log->logno : 0;
  e->hdrpos = m->hdrpos;
  e->ncomment = m->ncomment;
  e->orig = static_cast<int16_t>(m->orig);
  e->mark = m->mark;
  c->room->state = IDX_CHANGED;
  c->conf->state = CONF_CHANGED;
  return 1;
}

int rgetmsg(confctx *c, msginf *m, int n) {
  if (!m->log && rgeti(c, m, n) != RG_ENTRY) return RM_NONE;
  uint16_t want = m->msgno;
  hfile *f = logopen(m->log);
  if (!f) return RM_UNREAD;
  if (hf_seek(f, m->hdrpos) != 0) return RM_UNREAD;
  if (scanmsg(m->log, m) != HD_READ) return RM_UNREAD;
  // A log changed since the scan may hold another message at that place.
  if (want && m->msgno != want) return RM_UNREAD;
  return RM_READ;
}

int raddmsg(confctx *c, msginf *m) {
  if (!c || !c->room) return 0;
  heldmsg h = {m->msgno, m->orig, m->log ? m->log->logno : (uint16_t)0, m->hdrpos};
  if (!rfile(c->room, &h, 1)) return 0;
  c->conf->state = CONF_CHANGED;
  idxent *e = ipos(c, m->msgno, 0);
  m->ncomment = e->ncomment;
  e->mark = m->mark;
  return 1;
}

namespace {

// The entry of n, its block made when absent; none for a number without a
// place.
inline idxent *entry(roominf *r, int n) {
  if (n < 1 || n > MAXMSGNO) return nullptr;
  idxent *b = r->blocks[n / BLOCKSIZE];
  return b ? &b[n % BLOCKSIZE] : ientry(r, n);
}

}  // namespace

int rfile(roominf *r, const heldmsg *h, int n) {
  int filed = 0;
  // Topics filed at once lie side by side: each keeps its own to itself
  // until the end.
  uint16_t first = r->first, last = r->last;
  for (const heldmsg *end = h + n; h < end; h++) {
    idxent *e = entry(r, h->msgno);
    if (!e) continue;
    if (h->msgno < first) first = h->msgno;
    if (h->msgno > last) last = h->msgno;
    // A number captured before has counted its comment already, also when
    // the log table does not know its log yet: a run that ended before it
    // saved the table filed it, and the next run registers the same logs
    // again.  The entry keeps the count it had: a message that names itself
    // as its original adds nothing to it.
    int8_t ncomment = e->ncomment;
    if (e->logno != 0) {
      if (h->logno && e->logno == h->logno && e->hdrpos == h->hdrpos) continue;
    } else if (idxent *o = entry(r, h->orig); o && o->ncomment < 127) {
      // The count goes on the entry as it stands: one whose log the table
      // does not know yet keeps that log.
      o->ncomment++;
    }
    e->logno = h->logno;
    e->hdrpos = h->hdrpos;
    e->ncomment = ncomment;
    e->orig = static_cast<int16_t>(h->orig);
    e->mark = 0;
    filed++;
  }
  r->first = first;
  r->last = last;
  if (filed) r->state = IDX_CHANGED;
  return filed;
}
