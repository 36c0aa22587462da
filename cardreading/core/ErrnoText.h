#pragma once
// Error numbers in the program's own language. The C library words an errno in the language of
// the process's locale, which is often English on a desk machine; the messages this program shows
// and logs are Italian whatever the locale, so every error number that reaches the user goes
// through SystemErrorText instead of strerror or std::system_category().message.
#include <string>
#include <system_error>

// The Italian words for the error number `err` (an errno value), as 8-bit text: "file o cartella
// inesistente" for ENOENT. A number the table lacks gets the system's own text for it.
std::string SystemErrorText(int err);

// The Italian words for a getaddrinfo result (EAI_NONAME, EAI_AGAIN, ...), as 8-bit text;
// EAI_SYSTEM reads `sysErr` (the errno the call left) through SystemErrorText. A code the table
// lacks gets the resolver's own text.
std::string ResolverErrorText(int eaiCode, int sysErr);

// An error category whose messages are SystemErrorText: a std::system_error made with it reads
// "<what>: <Italian words>", and its code still compares equal to the std::errc conditions.
const std::error_category& ItalianErrnoCategory();
