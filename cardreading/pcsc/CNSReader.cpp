/*
 * Reads a smart card through a PC/SC binding. It makes a context and lists the readers, then
 * connects to the reader in fSelectedReader in shared mode and opens a transaction. It selects
 * files by path and reads them in fixed chunks into two buffers, which are then parsed into
 * records. ReadCNSData runs the whole sequence, while ReadATR and ReadCNSSerial open the context
 * only when it is needed. Every command goes through Transmit, which throws ESmartCardException
 * unless the card answers with status 9000.
 */
#include "pcsc/CNSReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/Guard.h"
#include "log/UTSLog.h"

namespace {

// ISO 7816-4: select by path from the master file, read binary at an offset.
const std::uint8_t kSelectPersonal[] = {0x00, 0xA4, 0x08, 0x00, 0x04, 0x11, 0x00, 0x11, 0x02, 0x00};
// P1-P2 carry the offset and Le the length: 0xFF bytes at offset 0, then 0x91 (145) bytes at
// offset 0xFF, which is 400 bytes in two pieces.
const std::uint8_t kReadPersonal1[] = {0x00, 0xB0, 0x00, 0x00, 0xFF};
const std::uint8_t kReadPersonal2[] = {0x00, 0xB0, 0x00, 0xFF, 0x91};
const std::uint8_t kSelectSerial[] = {0x00, 0xA4, 0x08, 0x00, 0x04, 0x10, 0x00, 0x10, 0x03, 0x00};
const std::uint8_t kReadSerial[] = {0x00, 0xB0, 0x00, 0x00, 0x10};
const std::uint8_t kSelectExtended[] = {0x00, 0xA4, 0x08, 0x00, 0x06, 0xD0, 0x00, 0xD1, 0x00, 0xD1, 0x01, 0x00};
// Three pieces: 255 bytes at 0, 255 at 0xFF (255) and 0xBE (190) at 0x1FE (510), which is 700
// bytes at the positions ReadExtendedData copies them to.
const std::uint8_t kReadExtended1[] = {0x00, 0xB0, 0x00, 0x00, 0xFF};
const std::uint8_t kReadExtended2[] = {0x00, 0xB0, 0x00, 0xFF, 0xFF};
const std::uint8_t kReadExtended3[] = {0x00, 0xB0, 0x01, 0xFE, 0xBE};

}  // namespace

// fIndice only numbers this reader in its log lines, as SMARTCARD#n.
TCNSReader::TCNSReader(int aindice, TPCSCBinding* binding)
    : pcsc(binding ? *binding : CurrentPCSC()), fIndice(aindice) {}

// Drops any earlier transaction, card and context first, then makes a fresh context and reads the
// reader list again.
void TCNSReader::Open() {
  ReleaseAll();
  ListReaders();
}

void TCNSReader::Close() { ReleaseAll(); }

// fatr is left empty when no card is present or another program holds it exclusively, and
// ReadCNSData uses this to skip a file.
bool TCNSReader::ReadATR() {
  fatr.clear();
  if (!scard_context) Open();
  return GetATR(fSelectedReader, fatr);
}

// Connects only when no card handle is held. A false result means no card could be connected,
// because a failed command throws from Transmit.
bool TCNSReader::ReadCNSSerial() {
  fcnssn.clear();
  if (!scard_context) Open();
  if (!scard && !ConnectCard()) return false;
  ReadSerial();
  return true;
}

