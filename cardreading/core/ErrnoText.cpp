/*
 * Turns errno values and getaddrinfo results into Italian 8-bit text by searching two fixed
 * tables, falling back to the C library's own wording for codes not listed. The resolver path
 * hands EAI_SYSTEM back to the errno table. An error category built on SystemErrorText lets
 * std::system_error carry the same Italian messages while its codes still compare as the generic
 * category.
 */
#include "core/ErrnoText.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "core/Ansi.h"

namespace {

// A table's entry: a code and its Italian words.
struct TCodeWords {
  // The errno or EAI_ value this entry matches; the scan returns the first entry with an equal
  // code.
  int code;
  // Kept as UTF-8 and converted with Utf8ToAnsi each time it is returned.
  const char* words;  // UTF-8
};

// The error numbers the program can meet: files and folders (configuration, profiles, backup,
// file output, debug log, tables), the serial port, sockets (UDP, TCP, the HTTP server) and
// threads. Aliases (EWOULDBLOCK, EDEADLOCK, ENOTSUP) share their number with an entry here.
constexpr TCodeWords kErrnoWords[] = {
    {EPERM, "operazione non permessa"},
    {ENOENT, "file o cartella inesistente"},
    {ESRCH, "processo inesistente"},
    {EINTR, "chiamata di sistema interrotta"},
    {EIO, "errore di ingresso/uscita"},
    {ENXIO, "dispositivo o indirizzo inesistente"},
    {E2BIG, "elenco di argomenti troppo lungo"},
    {ENOEXEC, "formato del programma non valido"},
    {EBADF, "descrittore di file non valido"},
    {ECHILD, "nessun processo figlio"},
    {EAGAIN, "risorsa momentaneamente non disponibile"},
    {ENOMEM, "memoria insufficiente"},
    {EACCES, "permesso negato"},
    {EFAULT, "indirizzo di memoria non valido"},
    {EBUSY, "dispositivo o risorsa occupati"},
    {EEXIST, "il file esiste già"},
    {EXDEV, "spostamento fra file system diversi non possibile"},
    {ENODEV, "dispositivo inesistente"},
    {ENOTDIR, "non è una cartella"},
    {EISDIR, "è una cartella"},
    {EINVAL, "argomento non valido"},
    {ENFILE, "troppi file aperti nel sistema"},
    {EMFILE, "troppi file aperti dal programma"},
    {ENOTTY, "operazione non adatta al dispositivo (non è un terminale)"},
    {ETXTBSY, "file in uso da un programma in esecuzione"},
    {EFBIG, "file troppo grande (limite di dimensione dei file superato)"},
    {ENOSPC, "spazio esaurito sul disco"},
    {ESPIPE, "posizionamento non possibile"},
    {EROFS, "file system in sola lettura"},
    {EMLINK, "troppi collegamenti"},
    {EPIPE, "canale interrotto (l'altro capo ha chiuso)"},
    {ERANGE, "risultato fuori dall'intervallo ammesso"},
    {EDEADLK, "blocco evitato: si sarebbe verificato uno stallo"},
    {ENAMETOOLONG, "nome del file troppo lungo"},
    {ENOLCK, "nessun blocco disponibile"},
    {ENOSYS, "funzione non disponibile nel sistema"},
    {ENOTEMPTY, "cartella non vuota"},
    {ELOOP, "troppi livelli di collegamenti simbolici"},
    {ENODATA, "nessun dato disponibile"},
    {EOVERFLOW, "valore troppo grande per il tipo di dato"},
    {EILSEQ, "sequenza di byte non valida"},
    {ENOTSOCK, "non è un socket"},
    {EDESTADDRREQ, "indirizzo di destinazione mancante"},
    {EMSGSIZE, "messaggio troppo lungo"},
    {EPROTOTYPE, "tipo di protocollo non adatto al socket"},
    {ENOPROTOOPT, "protocollo non disponibile"},
    {EPROTONOSUPPORT, "protocollo non supportato"},
    {EOPNOTSUPP, "operazione non supportata"},
    {EAFNOSUPPORT, "famiglia di indirizzi non supportata"},
    {EADDRINUSE, "indirizzo già in uso"},
    {EADDRNOTAVAIL, "indirizzo non disponibile su questo computer"},
    {ENETDOWN, "la rete non è attiva"},
    {ENETUNREACH, "rete non raggiungibile"},
    {ENETRESET, "connessione interrotta dalla rete"},
    {ECONNABORTED, "connessione interrotta"},
    {ECONNRESET, "connessione chiusa dall'altro capo"},
    {ENOBUFS, "spazio esaurito nei buffer di rete"},
    {EISCONN, "socket già connesso"},
    {ENOTCONN, "socket non connesso"},
    {ESHUTDOWN, "invio impossibile dopo la chiusura del socket"},
    {ETIMEDOUT, "tempo di connessione scaduto"},
    {ECONNREFUSED, "connessione rifiutata"},
    {EHOSTDOWN, "host spento o non in rete"},
    {EHOSTUNREACH, "host non raggiungibile"},
    {EALREADY, "operazione già in corso"},
    {EINPROGRESS, "operazione in corso"},
    {ESTALE, "riferimento a un file remoto non più valido"},
    {EREMOTEIO, "errore di ingresso/uscita remoto"},
    {EDQUOT, "quota del disco superata"},
    {ENOMEDIUM, "nessun supporto nell'unità"},
    {EMEDIUMTYPE, "tipo di supporto non adatto"},
    {ECANCELED, "operazione annullata"},
    {EPROTO, "errore di protocollo"},
    {ENOTBLK, "non è un dispositivo a blocchi"},
};

// getaddrinfo's results other than EAI_SYSTEM.
constexpr TCodeWords kResolverWords[] = {
    {EAI_NONAME, "nome sconosciuto"},
    {EAI_AGAIN, "risoluzione del nome momentaneamente non riuscita (riprovare)"},
    {EAI_FAIL, "risoluzione del nome non riuscita"},
    {EAI_NODATA, "nessun indirizzo associato al nome"},
    {EAI_ADDRFAMILY, "nessun indirizzo IPv4 associato al nome"},
    {EAI_FAMILY, "famiglia di indirizzi non supportata"},
    {EAI_SOCKTYPE, "tipo di socket non supportato"},
    {EAI_SERVICE, "servizio non disponibile per il tipo di socket"},
    {EAI_MEMORY, "memoria insufficiente"},
    {EAI_BADFLAGS, "opzioni di ricerca non valide"},
    {EAI_OVERFLOW, "nome troppo lungo"},
};

// The category handed out by ItalianErrnoCategory; it keeps no state and leaves all wording to
// SystemErrorText.
class TItalianErrnoCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "errno"; }
  // std::system_error builds its what() text from this, which is how thrown errors made with this
  // category read in Italian.
  std::string message(int ev) const override { return SystemErrorText(ev); }
  // Compares like the generic category: `code == std::errc::no_such_file_or_directory` holds.
  std::error_condition default_error_condition(int ev) const noexcept override {
    // Mapping every value to the generic category makes comparisons with std::errc behave as they
    // do for errno codes, since the numbers are the same.
    return std::error_condition(ev, std::generic_category());
  }
};

}  // namespace

