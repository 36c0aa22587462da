// Feeds arbitrary bytes to the fiscal code decoder, the track conversion, the word capitals and the
// table loaders, checking the promises the callers rely on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/CardRecord.h"
#include "core/Clock.h"
#include "fiscal/UCodFisc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    SetClockForTests([] { return TDateTime{2026, 12, 13, 12, 0, 0, 0}; });
    LoadComuni({"H501;ROMA;RM;00118;ROMA;12", "Z404;STATI UNITI D'AMERICA;EE;;;99", "A009;ABBAZIA;FU;;FIUME;0"});
    LoadStati({"380,ITALIA,IT,ITA"});
    return true;
  }();
  (void)init;
  const std::string in(reinterpret_cast<const char*>(data), size);

  // First 16 bytes: the code; the rest: the full name.
  const std::string code = in.substr(0, 16);
  const std::string name = size > 16 ? in.substr(16) : std::string();
  for (bool century : {true, false}) {
    TCardRecord r;
    r.SetValue("CODIFSCALE", code);
    const auto before = r.Lines();
    int res = FillFromFiscalCode(name, r, century);
    if (res != 0 && r.Lines() != before) abort();
    if (res == 0) {
      const std::string d = r.Value("DATANASCITA");
      if (d.size() != 10 || d[2] != '/' || d[5] != '/') abort();
      const std::string s = r.Value("SESSO");
      if (s != "M" && s != "F") abort();
      if (r.Value("CODIFSCALE") != code) abort();
    }
  }

  std::string t = TrackToFiscalCode(in);
  if (!t.empty() && t.size() != 16) abort();
  if (ProperCase(in).size() != in.size()) abort();
  (void)StateName(in.substr(0, 4));

  std::vector<std::string> lines;
  SplitAnsi(in, lines, '\n');
  LoadComuni(lines);
  LoadStati(lines);
  TCardRecord r;
  (void)SetBirthplace(in.substr(0, 4), r);
  LoadComuni({"H501;ROMA;RM;00118;ROMA;12", "Z404;STATI UNITI D'AMERICA;EE;;;99"});
  LoadStati({"380,ITALIA,IT,ITA"});
  return 0;
}