bool TCNSReader::ReadCNSData() {
  // All four outputs are cleared first, so a read that fails never leaves the previous card's data
  // behind.
  buf_dati_personali.fill(0);
  buf_dati_nkaf.fill(0);
  fDatiPersonali.Clear();
  fDatiEKNkaf.Clear();
  std::string step;
  auto logStep = [&](const std::exception& e) { LogMsg(step + ": " + e.what()); };
  // Each read has its own guard: a failed step is logged and the next one still runs.
  auto guarded = [&](const char* name, auto&& action) {
    step = name;
    RunGuarded(action, logStep);
  };
  // Opening, connecting and parsing share one guard: a failure there ends the read.
  bool result = false;
  RunGuarded(
      [&] {
        step = "opening";
        if (!scard_context) Open();
        if (!scard && !ConnectCard()) return;

        // The ATR is read again before each file, so a card pulled out between the two reads
        // leaves fatr empty and the second read is skipped.
        guarded("Reset card", [&] { ReadATR(); });
        if (!fatr.empty()) guarded("reading personal data", [&] { ReadPersonalData(); });
        guarded("Reset card", [&] { ReadATR(); });
        if (!fatr.empty()) guarded("reading extended personal data", [&] { ReadExtendedData(); });

        step = "parsing personal data";
        ParsePersonalData();
        step = "parsing extended personal data";
        ParseExtendedData();
        // True when either parse yields any field, so a card with only one readable file still
        // counts.
        result = fDatiPersonali.Count() > 0 || fDatiEKNkaf.Count() > 0;
      },
      logStep);
  return result;
}

void TCNSReader::DisconnectCard() {
  // The transaction goes first, then the card whose handle it was opened on.
  scard_transaction.reset();
  scard.reset();
}

void TCNSReader::ReleaseAll() noexcept {
  DisconnectCard();
  scard_context.reset();
}

void TCNSReader::ListReaders() {
  fReaderlist.clear();
  scard_context.emplace(pcsc);

  // Reader names come back as one block of NUL-terminated strings, and length returns the bytes
  // used.
  std::vector<char> names(65536, '\0');
  std::uint64_t length = names.size();
  const TSCardResult rc = pcsc.ListReaders(scard_context->Handle(), names.data(), length);
  // pcsc-lite reports an empty reader list as an error code of its own.
  if (rc == kSCardNoReadersAvailable) {
    length = 0;
  } else {
    CheckRC(rc);
  }
  // The clamp keeps a reported length larger than the buffer from being read past.
  length = std::min<std::uint64_t>(length, names.size());
  size_t start = 0;
  // The block is split at each NUL and empty pieces are skipped, so "A\0B\0\0" gives A and B.
  for (size_t i = 0; i < length; ++i) {
    if (names[i] != '\0') continue;
    if (i > start) fReaderlist.emplace_back(names.data() + start, i - start);
    start = i + 1;
  }

  // The missing-reader message is logged once for each run of empty lists, not on every call.
  if (!fReaderlist.empty()) {
    noreaderslogged = false;
  } else {
    if (!noreaderslogged) LogMsg("Nessun lettore presente");
    noreaderslogged = true;
  }
}

bool TCNSReader::ConnectCard() {
  DisconnectCard();
  TSCardHandle card = 0;
  std::uint64_t protocol = 0;
  const TSCardResult rc =
      pcsc.Connect(scard_context->Handle(), fSelectedReader, kSCardShareShared, kSCardProtocolT0OrT1, card, protocol);
  if (rc != kSCardSuccess) {
    // An empty reader, or a card pulled out meanwhile, is no error.
    if (rc != kSCardNoSmartcard && rc != kSCardRemovedCard) LogMsg("connect card error " + SCardCodeMessage(rc));
    return false;
  }
  // A zero handle is taken as no card even when the call reports success.
  if (card == 0) return false;
  scard.emplace(pcsc, card, protocol);
  // A transaction that cannot begin leaves the card connected, as the reader found it.
  scard_transaction.emplace(pcsc, card);
  return true;
}

bool TCNSReader::GetATR(const std::string& reader, std::string& out) {
  TSCardReaderState state;
  state.reader = reader;
  state.currentState = 0;
  CheckRC(pcsc.GetStatusChange(scard_context->Handle(), 0, state));
  // A card counts as present only when it is in the reader and not held exclusively, so the state
  // present plus exclusive gives false.
  const bool present = (state.eventState & (kSCardStatePresent | kSCardStateExclusive)) == kSCardStatePresent;
  out.clear();
  if (present) {
    // The ATR is written as upper-case hex, two characters per byte, so bytes 3B 8F give "3B8F".
    // The count is clamped to the array.
    static const char digits[] = "0123456789ABCDEF";
    const auto count = std::min<std::uint64_t>(state.atrLength, state.atr.size());
    for (std::uint64_t i = 0; i < count; ++i) {
      out += digits[state.atr[i] >> 4];
      out += digits[state.atr[i] & 0x0F];
    }
  }
  return present;
}

