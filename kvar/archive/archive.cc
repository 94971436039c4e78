// Archive management: packing a log with the configured archiver, taking it
// out again when one of its messages is wanted, and offering at the end of
// the run to delete what was packed or extracted.
#include "archive/archive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "logfile/logfile.h"
#include "logfile/loginf.h"
#include "platform/console.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "platform/guard.h"
#include "platform/names.h"
#include "platform/stage.h"
#include "platform/sjis.h"
#include "shell/extcmd.h"
#include "state/settings.h"
#include "state/tmppath.h"
#include "term/console.h"

namespace {

constexpr int KEY_ESC = 0x1B;
constexpr int BASEMAX = 8;        // an 8.3 name keeps 8 characters before its dot
constexpr int TYPEDMAX = 256;     // room for a typed archive name; longer is refused anyway

const char NOARCHIVER[] = "Archiverが登録されていません\n";


int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }


// Position of the first byte c outside double-byte characters, or npos.
size_t sjfind(const std::string &s, char c, size_t from = 0) {
  for (size_t i = from; i < s.size(); i++) {
    if (sjlead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) i++;
    else if (s[i] == c) return i;
  }
  return std::string::npos;
}

bool isenter(int k) { return k == '\r' || k == '\n'; }

// The log directory as a full name; empty when none is set.
std::string logbase() { return settings.logdir[0] ? dos_fullname(settings.logdir) : std::string(); }

// The log's name relative to the log directory, or its full name when it
// lies elsewhere.
std::string relname(const char *fname) {
  std::string base = logbase();
  if (!base.empty() && strncmp(fname, base.c_str(), base.size()) == 0)
    return fname + base.size();
  return fname;
}

// "$L": a directory with a trailing "/", so that the archiver takes it for
// one.
std::string dirarg(const char *dir) {
  std::string full = dos_fullname(dir);
  std::string hp = host_path(full.c_str());
  if (hp.empty()) return host_arg(full.c_str());
  std::string s = cs_from_host(hp);
  if (s.back() != '/') s += '/';
  return shell_word(s);
}

// "$l": a member name, with "/" between its components as archivers write.
std::string memberarg(const char *member) {
  std::string s = member;
  for (size_t i = 0; i < s.size(); i++) {
    if (sjlead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) i++;
    else if (s[i] == '\\') s[i] = '/';
  }
  return shell_word(s);
}

// The name a log has inside its archive, the same whatever the host calls
// the file and whichever archiver packs or unpacks it: its name relative to
// the log directory, or to its drive's root when it lies elsewhere (never
// a full path, which archivers strip of its leading "/"), in lower case
// (one archiver shows the names of the DOS world in lower case and matches
// them so).
std::string member(const char *fname) {
  std::string base = logbase();
  std::string m = !base.empty() && strncmp(fname, base.c_str(), base.size()) == 0
                      ? std::string(fname + base.size())
                      : std::string(isabsname(fname) ? fname + 3 : fname);
  for (size_t i = 0; i < m.size(); i++) {
    if (sjlead(static_cast<unsigned char>(m[i])) && i + 1 < m.size()) i++;
    else m[i] = static_cast<char>(lower(m[i]));
  }
  return m;
}

// The directory of a full DOS name, with its trailing "\".
std::string dirof(const char *fname) {
  std::string d = fname;
  size_t cut = 0;
  for (size_t i = 0; i < d.size(); i++) {
    if (sjlead(static_cast<unsigned char>(d[i])) && i + 1 < d.size()) i++;
    else if (d[i] == '\\') cut = i + 1;
  }
  d.resize(cut);
  return d;
}

// The archive proposed for a log never packed: the first component of its
// relative name without extension, so that the logs of one subdirectory go
// into one archive and a log directly in the log directory into its own.
std::string defaultarc(const std::string &r) {
  size_t i = 0;
  if (r.size() >= 2 && r[1] == ':') i = 2;
  if (i < r.size() && r[i] == '\\') i++;
  std::string d = r.substr(i);
  size_t bs = sjfind(d, '\\');
  if (bs != std::string::npos) d.resize(bs);
  size_t dot = d.rfind('.');
  if (dot != std::string::npos) d.resize(dot);
  return d;
}

