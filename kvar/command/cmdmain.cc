/*
 * Carries out one command of a typed line and tells the caller where the next one starts. The word
 * at the position is looked up with findcmd, and the matching case either acts at once or hands
 * the position to a helper that also takes argument words. Each path returns the first word left
 * unused, or none after bad_input, which drops the rest of the line. Moves between levels are made
 * by setting the shared level, not through the return value.
 */
#include "command/cmdmain.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "command/cmdtab.h"
#include "logfile/logfile.h"
#include "options/options.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/names.h"
#include "platform/sjis.h"
#include "reader/compose.h"
#include "reader/tools.h"
#include "scandrv/scandrv.h"
#include "shell/extcmd.h"
#include "state/level.h"
#include "state/redir.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/confctx.h"
#include "store/index.h"
#include "store/msgaccess.h"
#include "store/room.h"

namespace {

const char *const main_help[] = {
    "Join 会議[/分科会] ・・・・・ 会議に参加します。",
    "BYe・・・・・・・・・・・・・ kvarを終了させます",
    "Show [オプション]・・・・・・ オプションで指示された情報を表示します",
    "                             （all,who,optなど）",
    "OPt [オプション] ・・・・・・ オプションを設定します。",
    "                             (オプションを省略すると現在の設定を表示します)",
    "EDit ・・・・・・・・・・・・ アップロードテキストを編集します。",
    "CLear・・・・・・・・・・・・ アップロードテキストを削除します。",
    "!doscommand・・・・・・・・・ 子プロセスでdoscommandを実行します。",
    "Help ・・・・・・・・・・・・ ヘルプメッセージを表示します。",
};

const char *const show_help[] = {
    "Show [option]",
    "option:(none)        : 会議一覧",
    "        All          : 分科会一覧",
    "        Option       : オプション表示",
    "        Participants : 参加者一覧 (only entry level)",
};

char **cmd_show(char **pos) {
  char *arg = pos[1];
  if (!arg) {
    listconf(0);
    return pos + 1;
  }
  // isabbr is case-sensitive, so "ALL" matches "all" only once lowered.
  sjlower(arg);
  if (isabbr(1, arg, "all")) listconf(1);
  else if (isabbr(1, arg, "option")) show_option();
  // The main help offers "who" for the participants.
  else if (level == LV_READ && (isabbr(1, arg, "participants") || isabbr(1, arg, "who"))) show_who();
  else if (arg[0] == '?') {
    for (const char *l : show_help) hf_printf(hf_out, "%s\n", l);
  } else {
    // "who" and "participants" also end here outside the read level.
    bad_input();
    return nullptr;
  }
  return pos + 2;
}

char **cmd_option(char **pos) {
  char **p = pos + 1;
  int applied = 0;
  while (*p && (*p)[0] == '-') applied += setopt(*p++);
  // Words starting with "-" are consumed even when setopt returns 0 for them; the settings are
  // shown only if the sum stays 0.
  if (!applied) show_option();
  return p;
}

char **cmd_makeindex(char **pos) {
  // The option below holds for this one run, so the old value is put back afterwards.
  uint8_t keep = settings.reload;
  char **p = pos + 1;
  if (*p && (*p)[0] == '-' && ((*p)[1] == 'R' || (*p)[1] == 'r')) {
    const char *arg = *p + 2;
    // "-R-" gives RL_ADDED, "-R2" gives RL_ALL, and a plain "-R" or any other ending gives
    // RL_CHANGED.
    settings.reload = !strcmp(arg, "-") ? RL_ADDED : !strcmp(arg, "2") ? RL_ALL : RL_CHANGED;
    p++;
  }
  if (*p) remakeindex(*p++);
  else remakeindex("");
  settings.reload = keep;
  level = LV_MAIN;
  return p;
}

char **cmd_archive(char **pos) {
  char **p = pos + 1;
  if (*p) {
    // Takes every word left on the line, so no further command can follow the names.
    for (; *p; p++) logarchive(*p);
    if (ctx && ctx->room) iload(ctx);
    return p;
  }
  if (level == LV_READ && ctx && ctx->room) {
    if (rgeti(ctx, &curmsg, ctx->cur) == RG_ENTRY && curmsg.log) {
      // logarchive gets a copy, so the name does not depend on curmsg.log during the call.
      char name[LOGNAMEMAX + 1];
      snprintf(name, sizeof name, "%s", curmsg.log->fname);
      logarchive(name);
      if (ctx && ctx->room) iload(ctx);
    }
  }
  return p;
}

}  // namespace

char **cmd_main(char **pos) {
  if (!pos || !*pos) return pos;
  const cmdent *e = findcmd(*pos);
  switch (e->code) {
    case C_HELP:
      for (const char *l : main_help) hf_printf(redir ? redir : hf_out, "%s\n", l);
      return pos + 1;
    case C_BYE:
      level = LV_OFF;
      return pos + 1;
    case C_EDIT:
      edit_stored(settings.upload, "", "", true);
      return pos + 1;
    case C_CLEAR:
      cmd_clear();
      return pos + 1;
    case C_CLS:
      hf_puts("\x1b[;H\x1b[2J", hf_err);
      return pos + 1;
    case C_TIME:
      hf_puts(cal_text(time(nullptr)).c_str(), hf_out);
      return pos + 1;
    case C_SHOW:
      return cmd_show(pos);
    case C_OPTION:
      return cmd_option(pos);
    case C_JOIN:
      if (!pos[1]) {
        bad_input();
        return nullptr;
      }
      level = (int16_t)joinconf(pos[1]);
      return pos + 2;
    case C_MAKEINDEX:
      // Leaving the switch at another level leads to bad_input, as the join below needs LV_MAIN.
      if (level != LV_MAIN) break;
      return cmd_makeindex(pos);
    case C_ARCHIVE:
      return cmd_archive(pos);
    case C_MAIL:
      hf_puts("申し訳ありませんが、mailは使えません。\n", hf_err);
      return pos + 1;
    case C_SORT:
      if (level != LV_MAIN) break;
      sortconf();
      confstate = TAB_CHANGED;
      return pos + 1;
  }
  // Words without a case above, numbers and read-level commands included, are taken as conference
  // names: "12" tries to join "12". findcmd has already lowered the word.
  if (level == LV_MAIN && (*pos)[0]) {
    level = (int16_t)joinconf(*pos);
    return pos + 1;
  }
  bad_input();
  return nullptr;
}
