// Random templates over random card records: the expansion must end, fail only with its own
// errors, stay within its length limit, and the channels' token handling must never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/TSCfg.h"
#include "core/CardRecord.h"
#include "keyboard/KeySender.h"
#include "template/OutputTokens.h"
#include "template/TemplateExpander.h"

namespace {

// The keys the expander reads, so random values land where they are used.
constexpr const char* kKeys[] = {"CODIFSCALE",
                                 "COGNOME",
                                 "NOME",
                                 "DATANASCITA",
                                 "ETA",
                                 "SESSO",
                                 "CAP",
                                 "COMUNE",
                                 "PROVINCIA",
                                 "SIGLA",
                                 "REGIONE",
                                 "RESIDENZA",
                                 "COMUNERESIDENZA",
                                 "PROVRESIDENZA",
                                 "INDIRIZZO",
                                 "NUMCIVICO",
                                 "CAPRESIDENZA",
                                 "STATORESIDENZA",
                                 "STATO",
                                 "NUMTESSERA",
                                 "SERIAL",
                                 "CODICE_SANITARIO",
                                 "CODICE_ENTE",
                                 "DATAORALETTURA",
                                 "INIZIO_VALIDITA",
                                 "FINE_VALIDITA"};

class NullKeySender : public TKeySender {
 public:
  size_t typed = 0;
  bool SendKeyString(const std::string& keys, bool, bool) override {
    typed += keys.size();
    return !keys.empty();
  }
  bool IsCapsLockOn() override { return capsLock; }
  bool capsLock = false;
};

}  // namespace

// Input: one flag byte, then the template and the values of kKeys in order, separated by '\n'.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool klowercase = data[0] & 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  auto next = [&rest]() {
    const size_t end = rest.find('\n');
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return piece;
  };
  const std::string templ(next());
  TCardRecord rec;
  for (const char* key : kKeys) {
    if (rest.empty()) break;
    rec.SetValue(key, next());
  }

  std::string expanded;
  try {
    expanded = ExpandTemplate(rec, templ, klowercase);
  } catch (const ETemplateError&) {
    return 0;
  } catch (const EConvertError&) {
    return 0;
  }
  if (expanded.size() > MaxExpandedLength) abort();

  // Every byte of the input gives at most one byte of the output.
  const std::string converted = ConvertDataTokens(expanded);
  if (converted.size() > expanded.size()) abort();

  NullKeySender sender;
  sender.capsLock = data[0] & 2;
  TTSCfg cfg;
  cfg.klowercase = klowercase;
  SendKeyboard(rec, templ, cfg, sender, [](int seconds) {
    if (seconds < 0 || seconds > 9) abort();
  });
  return 0;
}
