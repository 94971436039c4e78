#include "reader/compose.h"

#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/names.h"
#include "start/settings.h"

namespace {

constexpr int MAXBACKUP = 999;

}  // namespace

void cmd_clear() {
  const char *name = settings.upload;
  size_t len = strlen(name);
  if (len && name[len - 1] == '.') {
    char backup[sizeof settings.upload + 8];
    for (int k = 1; k <= MAXBACKUP; k++) {
      snprintf(backup, sizeof backup, "%s%d", name, k);
      if (dos_exists(backup)) continue;
      if (dos_rename(name, backup) == 0)
        hf_printf(hf_err, "Scratchpad backup %s -> %s\n", name, backup);
      return;
    }
    // Every backup name is taken: renaming over one would destroy it.
    return;
  }
  dos_remove(name);
}
