#pragma once

#include <string>

// Logins of the web interface. Whoever logs a user in adds a line to the session file:
//
//   SESSION-ID CLIENT-ADDRESS LAST-ACTIVITY USER
//
// with the time in seconds since the epoch. The user's name may contain blanks.

struct VOSK_CGI {
  int timeout = 0;
  std::string sessions;
};

// Takes a snapshot of the session file. A login expires `timeout` seconds after its last activity.
void VoskCgiInitEx(VOSK_CGI* cgi, int timeout, const char* session_file);

// 1, and the user's name in `user`, when `sid` is a live login made from `address`; otherwise 0.
int VoskCgiIsAuthorizedEx(const VOSK_CGI* cgi, const char* sid, const char* address, char* user,
                          int size);