// The archive file name: the name without its extension, kept to 8
// characters so that the archive extension fits the 12 of an 8.3 name.
std::string archivefile(std::string name) {
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  size_t n = 0;
  while (n < name.size()) {
    size_t w = sjlead(static_cast<unsigned char>(name[n])) && n + 1 < name.size() ? 2 : 1;
    if (n + w > static_cast<size_t>(BASEMAX)) break;
    n += w;
  }
  name.resize(n);
  return name + "." + settings.arcext;
}

// A typed archive name that the log table could not keep or that would
// leave the archive directory: blanks end a word of the table file, and "/"
// separates directories on the host.
bool badchars(const std::string &s) {
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (sjlead(c) && i + 1 < s.size()) {
      i++;
      continue;
    }
    if (c <= ' ' || c == 0x7F || c == '/') return true;
  }
  return false;
}

const char BADNAME[] = "空白や/は入れず、名前を付けてください。\a\n";

bool badname(const std::string &s) { return badchars(s) || archivefile(s)[0] == '.'; }

// Asks for an archive name; false when the user gave none.
bool askname(std::string &name) {
  for (;;) {
    hf_puts("格納ファイル名 >", hf_err);
    char buf[TYPEDMAX];
    int n = line_read(buf, sizeof buf);
    if (n <= 0) return false;
    std::string s(buf, static_cast<size_t>(n));
    sjupper(s.data());
    if (s.size() > static_cast<size_t>(ARCNAMEMAX) || sjfind(s, '\\') != std::string::npos) {
      hf_puts("12文字以内で、また\\は入れないでください。\a\n", hf_err);
      continue;
    }
    if (badname(s)) {
      hf_puts(BADNAME, hf_err);
      continue;
    }
    name = s;
    return true;
  }
}

// The full name of a log as the log table keeps it, ready for scanlog; false
// when it is too long to be a registered log.
bool tablename(const char *name, char (&path)[LOGPATHBUF]) {
  std::string full = name;
  if (!isabsname(name)) full = dos_fullname((std::string(settings.logdir) + name).c_str());
  full = dos_dotless(full);
  if (full.size() > static_cast<size_t>(LOGNAMEMAX)) return false;
  snprintf(path, sizeof path, "%s", full.c_str());
  return true;
}

// Unpacks the log's member from the archive at arcpath into stage, as
// extraction does; false when the command line cannot be formed.
bool unpack(const char *arcpath, const std::string &m, const std::string &stage) {
  std::string cmd;
  if (arcexpand(1, cmd, arcpath, m.c_str(), stage.c_str()) != 0) return false;
  run_in_dir(cmd.c_str(), "");
  return true;
}

// Whether the archive at arcpath gives the log back byte for byte, taken
// out into a stage beside it (or in the temporary directory) just as
// extraction would take it.
bool givesback(const loginf *log, const char *arcpath, const std::string &m) {
  std::string stage = stage_make(dirof(log->fname).c_str());
  if (stage.empty()) stage = stage_make(tmpdir);
  if (stage.empty()) return false;
  atend drop([&] { stage_remove(stage); });
  return unpack(arcpath, m, stage) && stage_holds(stage, m.c_str(), log->fname);
}

// A stage in dosdir that holds the log dosfile under its member name m; ""
// when none can be made there.
std::string stagedlog(const char *dosdir, const std::string &m, const char *dosfile) {
  std::string stage = stage_make(dosdir);
  if (!stage.empty() && stage_put(stage, m.c_str(), dosfile) != 0) {
    stage_remove(stage);
    stage.clear();
  }
  return stage;
}