// A straight scan of kErrnoWords. Aliases equal to a listed number hit that entry, so EWOULDBLOCK
// reads with the EAGAIN words.
std::string SystemErrorText(int err) {
  for (const TCodeWords& e : kErrnoWords)
    if (e.code == err) return Utf8ToAnsi(e.words);
  // Room for the system's message in case strerror_r writes into it; the GNU version may instead
  // return a pointer to its own static text, which is why msg is read and not buf.
  char buf[256];
  // GNU strerror_r: the message may or may not be written into buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  // The fallback text is in the language of the process locale, so an unlisted number can still
  // show in another language.
  return Utf8ToAnsi(msg ? msg : "");
}

std::string ResolverErrorText(int eaiCode, int sysErr) {
  // EAI_SYSTEM means the real cause is in errno, so the caller's saved sysErr is worded instead of
  // the resolver code.
  if (eaiCode == EAI_SYSTEM) return SystemErrorText(sysErr);
  for (const TCodeWords& e : kResolverWords)
    if (e.code == eaiCode) return Utf8ToAnsi(e.words);
  // gai_strerror supplies the wording for codes the table lacks.
  return Utf8ToAnsi(::gai_strerror(eaiCode));
}

const std::error_category& ItalianErrnoCategory() {
  // A single static instance: error_category objects compare by address, so every error_code made
  // with this category must refer to this one object.
  static const TItalianErrnoCategory category;
  return category;
}
