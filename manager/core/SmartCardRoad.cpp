// The smart-card road: one poll of a PC/SC reader, and the card record built from the chip.
#include <exception>
#include <string>
#include <vector>

#include "core/Ansi.h"
#include "core/ChipRecord.h"
#include "core/Exceptions.h"
#include "core/TSManager.h"
#include "log/UTSLog.h"
#include "pcsc/CNSReader.h"

namespace {

const char* const kReaderNames[2] = {"SMARTCARD#1", "SMARTCARD#2"};

// A serial read that the card answers with this status is taken as "no serial", not as a failure.
const char* const kIgnoredSerialError = "Error: 0000001F";

bool Listed(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& r : list)
    if (AnsiSameText(r, name)) return true;
  return false;
}

}  // namespace

int TTSManager::PollSmartCard(int index) {
  if (index < 0 || index > 1) return 0;
  if (InsideMinimumTime()) return 0;
  TCNSReader* reader = CNSReader[index].get();
  if (!reader) return 0;

  const std::string name = kReaderNames[index];
  const bool advlog = Cfg.advchiplog;
  int result = 0;
  try {
    // Reader 2 without a name is simply not configured; reader 1 without one is reported missing.
    if (index == 0 || !reader->SelectedReader().empty()) {
      try {
        reader->Open();
      } catch (const std::exception& e) {
        LogMessage(std::string("SmartCard: ") + e.what());
      }

      if (!Listed(reader->ReaderList(), reader->SelectedReader())) {
        SetDispoState(index + 1, false, "ERRORE lettore " + name);
      } else {
        SetDispoState(index + 1, true, "");
        const std::string oldAtr = reader->ATR();
        if (!reader->ReadATR()) {
          lastCnsSerial[index].clear();
        } else if (reader->ATR() == oldAtr) {
          // The same card still inserted: forget it, so that putting it back reads it again.
          lastCnsSerial[index].clear();
        } else {
          try {
            reader->ReadCNSSerial();
          } catch (const ESmartCardException& e) {
            if (std::string(e.what()) != kIgnoredSerialError) {
              if (advlog) LogMessage(name + " ATR: " + reader->ATR());
              throw;
            }
          } catch (const std::exception&) {
            if (advlog) LogMessage(name + " ATR: " + reader->ATR());
            throw;
          }
          const std::string& serial = reader->CNSSerialNumber();
          if (serial == lastCnsSerial[index]) {
            result = -1;
          } else {
            lastCnsSerial[index] = serial;
            if (!serial.empty()) {
              if (advlog) LogMessage(name + " ATR: " + reader->ATR() + " SERIAL: " + serial);
              if (reader->ReadCNSData()) result = 1;
            } else if (advlog) {
              LogMessage(name + " ATR: " + reader->ATR() + " NO SERIAL");
            }
          }
        }
      }
    }
  } catch (const std::exception& e) {
    LogMessage(name + " ERROR: " + e.what());
    lastCnsSerial[index].clear();
    result = 0;
  } catch (...) {
    LogMessage(name + " ERROR: errore sconosciuto");
    lastCnsSerial[index].clear();
    result = 0;
  }
  reader->Close();
  return result;
}

void TTSManager::ReadSmartCardData(TCNSReader& reader) {
  TCardRecord rec;
  BuildChipRecord(reader.DatiPersonali(), reader.DatiEKNkaf(), reader.CNSSerialNumber(), rec);
  DispatchCard(rec);
}
