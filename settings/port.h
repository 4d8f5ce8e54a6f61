// The server's port as the Port setting names it, checked before anything is sent: a
// port the user never wrote (the low bits of a larger number, the digits in front of a
// typing slip) would send the client somewhere else.
#pragma once
#include <cstddef>

// The port that text names: decimal digits and nothing else, from 1 to 65535 (leading
// zeros allowed). 0 when text is empty or names no such port.
unsigned portnumber(const char *text);

// The activity line that says why text (the Port setting) is no port: it names the key
// and the value, or says that the value is empty.
void portrefusal(char *line, size_t size, const char *text);
