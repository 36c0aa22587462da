/*
 * Turns PC/SC result codes into text for error messages. A fixed table pairs each known code with
 * Italian words, stored as UTF-8 and passed through Utf8ToAnsi when looked up. SCardCodeText
 * always gives eight hexadecimal digits, SCardErrorText gives the words or nothing, and
 * SCardCodeMessage joins the two into the form that SCardCheck puts after "Error: ".
 */
#include "pcsc/SCardErrors.h"

#include <cstdio>

#include "core/Ansi.h"

namespace {

// One row of the table. Each code appears only once among the 60 rows, so a lookup never has two
// candidates.
struct TSCardWords {
  TSCardResult code;
  const char* words;  // UTF-8
};

// Every failure code pcsc-lite defines (its SCARD_E_UNEXPECTED and SCARD_E_UNSUPPORTED_FEATURE
// share 8010001F), and Windows' own number for an unsupported feature.
constexpr TSCardWords kSCardWords[] = {
    {0x80100001, "errore interno del servizio PC/SC"},                         // SCARD_F_INTERNAL_ERROR
    {0x80100002, "operazione annullata"},                                      // SCARD_E_CANCELLED
    {0x80100003, "riferimento PC/SC non valido"},                              // SCARD_E_INVALID_HANDLE
    {0x80100004, "parametro non valido"},                                      // SCARD_E_INVALID_PARAMETER
    {0x80100005, "configurazione del servizio PC/SC mancante o non valida"},   // SCARD_E_INVALID_TARGET
    {0x80100006, "memoria insufficiente"},                                     // SCARD_E_NO_MEMORY
    {0x80100007, "attesa interna troppo lunga"},                               // SCARD_F_WAITED_TOO_LONG
    {0x80100008, "spazio insufficiente per la risposta"},                      // SCARD_E_INSUFFICIENT_BUFFER
    {0x80100009, "lettore sconosciuto"},                                       // SCARD_E_UNKNOWN_READER
    {0x8010000A, "tempo scaduto"},                                             // SCARD_E_TIMEOUT
    {0x8010000B, "carta in uso da un altro programma"},                        // SCARD_E_SHARING_VIOLATION
    {0x8010000C, "nessuna carta nel lettore"},                                 // SCARD_E_NO_SMARTCARD
    {0x8010000D, "carta sconosciuta"},                                         // SCARD_E_UNKNOWN_CARD
    {0x8010000E, "impossibile rilasciare la carta nel modo richiesto"},        // SCARD_E_CANT_DISPOSE
    {0x8010000F, "protocollo non compatibile con la carta"},                   // SCARD_E_PROTO_MISMATCH
    {0x80100010, "lettore o carta non pronti"},                                // SCARD_E_NOT_READY
    {0x80100011, "valore non valido"},                                         // SCARD_E_INVALID_VALUE
    {0x80100012, "operazione annullata dal sistema"},                          // SCARD_E_SYSTEM_CANCELLED
    {0x80100013, "errore di comunicazione con il servizio PC/SC"},             // SCARD_F_COMM_ERROR
    {0x80100014, "errore interno di origine sconosciuta"},                     // SCARD_F_UNKNOWN_ERROR
    {0x80100015, "ATR non valido"},                                            // SCARD_E_INVALID_ATR
    {0x80100016, "nessuna transazione aperta"},                                // SCARD_E_NOT_TRANSACTED
    {0x80100017, "lettore non disponibile"},                                   // SCARD_E_READER_UNAVAILABLE
    {0x80100018, "operazione interrotta per la chiusura del servizio PC/SC"},  // SCARD_P_SHUTDOWN
    {0x80100019, "spazio per la risposta troppo piccolo"},                     // SCARD_E_PCI_TOO_SMALL
    {0x8010001A, "lettore non supportato"},                                    // SCARD_E_READER_UNSUPPORTED
    {0x8010001B, "nome del lettore duplicato"},                                // SCARD_E_DUPLICATE_READER
    {0x8010001C, "carta non supportata"},                                      // SCARD_E_CARD_UNSUPPORTED
    {0x8010001D, "servizio pcscd non in esecuzione"},                          // SCARD_E_NO_SERVICE
    {0x8010001E, "servizio pcscd arrestato"},                                  // SCARD_E_SERVICE_STOPPED
    {0x8010001F, "errore imprevisto della carta o funzione non supportata"},   // SCARD_E_UNEXPECTED
    {0x80100020, "nessun fornitore per la carta"},                             // SCARD_E_ICC_INSTALLATION
    {0x80100021, "ordine di creazione degli oggetti non supportato"},          // SCARD_E_ICC_CREATEORDER
    {0x80100022, "funzione non supportata dalla carta"},                       // Windows SCARD_E_UNSUPPORTED_FEATURE
    {0x80100023, "cartella inesistente sulla carta"},                          // SCARD_E_DIR_NOT_FOUND
    {0x80100024, "file inesistente sulla carta"},                              // SCARD_E_FILE_NOT_FOUND
    {0x80100025, "il percorso non indica una cartella della carta"},           // SCARD_E_NO_DIR
    {0x80100026, "il percorso non indica un file della carta"},                // SCARD_E_NO_FILE
    {0x80100027, "accesso al file negato"},                                    // SCARD_E_NO_ACCESS
    {0x80100028, "memoria della carta esaurita"},                              // SCARD_E_WRITE_TOO_MANY
    {0x80100029, "posizionamento nel file della carta non riuscito"},          // SCARD_E_BAD_SEEK
    {0x8010002A, "PIN non valido"},                                            // SCARD_E_INVALID_CHV
    {0x8010002B, "codice di errore sconosciuto da un componente PC/SC"},       // SCARD_E_UNKNOWN_RES_MNG
    {0x8010002C, "certificato inesistente"},                                   // SCARD_E_NO_SUCH_CERTIFICATE
    {0x8010002D, "certificato non disponibile"},                               // SCARD_E_CERTIFICATE_UNAVAILABLE
    {0x8010002E, "nessun lettore collegato"},                                  // SCARD_E_NO_READERS_AVAILABLE
    {0x8010002F, "dati persi nella comunicazione con la carta"},               // SCARD_E_COMM_DATA_LOST
    {0x80100030, "contenitore di chiavi inesistente sulla carta"},             // SCARD_E_NO_KEY_CONTAINER
    {0x80100031, "servizio PC/SC troppo occupato"},                            // SCARD_E_SERVER_TOO_BUSY
    {0x80100065, "il lettore non riesce a comunicare con la carta (ATR)"},     // SCARD_W_UNSUPPORTED_CARD
    {0x80100066, "la carta non risponde"},                                     // SCARD_W_UNRESPONSIVE_CARD
    {0x80100067, "carta non alimentata"},                                      // SCARD_W_UNPOWERED_CARD
    {0x80100068, "la carta è stata reimpostata"},                              // SCARD_W_RESET_CARD
    {0x80100069, "la carta è stata tolta"},                                    // SCARD_W_REMOVED_CARD
    {0x8010006A, "accesso negato per motivi di sicurezza"},                    // SCARD_W_SECURITY_VIOLATION
    {0x8010006B, "PIN errato"},                                                // SCARD_W_WRONG_CHV
    {0x8010006C, "PIN bloccato (troppi tentativi)"},                           // SCARD_W_CHV_BLOCKED
    {0x8010006D, "fine del file della carta"},                                 // SCARD_W_EOF
    {0x8010006E, "annullato dall'utente"},                                     // SCARD_W_CANCELLED_BY_USER
    {0x8010006F, "nessun PIN presentato alla carta"},                          // SCARD_W_CARD_NOT_AUTHENTICATED
};

}  // namespace

std::string SCardErrorText(TSCardResult rc) {
  // A linear scan of the 60 rows. A code outside the table, including success 0, gives an empty
  // string rather than an error, and SCardCodeMessage reads that empty string as "no words".
  for (const TSCardWords& e : kSCardWords)
    if (e.code == rc) return Utf8ToAnsi(e.words);
  return {};
}

std::string SCardCodeText(TSCardResult rc) {
  // Sixteen bytes hold the eight digits and the closing zero with room to spare. The cast matches
  // %X, which expects an unsigned int.
  char text[16];
  // Zero-padded upper case: 0x8010000C gives "8010000C", and 0 gives "00000000".
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(rc));
  return text;
}

std::string SCardCodeMessage(TSCardResult rc) {
  const std::string words = SCardErrorText(rc);
  // A listed code such as 0x8010002E gives "8010002E (", then its converted words, then ")". An
  // unlisted one such as 0x80100040 gives just "80100040", with no brackets.
  return words.empty() ? SCardCodeText(rc) : SCardCodeText(rc) + " (" + words + ")";
}
