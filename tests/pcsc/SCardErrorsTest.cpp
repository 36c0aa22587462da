// PC/SC result codes in Italian: every failure code of pcsc-lite's own header has its words, and
// a message keeps the code's eight digits in front of them; a code outside the table stays bare.
#include <gtest/gtest.h>

#include <pcsclite.h>

#include <map>
#include <string>

#include "pcsc/SCardErrors.h"

// Goes through every failure code of pcsc-lite's header and checks that each has non-empty words.
// It also checks that the full message is built from the code text and those words, and that no
// two distinct codes share words.
TEST(SCardErrors, EveryPcscLiteFailureCodeHasItalianWords) {
// Pairs each constant's value with its own name, so a failing expectation names the constant
// rather than only a number.
#define CODE(name) \
  { static_cast<TSCardResult>(name), #name }
  const struct {
    TSCardResult code;
    const char* name;
  } codes[] = {
      CODE(SCARD_F_INTERNAL_ERROR),
      CODE(SCARD_E_CANCELLED),
      CODE(SCARD_E_INVALID_HANDLE),
      CODE(SCARD_E_INVALID_PARAMETER),
      CODE(SCARD_E_INVALID_TARGET),
      CODE(SCARD_E_NO_MEMORY),
      CODE(SCARD_F_WAITED_TOO_LONG),
      CODE(SCARD_E_INSUFFICIENT_BUFFER),
      CODE(SCARD_E_UNKNOWN_READER),
      CODE(SCARD_E_TIMEOUT),
      CODE(SCARD_E_SHARING_VIOLATION),
      CODE(SCARD_E_NO_SMARTCARD),
      CODE(SCARD_E_UNKNOWN_CARD),
      CODE(SCARD_E_CANT_DISPOSE),
      CODE(SCARD_E_PROTO_MISMATCH),
      CODE(SCARD_E_NOT_READY),
      CODE(SCARD_E_INVALID_VALUE),
      CODE(SCARD_E_SYSTEM_CANCELLED),
      CODE(SCARD_F_COMM_ERROR),
      CODE(SCARD_F_UNKNOWN_ERROR),
      CODE(SCARD_E_INVALID_ATR),
      CODE(SCARD_E_NOT_TRANSACTED),
      CODE(SCARD_E_READER_UNAVAILABLE),
      CODE(SCARD_P_SHUTDOWN),
      CODE(SCARD_E_PCI_TOO_SMALL),
      CODE(SCARD_E_READER_UNSUPPORTED),
      CODE(SCARD_E_DUPLICATE_READER),
      CODE(SCARD_E_CARD_UNSUPPORTED),
      CODE(SCARD_E_NO_SERVICE),
      CODE(SCARD_E_SERVICE_STOPPED),
      CODE(SCARD_E_UNEXPECTED),
      CODE(SCARD_E_UNSUPPORTED_FEATURE),
      CODE(SCARD_E_ICC_INSTALLATION),
      CODE(SCARD_E_ICC_CREATEORDER),
      CODE(SCARD_E_DIR_NOT_FOUND),
      CODE(SCARD_E_FILE_NOT_FOUND),
      CODE(SCARD_E_NO_DIR),
      CODE(SCARD_E_NO_FILE),
      CODE(SCARD_E_NO_ACCESS),
      CODE(SCARD_E_WRITE_TOO_MANY),
      CODE(SCARD_E_BAD_SEEK),
      CODE(SCARD_E_INVALID_CHV),
      CODE(SCARD_E_UNKNOWN_RES_MNG),
      CODE(SCARD_E_NO_SUCH_CERTIFICATE),
      CODE(SCARD_E_CERTIFICATE_UNAVAILABLE),
      CODE(SCARD_E_NO_READERS_AVAILABLE),
      CODE(SCARD_E_COMM_DATA_LOST),
      CODE(SCARD_E_NO_KEY_CONTAINER),
      CODE(SCARD_E_SERVER_TOO_BUSY),
      CODE(SCARD_W_UNSUPPORTED_CARD),
      CODE(SCARD_W_UNRESPONSIVE_CARD),
      CODE(SCARD_W_UNPOWERED_CARD),
      CODE(SCARD_W_RESET_CARD),
      CODE(SCARD_W_REMOVED_CARD),
      CODE(SCARD_W_SECURITY_VIOLATION),
      CODE(SCARD_W_WRONG_CHV),
      CODE(SCARD_W_CHV_BLOCKED),
      CODE(SCARD_W_EOF),
      CODE(SCARD_W_CANCELLED_BY_USER),
      CODE(SCARD_W_CARD_NOT_AUTHENTICATED),
  };
#undef CODE
  // Maps each text of words to the first code that produced it.
  std::map<std::string, TSCardResult> byWords;
  for (const auto& c : codes) {
    const std::string words = SCardErrorText(c.code);
    EXPECT_FALSE(words.empty()) << c.name;
    // The message is the code text, a space, and the words in parentheses.
    EXPECT_EQ(SCardCodeMessage(c.code), SCardCodeText(c.code) + " (" + words + ")") << c.name;
    // Two codes with the same words would read alike; only pcsc-lite's shared 8010001F may.
    const auto [at, fresh] = byWords.emplace(words, c.code);
    // A name that has the same value as an earlier one finds its own code stored under its words,
    // so it passes.
    EXPECT_TRUE(fresh || at->second == c.code) << c.name << " reads like " << SCardCodeText(at->second);
  }
  // Two exact texts, compared byte for byte, so the escaped byte below must match what the table
  // returns.
  EXPECT_EQ(SCardCodeMessage(SCARD_E_NO_SERVICE), "8010001D (servizio pcscd non in esecuzione)");
  EXPECT_EQ(SCardCodeMessage(SCARD_W_REMOVED_CARD), "80100069 (la carta \xE8 stata tolta)");
}

TEST(SCardErrors, ACodeOutsideTheTableStaysBare) {
  // Four codes that the test expects to have no words.
  for (TSCardResult code : {TSCardResult{0x1F}, TSCardResult{0x80100032}, TSCardResult{0x80100070}, TSCardResult{1}}) {
    EXPECT_EQ(SCardErrorText(code), "") << SCardCodeText(code);
    // Without words the message is only the code text, with no parentheses.
    EXPECT_EQ(SCardCodeMessage(code), SCardCodeText(code));
  }
  // The code text is eight uppercase hex digits, zero-padded: 0x1F becomes "0000001F".
  EXPECT_EQ(SCardCodeMessage(0x1F), "0000001F");
}
