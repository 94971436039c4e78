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
  if (!c || !c->room || m->msgno < 1 || m->msgno > MAXMSGNO) return 0;
  roominf *r = c->room;
  if (m->msgno < r->first) r->first = m->msgno;
  if (m->msgno > r->last) r->last = m->msgno;
  msginf e;
  rgeti(c, &e, m->msgno);
  // A number captured before has counted its comment already, also when the
  // log table does not know its log yet: a run that ended before it saved
  // the table filed it, and the next run registers the same logs again.
  if (e.logno != 0) {
    if (m->log && e.logno == m->log->logno && e.hdrpos == m->hdrpos) return 0;
  } else if (m->orig >= 1) {
    msginf o;
    rgeti(c, &o, m->orig);
    o.msgno = m->orig;
    if (o.ncomment < 127) o.ncomment++;
    rputi(c, &o);
  }
  m->ncomment = e.ncomment;
  rputi(c, m);
  return 1;
}
