// Error numbers in Italian whatever the process's locale, the system's own words only for a
// number the table lacks; the resolver's codes likewise; and std::system_error made with the
// Italian category still compares by its code.
#include <gtest/gtest.h>

#include <locale.h>
#include <netdb.h>
#include <string.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "core/ErrnoText.h"

namespace {

// The C library's English words for `err`, whatever locale the test runs in.
std::string EnglishText(int err) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strerror_l(err, c);
}

}  // namespace

TEST(ErrnoText, EveryErrorTheProgramMeetsHasItalianWords) {
  const int codes[] = {
      // files and folders
      ENOENT, EACCES, EPERM, EBUSY, ENOTDIR, EISDIR, EROFS, ENOSPC, EDQUOT, EFBIG, EIO, EEXIST, ELOOP, ENAMETOOLONG,
      EMFILE, ENFILE, ETXTBSY, EXDEV, ENOTEMPTY, EOVERFLOW, ESTALE, EINTR, EAGAIN, ENOMEM,
      // the serial port
      ENXIO, ENODEV, ENOTTY, EINVAL,
      // sockets
      ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ETIMEDOUT, EADDRINUSE, EADDRNOTAVAIL, ECONNRESET, EPIPE, EMSGSIZE,
      ENETDOWN, ENOBUFS, EAFNOSUPPORT, ECONNABORTED, EHOSTDOWN, ENOTCONN};
  std::set<std::string> seen;
  for (int code : codes) {
    const std::string text = SystemErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_NE(text, EnglishText(code)) << code;
    EXPECT_TRUE(seen.insert(text).second) << code << " shares its words: " << text;
  }
  // 8-bit text, as every message inside the program.
  EXPECT_EQ(SystemErrorText(EEXIST), "il file esiste gi\xE0");
  EXPECT_EQ(SystemErrorText(ENOTDIR), "non \xE8 una cartella");
  // Aliases read as the number they share.
  EXPECT_EQ(SystemErrorText(EWOULDBLOCK), SystemErrorText(EAGAIN));
}

TEST(ErrnoText, ANumberTheTableLacksGetsTheSystemsText) {
  // The test runs in the C locale (no other is set), so the system's text is the English one.
  for (int code : {4000, -1, EKEYREVOKED}) EXPECT_EQ(SystemErrorText(code), EnglishText(code)) << code;
}

TEST(ErrnoText, ResolverResults) {
  EXPECT_EQ(ResolverErrorText(EAI_NONAME, 0), "nome sconosciuto");
  EXPECT_NE(ResolverErrorText(EAI_AGAIN, 0), gai_strerror(EAI_AGAIN));
  EXPECT_EQ(ResolverErrorText(EAI_SYSTEM, ECONNREFUSED), SystemErrorText(ECONNREFUSED));
  EXPECT_EQ(ResolverErrorText(-12345, 0), gai_strerror(-12345));
}

TEST(ErrnoText, SystemErrorInItalianComparesByItsCode) {
  const std::system_error e(ENOENT, ItalianErrnoCategory(), "Impossibile leggere il file \"x\"");
  EXPECT_STREQ(e.what(), "Impossibile leggere il file \"x\": file o cartella inesistente");
  EXPECT_EQ(e.code().value(), ENOENT);
  EXPECT_TRUE(e.code() == std::errc::no_such_file_or_directory);
  EXPECT_FALSE(e.code() == std::errc::permission_denied);
}