// Runs the pack command for the log under its member name m into the
// archive at arcpath: the archiver packs it from a stage beside the log (a
// link, so nothing is copied), or, where none can be made there, from a copy
// in the temporary directory.  False when the command cannot be run; rc is
// the archiver's status.
bool packstaged(const loginf *log, const std::string &arcpath, const std::string &m, int &rc) {
  std::string stage = stagedlog(dirof(log->fname).c_str(), m, log->fname);
  if (stage.empty()) stage = stagedlog(tmpdir, m, log->fname);
  if (stage.empty()) return false;
  atend drop([&] { stage_remove(stage); });
  std::string cmd;
  if (arcexpand(0, cmd, arcpath.c_str(), m.c_str(), stage.c_str()) != 0) return false;
  rc = run_in_dir(cmd.c_str(), stage.c_str());
  return true;
}

}  // namespace

int arcexpand(int which, std::string &out, const char *arcpath, const char *member,
              const char *dir) {
  const char *t = which ? settings.unpackcmd : settings.packcmd;
  out.clear();
  // A "\" or "$" at the very end has nothing to act on and is dropped.
  for (const char *p = t; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (sjlead(c) && p[1]) {
      out.push_back(*p++);
      out.push_back(*p);
    } else if (c == '\\') {
      if (!p[1]) break;
      out.push_back(*++p);
    } else if (c == '$') {
      if (!p[1]) break;
      switch (*++p) {
        case 'A':
        case 'a': out += host_arg(dos_fullname(arcpath).c_str()); break;
        case 'L': out += dirarg(dir); break;
        case 'l': out += memberarg(member); break;
        default: break;
      }
    } else {
      out.push_back(*p);
    }
  }
  if (out.size() > static_cast<size_t>(ARCCMDMAX)) {
    hf_printf(hf_err, "Archiverのコマンド行が%d文字を超えます\n", ARCCMDMAX);
    return -1;
  }
  return 0;
}

void logarchive(const char *name) {
  if (!settings.packcmd[0]) {
    hf_puts(NOARCHIVER, hf_err);
    return;
  }
  char path[LOGPATHBUF];
  loginf *log = tablename(name, path) ? scanlog(path) : nullptr;
  if (!log || !log->fname[0]) {
    hf_printf(hf_err, "%sはログではありません。\n", name);
    return;
  }
  if (!dos_exists(log->fname)) {
    hf_printf(hf_err, "%s はありません。\n", log->fname);
    return;
  }
  std::string r = relname(log->fname);
  // A pack is trusted only once the archive has given the log back, and
  // without an unpack command nothing could ever take it out again.
  if (!settings.unpackcmd[0]) {
    hf_printf(hf_err, "展開のArchiverが登録されていないので、%s は格納しません。\n", r.c_str());
    return;
  }
  std::string arc = log->arcname[0] ? std::string(log->arcname) : defaultarc(r);
  hf_printf(hf_err, "%s を %s に格納してよいですか? (y:OK/n:CANCEL/c:変更) ", r.c_str(),
            arc.c_str());
  int k = lower(answer_key());
  if (k == 'n' || k == KEY_ESC || k == KEY_INTR) {
    hf_puts("N\n", hf_err);
    return;
  }
  if (k == 'c') {
    hf_puts("C\n", hf_err);
    if (!askname(arc)) return;
  } else {
    hf_puts("Y\n", hf_err);
    // A proposed name is held to the rules of a typed one.
    if (badname(arc)) {
      hf_puts(BADNAME, hf_err);
      if (!askname(arc)) return;
    }
  }
  std::string a = archivefile(arc);
  std::string arcpath = std::string(settings.arcdir1) + a;
  std::string m = member(log->fname);
  bool existed = dos_exists(arcpath.c_str());
  int rc = 0;
  if (!packstaged(log, arcpath, m, rc)) {
    hf_printf(hf_err, "%s を格納できませんでした。\n", r.c_str());
    return;
  }
  // A log is offered for deletion at the end only when its archive gives it
  // back whole; an archiver may fail, mangle the member's name or store
  // something else, and say nothing.  The stage held a link or a copy, so
  // the log is still there whatever the archiver did with the file it got.
  bool packed = rc == 0 && dos_exists(arcpath.c_str());
  if (!packed || !givesback(log, arcpath.c_str(), m)) {
    if (packed)
      hf_printf(hf_err,
                "%s は %s から元のとおりに取り出せません。格納したことにせず、ログは残します。\n",
                r.c_str(), a.c_str());
    else
      hf_printf(hf_err, "%s を格納できませんでした。\n", r.c_str());
    // An archive this pack made holds nothing that is recorded.
    if (!existed) dos_remove(arcpath.c_str());
    // Nor is the log offered for deletion after an earlier pack or
    // extraction of this run: the archive may no longer hold it.
    if (log->arcstate == ARC_DONE) log->arcstate = ARC_NONE;
    return;
  }
  snprintf(log->arcname, sizeof log->arcname, "%s", a.c_str());
  log->arcstate = ARC_DONE;
  logstate = TAB_CHANGED;
}

