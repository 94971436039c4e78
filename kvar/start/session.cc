#include "start/session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <kvarversion.h>

#include "archive/archive.h"
#include "command/cmdmain.h"
#include "command/cmdread.h"
#include "command/cmdtab.h"
#include "logfile/logfile.h"
#include "options/options.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/lock.h"
#include "platform/names.h"
#include "platform/stage.h"
#include "scandrv/scandrv.h"
#include "shell/extcmd.h"
#include "start/logargs.h"
#include "start/prompt.h"
#include "state/idxchange.h"
#include "state/level.h"
#include "state/redir.h"
#include "state/settings.h"
#include "state/tmppath.h"
#include "store/conf.h"
#include "store/confctx.h"
#include "store/index.h"
#include "store/room.h"
#include "brtree/brtree.h"

namespace {

constexpr int LINEMAX = 126;      // characters a typed line may have
constexpr int FIRSTLINEMAX = 255; // the initial command line
constexpr int NAMEMAX = 35;

char line[LINEMAX + 1];
char linebuf[LINEMAX + 2];        // the words of the line
char *words[WORDLIST];
char firstline[FIRSTLINEMAX + 1];
char firstbuf[FIRSTLINEMAX + 2];

// Copies an environment value into a field, cut at its width.
void env_field(const char *name, char *field, size_t size, const char *dflt) {
  std::string v;
  snprintf(field, size, "%s", env_get(name, v) ? v.c_str() : dflt);
}

void set_tmpdir() {
  std::string v;
  if (!env_get("TMP", v) && !env_get("TEMP", v)) v.clear();
  v = dirform(v);
  if (v.size() > sizeof tmpdir - 1) v.clear();  // too long to hold: use the current directory
  snprintf(tmpdir, sizeof tmpdir, "%s", v.c_str());
  snprintf(tmpfile1, sizeof tmpfile1, "%s~KVAR1.TMP", tmpdir);
  snprintf(tmpfile2, sizeof tmpfile2, "%s~KVAR2.TMP", tmpdir);
}

void title() {
  static const char *const letters[5] = {
      "■■■■  ■■■■  ■",
      "      ■  ■        ■",
      "    ■    ■■■    ■",
      "  ■      ■        ■",
      "■■■■  ■■■■  ■■■■",
  };
  hf_puts("\nkVAR login (enter \"zel\"): zel\n\n", hf_err);
  hf_puts("================  K V A R    " KVAR_VERSION "  =================\n\n", hf_err);
  for (int i = 0; i < 5; i++) hf_printf(hf_err, "%s%s\n", i == 4 ? "Ｓim  " : "      ", letters[i]);
  hf_puts("\nOrvane Zel Offline Simulator \n", hf_err);
  hf_puts("----------------------------------------------------\n\n\n\n", hf_err);
}

void ask_name() {
  do {
    hf_printf(hf_err, "Name? %s", "");
    char buf[NAMEMAX + 1];
    if (line_read(buf, sizeof buf) < 0) {
      // No name will ever come: end as quietly as the service hangs up,
      // unless what the scan found could not all be written.
      hf_puts("\n", hf_err);
      writeback();
      bool lost = posunsaved();
      host_exit(scanlost || lost ? 1 : 0);
    }
    snprintf(settings.username, sizeof settings.username, "%s", buf);
  } while (!settings.username[0]);
}

void login() {
  bool dash = strcmp(settings.username, "-") == 0;
  if (settings.title) {
    title();
    if (dash) hf_printf(hf_err, "Name? %s", "xxxxxxxx\n");
    else if (settings.username[0]) hf_printf(hf_err, "Name? %s\n", settings.username);
    else ask_name();
    hf_puts("Password: \n", hf_err);
  } else if (!dash) {
    if (settings.username[0]) hf_printf(hf_err, "Name? %s\n", settings.username);
    else ask_name();
  }
}

void logoff() {
  if (!settings.title) return;
  if (settings.username[0] && strcmp(settings.username, "-") != 0)
    hf_printf(hf_err, "Goodbye..'%s'\n", settings.username);
  time_t end = time(nullptr);
  int minutes = (int)((double)(end - starttime) / 60.0);
  hf_printf(hf_err,
            "Off at %sTotal connect time for this session was %d minutes.\nThank you for using KVAR! "
            "\n\nNO CARRIER\n",
            cal_text(end).c_str(), minutes);
}

// One run at a time has an index directory, from before it reads the first
// table there to its end: two runs would each write back their own log
// table over the index entries of the other.  A second run gives up
// after a second rather than wait, since the first may sit in its dialogue
// for hours.
// Readers do not take that lock: they take turns with the run through the
// directory itself, which the run holds only while it rewrites tables.
constexpr int LOCKBUSY = 4;  // the exit status of a run that gave up
constexpr int LOCKTRIES = 20;    // looks again at a directory in use, after LOCKPAUSEMS each
constexpr int LOCKPAUSEMS = 50;
int idxlock = -1;
int writelock = -1;  // the directory held for a change of its tables
char lockdir[sizeof settings.idxdir];     // where idxlock is held
char missingdir[sizeof settings.idxdir];  // an index directory found missing

// A reader holds the directory only while it reads a table, a moment: the
// run waits for it without a word.  A directory that cannot be locked (not
// made yet, or one that no run may write) has nothing to guard.
void hold_index(bool on) {
  if (!on) {
    dir_unlock(writelock);
    writelock = -1;
    return;
  }
  if (writelock >= 0 || idxlock < 0) return;
  writelock = dir_lock(settings.idxdir, LK_EXCL | LK_DIR | LK_WAIT);
}

void lock_index(bool made) {
  if (idxlock >= 0 && strcmp(lockdir, settings.idxdir) == 0) return;
  int h = dir_lock(settings.idxdir, LK_EXCL);
  // The readers of a scan are copies of the program, and a copy holds the
  // program's lock from its making until it has closed it, a moment
  // later; killed, the program takes its copies with it, but a copy made
  // just before may end a little after it.  So a directory in use is
  // looked at again for a second before this run gives up.
  for (int i = 0; h == LK_BUSY && i < LOCKTRIES && !work_stop(); i++) {
    host_pause(LOCKPAUSEMS);
    h = dir_lock(settings.idxdir, LK_EXCL);
  }
  // A directory that another run made after this one found it missing and
  // read its tables as empty: this run's tables are not that run's.
  bool late = h >= 0 && !made && strcmp(missingdir, settings.idxdir) == 0 &&
              (logstate != TAB_UNLOADED || confstate != TAB_UNLOADED);
  if (h == LK_BUSY || late) {
    hf_printf(hf_err, "%s: index directory in use by another run\n", settings.idxdir);
    host_atexit(nullptr);  // what this run holds is not to be written there
    host_exit(LOCKBUSY);
  }
  if (h < 0) {
    // Nothing to guard until the first scan makes it; and a directory
    // that no run may write needs no turns.
    if (errno == ENOENT) snprintf(missingdir, sizeof missingdir, "%s", settings.idxdir);
    return;
  }
  hold_index(false);
  dir_unlock(idxlock);
  idxlock = h;
  snprintf(lockdir, sizeof lockdir, "%s", settings.idxdir);
  // A run killed while it replaced a table left the new one half written.
  hf_sweep(settings.idxdir);
  // So did one that parked a topic's index and could not remove it.
  isweep();
  // A change begun before the directory was there, or in another one, is
  // held here from now on.
  if (idxdepth > 0) hold_index(true);
}

void close_conference() {
  if (ctx) {
    rclose(ctx);
    cclose(ctx);
  }
}

// The tables read from an index directory belong to it: an option between
// logs that moves the index directory writes them back where they were
// read, and the logs after it are filed under the tables of the new one,
// as a run of their own files them.
void leave_index(const std::string &was) {
  if (logstate == TAB_UNLOADED && confstate == TAB_UNLOADED) return;
  std::string now = settings.idxdir;
  snprintf(settings.idxdir, sizeof settings.idxdir, "%s", was.c_str());
  close_conference();
  savetables();
  snprintf(settings.idxdir, sizeof settings.idxdir, "%s", now.c_str());
  logforget();
  confcount = 0;
  confstate = TAB_UNLOADED;
}

}  // namespace

