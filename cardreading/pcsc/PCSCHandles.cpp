/*
 * Wraps PC/SC handles in owners whose constructors check the acquiring call through SCardCheck and
 * whose destructors release the handle through the binding.
 */
#include "pcsc/PCSCHandles.h"

#include "core/Exceptions.h"
#include "pcsc/SCardErrors.h"

void SCardCheck(TSCardResult rc) {
  if (rc != kSCardSuccess) throw ESmartCardException("Error: " + SCardCodeMessage(rc), rc);
}

TPCSCContext::TPCSCContext(TPCSCBinding& pcsc) : pcsc_(pcsc) {
  TSCardContext context = 0;
  SCardCheck(pcsc_.EstablishContext(kSCardScopeUser, context));
  // Stored only after success: a constructor that throws runs no destructor, so a context that
  // failed is never released.
  handle_ = context;
}

TPCSCContext::~TPCSCContext() { pcsc_.ReleaseContext(handle_); }

TPCSCConnection::~TPCSCConnection() { pcsc_.Disconnect(handle_, kSCardResetCard); }

TPCSCTransaction::TPCSCTransaction(TPCSCBinding& pcsc, TSCardHandle card) : pcsc_(pcsc), card_(card) {
  SCardCheck(pcsc_.BeginTransaction(card_));
}

TPCSCTransaction::~TPCSCTransaction() { pcsc_.EndTransaction(card_, kSCardLeaveCard); }
