#include "logfile/logdir.h"

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "state/settings.h"

namespace {

constexpr char LOGDIRNAME[] = "!KVARLOG.DIR";
constexpr int LOGDIRLINE = 100;

std::string recpath() { return std::string(settings.idxdir) + LOGDIRNAME; }

}  // namespace

void logdir_record() {
  // A save without a log directory shortens no name: the names that the
  // table keeps short are still those of the directory recorded before.
  if (!settings.logdir[0]) return;
  if (logdir_recorded() == settings.logdir) return;
  std::string path = recpath();
  hfile *f = hf_open(path.c_str(), "wR");
  if (!f) {
    syserr(path.c_str());
    return;
  }
  hf_printf(f, "%s\n", settings.logdir);
  if (hf_close(f) != 0) syserr(path.c_str());
}

std::string logdir_recorded() {
  std::string path = recpath();
  hfile *f = hf_open(path.c_str(), "r");
  if (!f) return "";
  char line[LOGDIRLINE + 1];
  std::string dir;
  if (hf_gets(line, sizeof line, f)) {
    dir = line;
    if (!dir.empty() && dir.back() == '\n') dir.pop_back();
  }
  // Part of a name is no name (the failure has been said).
  if (hf_close(f) != 0) dir.clear();
  return dir;
}

void logdir_tell(const char *fname, int err) {
  size_t n = strlen(settings.logdir);
  bool absolute = fname[0] && fname[1] == ':' && fname[2] == '\\';
  std::string was = logdir_recorded();
  // Without a log directory a relative name in the table is one that a run
  // with -L left short: said so when that run is known.
  bool under = n > 0 ? strncmp(fname, settings.logdir, n) == 0 : !absolute && !was.empty();
  if (!under) {
    errno = err;
    syserr(fname);
    return;
  }
  if (was.empty() || was == settings.logdir)
    hf_printf(hf_err, "%s: %s (ログディレクトリ -L からの名前です)\n", fname, errtext(err));
  else
    hf_printf(hf_err, "%s: %s (ログディレクトリ -L からの名前です。ログの表は -L%s で保存されました)\n", fname,
              errtext(err), was.c_str());
}
