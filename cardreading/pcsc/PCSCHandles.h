#pragma once
// The PC/SC handles the reader holds, each owned by an object: the context is released, the
// transaction ended and the card disconnected when their owner goes, on every path out, errors
// included. Releasing never throws; its result is ignored (there is nothing left to do about it).
#include <cstdint>
#include <string>

#include "pcsc/PCSCBinding.h"
#include "pcsc/SCardErrors.h"

// The one place where a PC/SC result becomes an error: anything but success raises
// ESmartCardException "Error: " + the code's 8 upper-case hexadecimal digits and its Italian
// words (SCardCodeMessage), carrying the code.
void SCardCheck(TSCardResult rc);

// A PC/SC context of the user scope.
class TPCSCContext {
 public:
  // Establishes the context; throws ESmartCardException (with the result code) when it can't.
  explicit TPCSCContext(TPCSCBinding& pcsc);
  ~TPCSCContext();
  TPCSCContext(const TPCSCContext&) = delete;
  TPCSCContext& operator=(const TPCSCContext&) = delete;

  TSCardContext Handle() const { return handle_; }

 private:
  TPCSCBinding& pcsc_;
  TSCardContext handle_ = 0;
};

// A connection to the card in one reader, taken over from a successful SCardConnect; the card is
// reset when the connection goes.
class TPCSCConnection {
 public:
  TPCSCConnection(TPCSCBinding& pcsc, TSCardHandle card, std::uint64_t protocol)
      : pcsc_(pcsc), handle_(card), protocol_(protocol) {}
  ~TPCSCConnection();
  TPCSCConnection(const TPCSCConnection&) = delete;
  TPCSCConnection& operator=(const TPCSCConnection&) = delete;

  TSCardHandle Handle() const { return handle_; }
  // The protocol SCardConnect chose; every command is sent with it.
  std::uint64_t Protocol() const { return protocol_; }

 private:
  TPCSCBinding& pcsc_;
  TSCardHandle handle_;
  std::uint64_t protocol_;
};

// A transaction on a connected card, ended (card left as it is) when the guard goes. Declare it
// after the connection it runs on, so that it ends before the card is disconnected.
class TPCSCTransaction {
 public:
  // Begins the transaction; throws ESmartCardException (with the result code) when it can't.
  TPCSCTransaction(TPCSCBinding& pcsc, TSCardHandle card);
  ~TPCSCTransaction();
  TPCSCTransaction(const TPCSCTransaction&) = delete;
  TPCSCTransaction& operator=(const TPCSCTransaction&) = delete;

 private:
  TPCSCBinding& pcsc_;
  TSCardHandle card_;
};
