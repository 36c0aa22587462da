// The smart-card road: one poll of a PC/SC reader, and the card record built from the chip.
#include <exception>
#include <string>
#include <vector>

#include "core/Ansi.h"
#include "core/ChipRecord.h"
#include "core/Clock.h"
#include "core/Exceptions.h"
#include "core/Guard.h"
#include "core/TSManager.h"
#include "log/UTSLog.h"
#include "pcsc/CNSReader.h"

namespace {

const char* const kReaderNames[2] = {"SMARTCARD#1", "SMARTCARD#2"};

// A serial read that fails with this result code (the system's general failure, 31) is taken as
// "no serial", not as a failure.
constexpr TSCardResult kNoSerialCode = 0x1F;

bool IsNoSerial(const std::exception& e) {
  const auto* card = dynamic_cast<const ESmartCardException*>(&e);
  return card && card->Code() == kNoSerialCode;
}

bool Listed(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& r : list)
    if (AnsiSameText(r, name)) return true;
  return false;
}

}  // namespace

TSmartCardPoll TTSManager::PollSmartCard(int index) {
  if (index < 0 || index > 1) return TSmartCardPoll::Nothing;
  if (InsideMinimumTime(TickCountMs())) return TSmartCardPoll::Nothing;
  TCNSReader* reader = CNSReader[index].get();
  if (!reader) return TSmartCardPoll::Nothing;

  const std::string name = kReaderNames[index];
  const bool advlog = Cfg.advchiplog;
  TSmartCardPoll result = TSmartCardPoll::Nothing;
  RunGuarded(
      [&] {
        // Reader 2 without a name is simply not configured; reader 1 without one is reported missing.
        if (index == 1 && reader->SelectedReader().empty()) return;

        try {
          reader->Open();
          chipFaults.ServiceAnswered(index);
        } catch (const std::exception& e) {
          chipFaults.ServiceFailed(index, e.what());
        }
        if (!Listed(reader->ReaderList(), reader->SelectedReader())) {
          SetDispoState(index + 1, false, "ERRORE lettore " + name);
          return;
        }

        // A reader whose state cannot be read is as unusable as a missing one.
        const std::string oldAtr = reader->ATR();
        bool present = false;
        try {
          present = reader->ReadATR();
        } catch (const std::exception& e) {
          chipFaults.ReaderFailed(index, name, e.what());
          SetDispoState(index + 1, false, "ERRORE lettore " + name);
          lastCnsSerial[index].clear();
          return;
        }
        chipFaults.ReaderAnswered(index, name);
        SetDispoState(index + 1, true, "");

        // No card, or the same card still inserted: forget it, so that putting it back reads it again.
        if (!present || reader->ATR() == oldAtr) {
          lastCnsSerial[index].clear();
          return;
        }
        try {
          reader->ReadCNSSerial();
        } catch (const std::exception& e) {
          if (!IsNoSerial(e)) {
            if (advlog) LogMessage(name + " ATR: " + reader->ATR());
            throw;
          }
        }
        const std::string& serial = reader->CNSSerialNumber();
        if (serial == lastCnsSerial[index]) {
          result = TSmartCardPoll::SameCard;
          return;
        }
        lastCnsSerial[index] = serial;
        if (serial.empty()) {
          if (advlog) LogMessage(name + " ATR: " + reader->ATR() + " NO SERIAL");
          return;
        }
        if (advlog) LogMessage(name + " ATR: " + reader->ATR() + " SERIAL: " + serial);
        if (reader->ReadCNSData()) result = TSmartCardPoll::NewCard;
      },
      [&](const std::exception& e) {
        LogMessage(name + " ERROR: " + e.what());
        lastCnsSerial[index].clear();
        result = TSmartCardPoll::Nothing;
      });
  reader->Close();
  return result;
}

void TTSManager::ReadSmartCardData(TCNSReader& reader) {
  TCardRecord rec;
  BuildChipRecord(reader.DatiPersonali(), reader.DatiEKNkaf(), reader.CNSSerialNumber(), rec);
  DispatchCard(rec);
}
