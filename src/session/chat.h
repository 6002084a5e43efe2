// Sysop chat.
#pragma once

void od_chat();


// The texts around a chat unless the door sets its own.
extern const char *const default_before_chat;
extern const char *const default_after_chat;
