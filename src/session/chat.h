// Sysop chat.
#pragma once

void od_chat();

extern bool sysop_color;   // the colour in force in chat is the sysop's
