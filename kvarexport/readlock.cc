/*
 * Keeps at most one shared lock on the index directory per process, its handle stored in held from
 * readhold until readlet.
 */
#include "readlock.h"

#include "platform/console.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "state/settings.h"

bool readwait = true;

namespace {

constexpr int ST_NOINDEX = 3;   // as for a missing index
constexpr int ST_STOPPED = 130; // stopped by Ctrl-C while waiting
// Negative while no lock is held.
int held = -1;

}  // namespace

void readhold(const char *prog) {
  // Holds do not nest: a second call takes nothing, and a single readlet ends them all.
  if (held >= 0) return;
  int h = dir_lock(settings.idxdir, LK_SHARED | LK_DIR);
  if (h == LK_BUSY) {
    if (!readwait) {
      hf_printf(hf_err, "%s: index directory in use by another run\n", settings.idxdir);
      host_exit(ST_NOINDEX);
    }
    hf_printf(hf_err, "%s: %s waits while kvar rewrites the index\n", settings.idxdir, prog);
    h = dir_lock(settings.idxdir, LK_SHARED | LK_DIR | LK_WAIT);
    if (h == LK_BUSY) host_exit(ST_STOPPED);
  }
  held = h;
}

void readlet() {
  dir_unlock(held);
  held = -1;
}
