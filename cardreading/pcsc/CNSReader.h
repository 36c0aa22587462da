#pragma once
// One smart-card reader slot over PC/SC: lists the readers, tells whether a card is present and
// its ATR, and reads the serial and the two data files of the national service card (select by
// path, read binary; no PIN, nothing written).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/CardRecord.h"
#include "core/Exceptions.h"
#include "pcsc/ChipData.h"
#include "pcsc/PCSCBinding.h"
#include "pcsc/PCSCHandles.h"

class TCNSReader {
 public:
  // `aindice`: 1 and 2 for the configured readers, 0 for a listing. `binding` nullptr: the
  // current binding (CurrentPCSC()).
  explicit TCNSReader(int aindice, TPCSCBinding* binding = nullptr);
  ~TCNSReader() = default;  // the handles' owners let go of the card, then of the context
  TCNSReader(const TCNSReader&) = delete;
  TCNSReader& operator=(const TCNSReader&) = delete;

  // Fresh context and reader listing. Throws ESmartCardException on a PC/SC error.
  void Open();
  // Drops the card connection and the context. Never throws.
  void Close();
  // Card present in SelectedReader (and not held exclusively elsewhere); fills ATR. Opens first
  // when no context is held. Throws ESmartCardException.
  bool ReadATR();
  // Connects (when not connected) and reads the card serial; false when no card is there.
  // The connection stays open for ReadCNSData. Throws ESmartCardException.
  bool ReadCNSSerial();
  // Reads and parses both data files; logs every error itself and never throws. True when either
  // list has a line.
  bool ReadCNSData();
  // Ends the transaction (card left) and disconnects (card reset). Never throws.
  void DisconnectCard();

  const std::string& SelectedReader() const { return fSelectedReader; }
  void SetSelectedReader(const std::string& reader) { fSelectedReader = reader; }
  // Upper-case hexadecimal, empty when no card.
  const std::string& ATR() const { return fatr; }
  // The raw bytes of the serial file.
  const std::string& CNSSerialNumber() const { return fcnssn; }
  const std::vector<std::string>& ReaderList() const { return fReaderlist; }
  const TFieldList& DatiPersonali() const { return fDatiPersonali; }
  const TFieldList& DatiEKNkaf() const { return fDatiEKNkaf; }
  int Indice() const { return fIndice; }

  bool HasContext() const { return scard_context.has_value(); }
  bool HasCard() const { return scard.has_value(); }

 private:
  void ReleaseAll() noexcept;
  void ListReaders();
  bool ConnectCard();
  bool GetATR(const std::string& reader, std::string& out);
  // Sends one command; returns the count of data bytes (reply without status) in scard_reply.
  std::size_t Transmit(const std::uint8_t* command, std::size_t count);
  void CheckRC(TSCardResult rc) { SCardCheck(rc); }
  [[noreturn]] void RaiseCardError(const std::string& message);
  void LogMsg(const std::string& text);
  void ReadSerial();
  void ReadPersonalData();
  void ReadExtendedData();
  void ParsePersonalData();
  void ParseExtendedData();

  TPCSCBinding& pcsc;
  // In this order, so that they go in the reverse one: the transaction ends, the card is
  // disconnected, the context released. A card is held only while a context is.
  std::optional<TPCSCContext> scard_context;
  std::optional<TPCSCConnection> scard;
  std::optional<TPCSCTransaction> scard_transaction;
  std::array<std::uint8_t, 257> scard_reply{};
  std::uint64_t scard_reply_size = 0;
  std::array<std::uint8_t, kPersonalDataSize> buf_dati_personali{};
  std::array<std::uint8_t, kExtendedDataSize> buf_dati_nkaf{};
  int fIndice;
  std::vector<std::string> fReaderlist;
  TFieldList fDatiPersonali;
  TFieldList fDatiEKNkaf;
  std::string fatr;
  std::string fcnssn;
  std::string fSelectedReader;
  bool noreaderslogged = false;
};
