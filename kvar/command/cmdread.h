// The read level: inside one topic of one conference.
#pragma once

char **cmd_read(char **pos);
