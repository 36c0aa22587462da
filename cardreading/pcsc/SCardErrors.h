#pragma once
// PC/SC result codes in the program's own language. A failed call is reported as "Error: " and
// the code's eight hexadecimal digits, the form support staff and the reader's documentation
// know; the Italian words follow in brackets, so the desk can read the line too:
// "Error: 8010001D (servizio pcscd non in esecuzione)".
#include <string>

#include "pcsc/PCSCBinding.h"

// The Italian words for a PC/SC result code (SCARD_F_*, SCARD_E_*, SCARD_W_*, SCARD_P_*), as
// 8-bit text; empty for a code the table lacks.
std::string SCardErrorText(TSCardResult rc);

// The code as 8 upper-case hexadecimal digits ("8010000C").
std::string SCardCodeText(TSCardResult rc);

// The code as messages carry it: its 8 digits, then its Italian words in brackets when the table
// has them ("80100017 (lettore non disponibile)"); the bare digits otherwise.
std::string SCardCodeMessage(TSCardResult rc);