void writeback() {
  idxchange change;
  close_conference();
  savetables();
}

void cmdloop(char **pos) {
  char *none[1] = {nullptr};
  if (!pos) pos = none;
  while (level > 0) {
    if ((level == LV_MAIN || level == LV_READ) && (!pos || !*pos)) {
      redir_end();
      if (level == LV_MAIN) {
        close_conference();
        logclose(CL_REOFFER);
      }
      lock_index(false);  // "option -I" may have moved the index directory
      char text[PROMPTMAX + 1];
      prompt_text(level, text, sizeof text);
      int n = line_edit(text, line, sizeof line);
      hf_puts("\n", hf_err);
      if (n < 0) {
        // The end of input ends the dialogue as "bye" does.
        level = LV_OFF;
        break;
      }
      if (line[0] == '!') {
        run_in_dir(line + 1, "");
        pos = none;
        continue;
      }
      int nw = split_line(line, linebuf, words);
      if (nw > 0 && (words[nw - 1][0] == '|' || words[nw - 1][0] == '>')) {
        redir_start(words[nw - 1]);
        words[nw - 1] = nullptr;
      }
      pos = words;
    }
    switch (level) {
      case LV_TREE:
        command_tree();
        level = LV_READ;
        break;
      case LV_READ:
        pos = cmd_read(pos);
        break;
      case LV_MAIN:
        pos = cmd_main(pos);
        break;
    }
    if (!pos) pos = none;
  }
  redir_end();
  close_conference();
}