std::size_t TCNSReader::Transmit(const std::uint8_t* command, std::size_t count) {
  // The size goes in as the buffer's capacity and comes back as the bytes received. It is clamped
  // again before any indexing.
  scard_reply_size = scard_reply.size();
  const TSCardHandle card = scard ? scard->Handle() : 0;
  const std::uint64_t protocol = scard ? scard->Protocol() : 0;
  CheckRC(pcsc.Transmit(card, protocol, command, count, scard_reply.data(), scard_reply_size));
  scard_reply_size = std::min<std::uint64_t>(scard_reply_size, scard_reply.size());
  if (scard_reply_size < 2) RaiseCardError("Attesi almeno 2 byte di risposta dalla carta.");
  // The last two bytes are the status word, and only 90 00 passes. The result is the data length
  // without them, so an 18-byte reply gives 16.
  const std::uint8_t sw1 = scard_reply[scard_reply_size - 2];
  const std::uint8_t sw2 = scard_reply[scard_reply_size - 1];
  if (sw1 != 0x90 || sw2 != 0x00) {
    char text[64];
    std::snprintf(text, sizeof text, "SW %02X%02X: Comando fallito.", sw1, sw2);
    RaiseCardError(text);
  }
  return scard_reply_size - 2;
}

void TCNSReader::RaiseCardError(const std::string& message) { throw ESmartCardException(message); }

void TCNSReader::LogMsg(const std::string& text) { LogMessage("SMARTCARD#" + std::to_string(fIndice) + " " + text); }

void TCNSReader::ReadSerial() {
  Transmit(kSelectSerial, sizeof kSelectSerial);
  const std::size_t n = Transmit(kReadSerial, sizeof kReadSerial);
  fcnssn.assign(reinterpret_cast<const char*>(scard_reply.data()), n);
}

void TCNSReader::ReadPersonalData() {
  buf_dati_personali.fill(0);
  Transmit(kSelectPersonal, sizeof kSelectPersonal);
  std::size_t n = Transmit(kReadPersonal1, sizeof kReadPersonal1);
  // Each copy is capped at the room left in its slot. The second chunk starts at 255 because the
  // card's second read starts at offset 0xFF.
  std::memcpy(buf_dati_personali.data(), scard_reply.data(), std::min<std::size_t>(n, 255));
  n = Transmit(kReadPersonal2, sizeof kReadPersonal2);
  std::memcpy(buf_dati_personali.data() + 255, scard_reply.data(),
              std::min<std::size_t>(n, buf_dati_personali.size() - 255));
}

void TCNSReader::ReadExtendedData() {
  buf_dati_nkaf.fill(0);
  Transmit(kSelectExtended, sizeof kSelectExtended);
  const struct {
    const std::uint8_t* command;
    std::size_t position;
  } parts[] = {{kReadExtended1, 0}, {kReadExtended2, 255}, {kReadExtended3, 510}};
  for (const auto& part : parts) {
    // Every read command is five bytes: CLA, INS, P1, P2 and Le.
    const std::size_t n = Transmit(part.command, 5);
    std::memcpy(buf_dati_nkaf.data() + part.position, scard_reply.data(),
                std::min<std::size_t>(n, buf_dati_nkaf.size() - part.position));
  }
}

void TCNSReader::ParsePersonalData() {
  ::ParsePersonalData(buf_dati_personali.data(), buf_dati_personali.size(), fDatiPersonali);
}

void TCNSReader::ParseExtendedData() { ::ParseExtendedData(buf_dati_nkaf.data(), buf_dati_nkaf.size(), fDatiEKNkaf); }
