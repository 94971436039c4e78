#include "command/cmdread.h"

#include "command/cmdmain.h"
#include "command/cmdtab.h"
#include "platform/file.h"
#include "start/level.h"

char **cmd_read(char **pos) {
  if (!pos || !*pos) return pos;
  const cmdent *e = findcmd(*pos);
  switch (e->code) {
    case C_QUIT:
      level = LV_MAIN;
      return pos + 1;
    case C_BYE: case C_EDIT: case C_CLEAR: case C_CLS: case C_TIME: case C_SHOW:
    case C_OPTION: case C_JOIN: case C_ARCHIVE: case C_MAIL:
      return cmd_main(pos);
  }
  hf_puts("入力が不適当です。\n", hf_err);
  return nullptr;
}