int kvar_main(int argc, char **argv) {
  term_init();
  // What a host program answers when asked what it is, before any option
  // file can end the run with the usage text and status 1.
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0) {
      show_usage();
      host_exit(0);
    }
    if (strcmp(argv[i], "--version") == 0) {
      hf_puts("kvar " KVAR_VERSION "\n" KVAR_NOTICE, hf_out);
      host_exit(0);
    }
  }
  starttime = time(nullptr);
  env_field("EDITOR", settings.editor, sizeof settings.editor, "vz");
  env_field("PAGER", settings.viewer, sizeof settings.viewer, "more <");
  set_tmpdir();
  redir = nullptr;
  host_atexit(writeback);
  term_size_hook(follow_size);
  logmissing = logextract;
  prerun = rrelease;
  postrun = rreload;
  readcfg(dos_progpath(argv[0]).c_str());
  idxwriting = lock_index;
  idxhold = hold_index;
  // A run killed while an archiver worked left its stage here, and one
  // killed while it wrote a file with ">" left that file's sibling.
  stage_sweep("");
  hf_sweep("");
  // The index directory is locked once the options of the command line
  // have said which it is: before the first log is scanned, or after the
  // last option.

  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) args.push_back(cs_from_host(argv[i]));
  bool notlog = false;
  std::string endword;  // the word that ended the list of logs
  size_t used = 0;
  // The logs of the command line are one scan run; an option between them
  // may change where and how they are filed, so what came before it is
  // written out first.  Readers wait from the first log to the tables
  // written after the last.
  std::optional<idxchange> change;
  scanrun run;
  bool ahead = false;  // the logs up to the next option are given to the readers
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    if (a[0] == '-') {
      scanend(run);
      std::string was = settings.idxdir;
      setopt(a.c_str());
      if (was != settings.idxdir) leave_index(was);
      ahead = false;
      continue;
    }
    if (!notlog) {
      lock_index(false);
      if (!change) change.emplace();
    }
    if (!notlog && !ahead) {
      ahead = true;
      std::vector<std::string> next;
      for (size_t k = i; k < args.size() && args[k][0] != '-'; k++) next.push_back(args[k]);
      scanahead(run, std::move(next));
    }
    if (!notlog && scanfile(run, a.c_str()) == 1) {
      notlog = true;
      endword = a;
    }
    if (notlog && used + a.size() + 1 <= FIRSTLINEMAX) {
      // A word that does not fit whole is dropped, not cut.
      memcpy(firstline + used, a.data(), a.size());
      used += a.size();
      firstline[used++] = ' ';
      firstline[used] = 0;
    }
  }
  scanend(run);
  // What the scan filed is written out before the log-in, which may wait
  // for a name: readers wait for the change, not for the question.
  bool scanned = logstate == TAB_CHANGED;  // the last progress line is still shown
  if (change) {
    writeback();
    change.reset();
  }

  login();
  lock_index(false);
  if (logstate == TAB_UNLOADED) getloginf();
  if (confstate == TAB_UNLOADED) loadallconf();
  if (scanned || logstate == TAB_CHANGED) progress_clear();  // the last progress line
  writeback();
  // A log that is not there is not to be answered as a missing conference.
  if (tell_notlog(endword.c_str())) {
    firstline[0] = 0;
    // A batch run that refused a log it was given, named with "/" as a
    // conference, did not do what its script asked.
    if (settings.autoquit && strchr(endword.c_str(), '/')) run_failed();
  }

  level = settings.autoquit ? LV_OFF : LV_MAIN;
  // The first command line comes from the arguments, without redirection.
  split_line(firstline, firstbuf, words);
  cmdloop(words);
  logcleanup();
  writeback();
  bool lost = posunsaved();
  logoff();
  logclose(CL_ALL);
  host_exit(scanlost || lost ? 1 : 0);
}