void logextract(loginf *log) {
  if (!log || !log->fname[0] || !log->arcname[0]) return;
  if (!settings.unpackcmd[0]) {
    hf_puts(NOARCHIVER, hf_err);
    log->arcstate = ARC_REFUSED;
    return;
  }
  std::string r = relname(log->fname);
  if (!settings.extract_now) {
    hf_printf(hf_err, "メッセージのある %s が圧縮されています。展開しますか?(y/n/a) ", r.c_str());
    int k = upper(answer_key());
    if (k == 'A') {
      settings.extract_now = 1;
      hf_puts("auto\n", hf_err);
    } else if (k == 'Y' || isenter(k)) {
      hf_puts("Y\n", hf_err);
    } else {
      hf_puts("N\n", hf_err);
      log->arcstate = ARC_REFUSED;
      return;
    }
  }
  std::string p = std::string(settings.arcdir1) + log->arcname;
  if (!dos_exists(p.c_str())) {
    if (!settings.arcdir2[0]) {
      log->arcstate = ARC_REFUSED;
      return;
    }
    hf_printf(hf_err, "%s に、%s が入ってるdiskをセットしenterを押してください(nでcancel)\n",
              settings.arcdir2, log->arcname);
    int k = upper(answer_key());
    if (k != 'Y' && !isenter(k)) {
      log->arcstate = ARC_REFUSED;
      return;
    }
    p = std::string(settings.arcdir2) + log->arcname;
  }
  // Unpacked into a stage beside the log, whatever the archiver makes of
  // the member's directories, and only the log taken out of it.
  std::string m = member(log->fname);
  std::string stage = stage_make(dirof(log->fname).c_str());
  if (stage.empty()) {
    log->arcstate = ARC_REFUSED;
    return;
  }
  atend drop([&] { stage_remove(stage); });
  if (!unpack(p.c_str(), m, stage)) {
    log->arcstate = ARC_REFUSED;
    return;
  }
  stage_take(stage, m.c_str(), log->fname);
  log->arcstate = dos_exists(log->fname) ? ARC_DONE : ARC_REFUSED;
}

void logcleanup() {
  if (!logtab) return;
  // No log is deleted while the table that says where it went is not on
  // the disk: deleted then, the log could never be found in its archive.
  if (logstate == TAB_CHANGED && putloginf() == TW_FAILED) {
    hf_puts("ログの表を書き込めないので、格納したログは消さずに残します。\n", hf_err);
    run_failed();
    return;
  }
  int remembered = 0;
  for (int i = 1; i <= logcount; i++) {
    loginf &e = logtab[i];
    if (!e.fname[0] || !e.arcname[0] || e.arcstate != ARC_DONE) continue;
    if (remembered != 'a') {
      hf_printf(hf_err, "ログ %s を消しますか? (y/n/a) ", e.fname);
      int k = lower(answer_key());
      // With no one left to answer, nothing is deleted; after a Ctrl-C
      // nothing more is.
      if (k == KEY_ESC && key_eof()) k = 'n';
      remembered = k;
      if (k == 'n' || k == KEY_INTR) {
        hf_puts("N 残します。\n", hf_err);
        if (k == KEY_INTR) break;
        continue;
      }
      hf_puts(k == 'a' ? "all\n" : "Y\n", hf_err);
    }
    logfclose(&e);
    if (dos_remove(e.fname) != 0 && errno != ENOENT) {
      syserr(e.fname);
      run_failed();
    }
  }
}
